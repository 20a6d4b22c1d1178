// The four record kinds as the builders lay them out, the checksum, and what
// the day's transform changes.
#include <gtest/gtest.h>

#include "SrvUnit/broadcast/broadcast_records.h"
#include "SrvUnit/broadcast/record_transform.h"
#include "broadcast_support.h"

namespace {

// Offsets in these tests count bytes from the start of the 128-byte record.
const uint8_t* Bytes(const BroadcastRecord& r) { return reinterpret_cast<const uint8_t*>(&r); }

// Copies with memcpy because fields sit at odd offsets such as 7 and 119, where a direct uint32_t
// read would be misaligned. The value comes out in host byte order.
uint32_t U32At(const BroadcastRecord& r, int offset) {
  uint32_t v;
  std::memcpy(&v, Bytes(r) + offset, 4);
  return v;
}
uint16_t U16At(const BroadcastRecord& r, int offset) {
  uint16_t v;
  std::memcpy(&v, Bytes(r) + offset, 2);
  return v;
}
// The range is half-open: ZeroFrom(r, 31, 127) checks bytes 31 to 126 and leaves out the checksum
// at 127.
bool ZeroFrom(const BroadcastRecord& r, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (Bytes(r)[i] != 0) return false;
  }
  return true;
}

// Every byte of the quote record set, so that a field taken from the wrong
// place shows.
QuoteRecord PatternQuote(uint8_t category) {
  // Left uninitialised because the loop fills it, which holds only while the record is 128 bytes.
  // The values run from 0x30 to 0xAF without wrapping, so no two are equal and none is zero.
  // Category and code must be written after the loop, or it would overwrite them.
  QuoteRecord q;
  uint8_t* p = reinterpret_cast<uint8_t*>(&q);
  for (int i = 0; i < 128; ++i) p[i] = static_cast<uint8_t>(0x30 + i);
  q.category = category;
  std::memcpy(q.code, "IH2701", 6);
  return q;
}

TEST(BroadcastRecordTest, QuoteOfCategoryTwo) {
  const QuoteRecord q = PatternQuote(2);
  const BroadcastRecord r = BuildQuoteRecord(RecordHead{77, 15, 3}, q);
  EXPECT_EQ(r.sequence, 77u);
  EXPECT_EQ(r.minuteSlot, 15);
  EXPECT_EQ(r.kind, 0x42);
  EXPECT_EQ(BodyOf(Bytes(r)), ExpectedQuoteBody(q, 3));
  // Close and settlement at 119–126, zeros at 105–106 where simNetValue was.
  EXPECT_EQ(U32At(r, 119), static_cast<uint32_t>(q.closePrice));
  EXPECT_EQ(U32At(r, 123), static_cast<uint32_t>(q.settlePrice));
  // No byte of the pattern is zero, so these zeros cannot have been copied from the quote.
  EXPECT_EQ(U16At(r, 105), 0);
  EXPECT_EQ(r.checksum, BroadcastChecksum(&r));
}

TEST(BroadcastRecordTest, ChecksumIsTheSumOfBytesZeroTo126) {
  uint8_t record[128] = {};
  for (int i = 0; i < 18; ++i) record[10 + i] = 0xFF;  // 18 × 255 + 70 = 0x1234
  record[60] = 70;
  record[127] = 0x99;  // not part of the sum
  // The sum, 4660, keeps only its low byte, 0x34. Were byte 127 counted too, the result would be
  // 0xCD.
  EXPECT_EQ(BroadcastChecksum(record), 0x34);
}

TEST(BroadcastRecordTest, StartOfDay) {
  // Bytes 7–10 carry the date here, where the daily reference has its position. The time 91530
  // loses its seconds: 9 × 60 + 15 = 555, and the record stores one more.
  const BroadcastRecord r = BuildStartOfDayRecord(RecordHead{5, 0, 0xFFFF}, 20160115, 91530);
  EXPECT_EQ(r.kind, 0xF1);
  EXPECT_EQ(U32At(r, 7), 20160115u);
  EXPECT_EQ(U16At(r, 11), 556);  // 09:15 is minute 555
  EXPECT_TRUE(ZeroFrom(r, 13, 45));
  EXPECT_EQ(Bytes(r)[45], 0x10);
  EXPECT_TRUE(ZeroFrom(r, 46, 127));
  EXPECT_EQ(r.checksum, BroadcastChecksum(&r));
  // The stored minute runs from 1 to 1440: midnight gives 0 + 1, and 23:59:59 gives 1439 + 1, as
  // seconds do not round up.
  EXPECT_EQ(U16At(BuildStartOfDayRecord(RecordHead{}, 20160115, 0), 11), 1);
  EXPECT_EQ(U16At(BuildStartOfDayRecord(RecordHead{}, 20160115, 235959), 11), 1440);
}

