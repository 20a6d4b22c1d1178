/*
 * Writes and reads bit fields through bits::PutBits and bits::GetBits, which share a position that
 * moves forward only on success. Fixed patterns pin the bit order and the two different end rules,
 * and random sequences check that what was written reads back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zarni/field_codec.h"

namespace {

TEST(BitPrimitives, MostSignificantBitFirstAcrossBytes) {
  uint8_t buf[4] = {};
  uint32_t pos = 0;
  ASSERT_EQ(bits::PutBits(buf, 32, pos, 3, 0b101), 1);
  ASSERT_EQ(bits::PutBits(buf, 32, pos, 9, 0x1FF), 1);  // crosses into byte 1
  // 101 and five ones fill byte 0; the other four ones and 0011 fill byte 1.
  ASSERT_EQ(bits::PutBits(buf, 32, pos, 4, 0xF3), 1);   // only the low 4 bits: 0011
  EXPECT_EQ(pos, 16u);
  EXPECT_EQ(buf[0], 0b10111111);
  EXPECT_EQ(buf[1], 0b11110011);

  uint32_t v = 0;
  pos = 1;
  ASSERT_EQ(bits::GetBits(buf, 32, pos, 10, v), 1);
  EXPECT_EQ(v, 0b0111111111u);
  EXPECT_EQ(pos, 11u);
}

TEST(BitPrimitives, WriteNeverReachesTheLastBit) {
  uint8_t buf[2] = {};
  uint32_t pos = 0;
  // A write must end below the limit: 0 + 16 is refused, 0 + 15 is accepted.
  EXPECT_EQ(bits::PutBits(buf, 16, pos, 16, 0xFFFF), -1);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(buf[0] | buf[1], 0);
  EXPECT_EQ(bits::PutBits(buf, 16, pos, 15, 0x7FFF), 1);
  EXPECT_EQ(pos, 15u);
  EXPECT_EQ(bits::PutBits(buf, 16, pos, 1, 1), -1);
  EXPECT_EQ(bits::PutBits(buf, 64, pos, 33, 1), -1);  // wider than 32 bits
}

TEST(BitPrimitives, ReadMayUseTheLastBit) {
  uint8_t buf[2] = {0xAB, 0xCD};
  uint32_t pos = 0, v = 0;
  // A read may end at the limit itself, and a failure is -2 here, not -1.
  EXPECT_EQ(bits::GetBits(buf, 16, pos, 17, v), -2);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(bits::GetBits(buf, 16, pos, 16, v), 1);
  EXPECT_EQ(v, 0xABCDu);
  EXPECT_EQ(bits::GetBits(buf, 16, pos, 1, v), -2);
  pos = 0;
  EXPECT_EQ(bits::GetBits(buf, 64, pos, 33, v), -2);
}

// Random widths and offsets, written near the start and the end of a buffer
// (fast and byte-wise paths) and read back in order.
TEST(BitPrimitives, RandomSequencesRoundTrip) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    size_t size = 1 + rng() % 40;
    std::vector<uint8_t> buf(size, 0);
    uint32_t limit = static_cast<uint32_t>(size * 8);
    std::vector<std::pair<uint32_t, uint32_t>> written;
    uint32_t pos = 0;
    for (;;) {
      uint32_t n = rng() % 33;
      uint32_t v = static_cast<uint32_t>(rng());
      if (bits::PutBits(buf.data(), limit, pos, n, v) < 0) break;
      // The value keeps its low n bits, as PutBits does; a 32-bit width needs no mask.
      written.emplace_back(n, n == 32 ? v : (v & ((1ull << n) - 1)));
    }
    uint32_t rpos = 0;
    for (auto [n, v] : written) {
      uint32_t got = 0;
      ASSERT_EQ(bits::GetBits(buf.data(), limit, rpos, n, got), 1);
      ASSERT_EQ(got, v) << "width " << n;
    }
    EXPECT_EQ(rpos, pos);
  }
}

}  // namespace
