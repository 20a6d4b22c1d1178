// When the count of frames dropped on a full queue is due for a report.
#include "SrvUnit/driver/frame_drops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(FrameDropReportTest, FirstDropAtOnceThenAtMostOncePerSecond) {
  struct Step {
    int drops;       // counted before the call
    uint32_t nowMs;  // tick of the call
    uint64_t due;    // what the call takes
  };
  const Step steps[] = {
      {0, 100, 0},                               // nothing dropped: nothing due
      {1, 5000, 1},                              // the first drop is reported at once
      {3, 5001, 0},                              // within the second: wait
      {0, 5999, 0},                              //
      {0, 6000, 3},                              // a second later: the three since the last report
      {0, 9000, 0},                              // nothing new
      {2, 9000, 2},                              // a quiet spell: at once again
      {1, 9999, 0},                              //
      {0, 10999, 1},                             //
      {4, 0xFFFFFFF0u, 4}, {1, 0x00000100u, 0},  // the tick counter wrapped: 0x110 ms later
      {0, 0x000003E8u, 1},  // over a second after the last report, across the wrap
  };
  FrameDropReport report;
  uint64_t total = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.nowMs);
    for (int i = 0; i < step.drops; ++i) report.Count();
    total += static_cast<uint64_t>(step.drops);
    EXPECT_EQ(report.TakeDue(step.nowMs), step.due);
  }
  EXPECT_EQ(report.Total(), total);
}

// Counted from several threads and taken by several at the same tick: every
// drop is reported exactly once, and one second yields one report.
TEST(FrameDropReportTest, ConcurrentCallersShareOneReportPerSecond) {
  FrameDropReport report;
  std::atomic<uint64_t> reported{0};
  std::atomic<int> reports{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        report.Count();
        const uint64_t due = report.TakeDue(7777);
        if (due > 0) {
          reported += due;
          ++reports;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(report.TakeDue(8777) + reported.load(), 40000u);
  EXPECT_EQ(report.Total(), 40000u);
}

}  // namespace