TEST(BroadcastRecordTest, DailyReference) {
  QuoteExRecord ex{};
  // The name has no place in the record: a builder that copied it behind the four numbers would
  // fail the zero check from byte 31.
  std::memcpy(ex.name, "\xC9\xCF\xD6\xA4", 4);
  ex.limitUp = 39600;
  ex.limitDown = 32400;
  ex.preSettle = 36000;
  ex.preOpenInterest = 12345;
  const BroadcastRecord r = BuildDailyReferenceRecord(RecordHead{9, 30, 4}, "IC2703", ex);
  EXPECT_EQ(r.kind, 0xF9);
  EXPECT_EQ(U16At(r, 7), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(r)) + 9, 6), "IC2703");
  EXPECT_EQ(U32At(r, 15), 39600u);
  EXPECT_EQ(U32At(r, 19), 32400u);
  EXPECT_EQ(U32At(r, 23), 36000u);
  EXPECT_EQ(U32At(r, 27), 12345u);
  EXPECT_TRUE(ZeroFrom(r, 31, 127));
  EXPECT_EQ(r.checksum, BroadcastChecksum(&r));
}

TEST(BroadcastRecordTest, ArbitrageCarriesTheValuesTwoOneThree) {
  TLTrendItem item{};
  std::memcpy(item.code, "300003", 6);
  item.kind = 5;
  item.value1 = -111;
  item.value2 = 222;
  item.value3 = 333;
  const BroadcastRecord r = BuildArbitrageRecord(RecordHead{1, 2, 0xFFFF}, item);
  EXPECT_EQ(r.kind, 0xFA);
  EXPECT_EQ(U16At(r, 7), 0xFFFF);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(r)) + 9, 6), "300003");
  EXPECT_EQ(U32At(r, 15), 5u);
  // value2 goes out before value1, and three different values make a swap show. The cast matters
  // for -111, which U32At returns as a large unsigned number.
  EXPECT_EQ(static_cast<int32_t>(U32At(r, 19)), 222);
  EXPECT_EQ(static_cast<int32_t>(U32At(r, 23)), -111);
  EXPECT_EQ(static_cast<int32_t>(U32At(r, 27)), 333);
  EXPECT_TRUE(ZeroFrom(r, 31, 127));
}

// The same record on an XOR day and on a rotation day: only bytes 7–14
// differ, and the checksum, taken before the transform, is the same.
TEST(BroadcastRecordTest, TransformChangesOnlyBytesSevenToFourteen) {
  const uint8_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  const BroadcastRecord built = BuildQuoteRecord(RecordHead{10, 20, 1}, PatternQuote(1));
  BroadcastRecord xorDay = built;
  BroadcastRecord rotateDay = built;
  ApplyTransform(ChooseRecordTransform(20160118, key), reinterpret_cast<uint8_t*>(&xorDay));
  ApplyTransform(ChooseRecordTransform(20160115, key), reinterpret_cast<uint8_t*>(&rotateDay));
  for (int i = 0; i < 128; ++i) {
    if (i >= 7 && i <= 14) continue;
    EXPECT_EQ(Bytes(xorDay)[i], Bytes(built)[i]) << i;
    EXPECT_EQ(Bytes(rotateDay)[i], Bytes(built)[i]) << i;
  }
  EXPECT_NE(std::memcmp(Bytes(xorDay) + 7, Bytes(rotateDay) + 7, 8), 0);
  // The checksum covers the plain bytes, so a receiver has to undo the transform before comparing
  // it.
  EXPECT_EQ(xorDay.checksum, BroadcastChecksum(&built));
  EXPECT_EQ(rotateDay.checksum, BroadcastChecksum(&built));
}

}  // namespace
