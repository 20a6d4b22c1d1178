// The recorder's bounded buffer: entries come out whole and in order, also
// across the wrap; an entry without room is counted and dropped at once.
#include "drivers/record/capture_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Payload(uint8_t seed, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST(CaptureRingTest, KeepsOrderAcrossTheWrapAndCountsWhatFindsNoRoom) {
  CaptureRing ring(1024);  // eight entries of 24 + 100 bytes fit
  uint8_t next = 0;
  uint8_t expect = 0;
  for (int round = 0; round < 5; ++round) {
    int stored = 0;
    while (
        ring.Put(6, next, -next, Payload(next, 60).data(), 60, Payload(next + 1, 40).data(), 40)) {
      ++next;
      ++stored;
    }
    EXPECT_EQ(stored, 8) << round;
    EXPECT_EQ(ring.LostRecords(), static_cast<uint64_t>(round + 1));
    EXPECT_EQ(ring.LostBytes(), static_cast<uint64_t>(100 * (round + 1)));
    EXPECT_FALSE(ring.TryPut(6, 0, 0, nullptr, 100));
    EXPECT_EQ(ring.LostRecords(), static_cast<uint64_t>(round + 1)) << "TryPut counts nothing";

    const uint64_t drained = ring.Drain([&](const CaptureEntryHead& head, const uint8_t* p) {
      EXPECT_EQ(head.kind, 6);
      EXPECT_EQ(head.monoNs, expect);
      EXPECT_EQ(head.wallNs, -static_cast<int64_t>(expect));
      ASSERT_EQ(head.length, 100u);
      std::vector<uint8_t> want = Payload(expect, 60);
      const std::vector<uint8_t> second = Payload(static_cast<uint8_t>(expect + 1), 40);
      want.insert(want.end(), second.begin(), second.end());
      EXPECT_EQ(std::vector<uint8_t>(p, p + 100), want) << "entry " << int(expect);
      ++expect;
    });
    EXPECT_EQ(drained, 8u);
    // A smaller entry shifts the next round's entries against the wrap.
    ASSERT_TRUE(ring.Put(7, 0, 0, Payload(0, 13).data(), 13));
    ring.Drain([](const CaptureEntryHead& head, const uint8_t*) { EXPECT_EQ(head.kind, 7); });
  }
  EXPECT_EQ(ring.Drain([](const CaptureEntryHead&, const uint8_t*) {}), 0u);
}

}  // namespace
