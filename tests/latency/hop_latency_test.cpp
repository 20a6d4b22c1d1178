// The hop-latency histograms with stamps of the test's own (no clock read):
// the log-linear buckets, the quantiles, the shards of several threads and
// the windows of the last minute.
#include "SrvUnit/service/hop_latency.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kWindow = uint64_t{1} << 33;  // one window of the last minute
// A stamp far from 0 (0 means "no stamp"), at the start of a window.
constexpr uint64_t kBase = 1000 * kWindow;

class HopLatencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHopLatencyEnabled(true);
    ResetHopLatency();
  }
  void TearDown() override { ResetHopLatency(); }
};

TEST(HopBucketsTest, EveryValueLiesInItsBucketAndBucketsAreAtMostAnEighthWide) {
  uint64_t previousUpper = 0;
  for (int b = 0; b < kHopBuckets - 1; ++b) {
    const uint64_t upper = HopBucketUpper(b);
    const uint64_t lower = b == 0 ? 0 : previousUpper + 1;
    ASSERT_LE(lower, upper) << b;
    EXPECT_EQ(HopBucketOf(lower), b);
    EXPECT_EQ(HopBucketOf(upper), b);
    if (lower >= 16) {
      EXPECT_LE(upper - lower + 1, lower / 8) << b;
    }
    previousUpper = upper;
  }
  EXPECT_GT(previousUpper, uint64_t{1} << 40);  // the closed buckets reach past 18 minutes
  EXPECT_EQ(HopBucketOf(previousUpper + 1), kHopBuckets - 1);
  EXPECT_EQ(HopBucketOf(uint64_t{1} << 41), kHopBuckets - 1);
  EXPECT_EQ(HopBucketOf(~uint64_t{0}), kHopBuckets - 1);
}

TEST_F(HopLatencyTest, QuantilesComeWithinABucketAndNeverPassTheLargestValue) {
  // 1..100 µs, one sample each: p50 is 50 µs, p99 99 µs, to an eighth.
  for (uint64_t us = 1; us <= 100; ++us) RecordHop(Hop::kStore, kBase, kBase + us * 1000);
  const HopReading r = ReadHopLatency(kBase + 100 * 1000);
  const HopHistogram& h = r.sinceStart[static_cast<int>(Hop::kStore)];
  EXPECT_EQ(h.count, 100u);
  EXPECT_EQ(h.sumNs, 5050u * 1000);
  EXPECT_EQ(h.maxNs, 100000u);
  EXPECT_NEAR(static_cast<double>(h.QuantileNs(0.50)), 50000.0, 50000.0 / 8);
  EXPECT_NEAR(static_cast<double>(h.QuantileNs(0.99)), 99000.0, 99000.0 / 8);
  EXPECT_LE(h.QuantileNs(0.99), 100000u);
  EXPECT_EQ(h.QuantileNs(1.0), 100000u);
  EXPECT_EQ(r.sinceStart[static_cast<int>(Hop::kQueue)].QuantileNs(0.5), 0u);
  EXPECT_EQ(r.lastMinute[static_cast<int>(Hop::kStore)].count, 100u);
}

TEST_F(HopLatencyTest, MissingOrBackwardStampsAreNotCounted) {
  RecordHop(Hop::kQueue, 0, kBase);          // no arrival stamp
  RecordHop(Hop::kQueue, kBase + 5, kBase);  // end before start
  EXPECT_EQ(ReadHopLatency(kBase).sinceStart[0].count, 0u);
  SetHopLatencyEnabled(false);
  EXPECT_EQ(HopStamp(), 0u);
  SetHopLatencyEnabled(true);
  EXPECT_NE(HopStamp(), 0u);
}

TEST_F(HopLatencyTest, TheShardsOfEveryThreadAreMerged) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) RecordHop(Hop::kSend, kBase, kBase + 1000 * (t + 1));
    });
  }
  for (std::thread& t : threads) t.join();
  const HopReading r = ReadHopLatency(kBase);
  const HopHistogram& h = r.sinceStart[static_cast<int>(Hop::kSend)];
  EXPECT_EQ(h.count, 4000u);
  EXPECT_EQ(h.sumNs, 1000u * (1000 + 2000 + 3000 + 4000));
  EXPECT_EQ(h.maxNs, 4000u);
}

TEST_F(HopLatencyTest, TheLastMinuteForgetsWhatIsOlderButTheCountSinceTheStartKeepsIt) {
  // A slow sample, then fast ones a minute and more later.
  RecordHop(Hop::kTotal, kBase, kBase + 5 * kSecond);
  const uint64_t later = kBase + 8 * kWindow;  // eight windows on: the ring came round
  for (int i = 0; i < 10; ++i) RecordHop(Hop::kTotal, later, later + 40000);
  const int total = static_cast<int>(Hop::kTotal);

  HopReading r = ReadHopLatency(later + 40000);
  EXPECT_EQ(r.sinceStart[total].count, 11u);
  EXPECT_EQ(r.sinceStart[total].maxNs, 5 * kSecond);
  EXPECT_EQ(r.lastMinute[total].count, 10u);
  EXPECT_EQ(r.lastMinute[total].maxNs, 40000u);

  // Six windows on the fast ones are still the last minute's, seven on not.
  EXPECT_EQ(ReadHopLatency(later + 6 * kWindow).lastMinute[total].count, 10u);
  EXPECT_EQ(ReadHopLatency(later + 7 * kWindow).lastMinute[total].count, 0u);
  EXPECT_EQ(ReadHopLatency(later + 7 * kWindow).sinceStart[total].count, 11u);
}

TEST(HopStampTest, TheQueuedShortStampComesBackToWithin64NsAcrossItsWrap) {
  const uint64_t span = uint64_t{1} << 38;  // 274.9 s: 32 bits of 64 ns
  const struct {
    uint64_t arrival;
    uint64_t waited;
  } cases[] = {
      {kBase + 12345, 40000}, {span - 100, 300}, {5 * span - 1, 2 * kSecond}, {kBase, span - 64}};
  for (const auto& c : cases) {
    const uint64_t back = HopStampLong(HopStampShort(c.arrival), c.arrival + c.waited);
    EXPECT_LE(back, c.arrival) << c.arrival;
    EXPECT_LT(c.arrival - back, 64u) << c.arrival;
  }
}

TEST_F(HopLatencyTest, TheFrameArrivalBelongsToTheThreadThatTookTheFrame) {
  HopFrameBegun(kBase, kBase + 3000);
  uint64_t other = 1;
  std::thread([&] { other = HopFrameArrival(); }).join();
  EXPECT_EQ(HopFrameArrival(), kBase);
  EXPECT_EQ(other, 0u);
  HopFrameEnded();
  EXPECT_EQ(HopFrameArrival(), 0u);
  // The frame's queue hop is counted when it begins.
  const HopHistogram queue = ReadHopLatency(kBase + 3000).sinceStart[static_cast<int>(Hop::kQueue)];
  EXPECT_EQ(queue.count, 1u);
  EXPECT_EQ(queue.maxNs, 3000u);
}

}  // namespace
