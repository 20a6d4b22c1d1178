// The millisecond counter and the stopwatch over it.
#include "foundation/stopwatch.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The elapsed time is an unsigned 32-bit difference, which stays right when
// the counter wraps between start and reading.
static_assert(std::is_same_v<decltype(MStopwatch().Elapsed()), uint32_t>);
static_assert(std::is_same_v<decltype(GetTickCount32()), uint32_t>);
static_assert(static_cast<uint32_t>(0x00000010u - 0xFFFFFFF0u) == 0x20u);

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
