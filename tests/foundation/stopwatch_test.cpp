// The millisecond counter and the stopwatch over it.
#include "foundation/stopwatch.h"

#include <gtest/gtest.h>

namespace {

// The counter wraps after about 49 days; a stopwatch started before the wrap
// and read after it still gives the time between.
TEST(StopwatchTest, ElapsedAcrossTheCounterWrap) {
  MStopwatch watch;
  const struct {
    uint32_t start, now, elapsed;
  } cases[] = {{0xFFFFFFF0u, 0x00000010u, 0x20u},
               {0xFFFFFFFFu, 0x00000000u, 1u},
               {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
               {100u, 100u, 0u}};
  for (const auto& c : cases) {
    watch.StartAt(c.start);
    EXPECT_EQ(watch.ElapsedAt(c.now), c.elapsed) << std::hex << c.start << " " << c.now;
  }
}

TEST(StopwatchTest, MeasuresAtLeastTheSleep) {
  MStopwatch watch;
  const uint32_t before = GetTickCount32();
  MSleep(20);
  EXPECT_GE(watch.Elapsed(), 20u);
  EXPECT_GE(static_cast<uint32_t>(GetTickCount32() - before), 20u);
}

TEST(StopwatchTest, StartTakesTheCurrentTick) {
  MStopwatch watch;
  MSleep(30);
  const uint32_t before = GetTickCount32();
  watch.Start();
  const uint32_t after = GetTickCount32();
  EXPECT_LE(static_cast<uint32_t>(watch.StartTick() - before),
            static_cast<uint32_t>(after - before));
  EXPECT_LE(watch.Elapsed(), static_cast<uint32_t>(GetTickCount32() - before));
}

}  // namespace
