#include "SrvUnit/decode/record_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zarni/field_codec.h"
#include "zarni/frames.h"

namespace {

TEST(RecordReader, AttachChoosesTheMode) {
  RecordReader reader;
  const uint8_t plain[] = {0xFF, 1, 2};
  reader.Attach(plain, sizeof plain);
  EXPECT_EQ(reader.Mode(), RecordReader::kModePlain);
  EXPECT_EQ(reader.Position(), 1u);
  EXPECT_EQ(reader.Pad(), 0u);
  EXPECT_EQ(reader.LimitBits(), 24u);

  const uint8_t coded[] = {5, 1, 2};
  reader.Attach(coded, sizeof coded);
  EXPECT_EQ(reader.Mode(), RecordReader::kModeBitCoded);
  EXPECT_EQ(reader.Position(), 8u);
  EXPECT_EQ(reader.Pad(), 5u);
  EXPECT_EQ(reader.LimitBits(), 19u);
}

TEST(RecordReader, PlainRecordOfWordUIntDouble) {
  WordField w;
  UIntField u;
  DoubleField d;
  std::array<FieldCodec*, 3> layout{&w, &u, &d};

  uint8_t payload[1 + 14 + 13] = {0xFF};
  uint16_t w0 = 0xBEEF;
  uint32_t u0 = 0xDEADBEEF;
  double d0 = -2.5;
  std::memcpy(payload + 1, &w0, 2);
  std::memcpy(payload + 3, &u0, 4);
  std::memcpy(payload + 7, &d0, 8);

  RecordReader reader;
  reader.Attach(payload, sizeof payload);
  EXPECT_EQ(reader.ReadRecord(layout), 15);  // 1 + 14 bytes
  EXPECT_EQ(w.Get(), w0);
  EXPECT_EQ(u.Get(), u0);
  EXPECT_EQ(d.Get(), d0);
  // 13 bytes left: the second record does not fit.
  EXPECT_EQ(reader.ReadRecord(layout), -2);
  EXPECT_EQ(reader.ReadRecord(layout), -2);
}

// byte 1 = 0101 0101: two Byte3 records "0101" (5). With pad 3 only bits
// 8..12 are valid, so the second record fails although its bits are present.
TEST(RecordReader, PadBitsAreNotRead) {
  Byte3Codec b;
  std::array<FieldCodec*, 1> layout{&b};
  RecordReader reader;

  const uint8_t noPad[] = {0, 0b01010101};
  reader.Attach(noPad, sizeof noPad);
  EXPECT_EQ(reader.ReadRecord(layout), 12);
  EXPECT_EQ(reader.ReadRecord(layout), 16);
  EXPECT_EQ(b.Get(), 5);
  EXPECT_EQ(reader.ReadRecord(layout), -2);

  const uint8_t pad3[] = {3, 0b01010101};
  reader.Attach(pad3, sizeof pad3);
  EXPECT_EQ(reader.ReadRecord(layout), 12);
  EXPECT_EQ(reader.ReadRecord(layout), -2);
}

// Payloads that hold nothing, and pad counts that would make the limit wrap
// around below zero, read nothing (ASan checks that nothing is read outside
// the exact-size allocations).
TEST(RecordReader, EmptyPayloadsAndOversizedPads) {
  Byte3Codec b;
  std::array<FieldCodec*, 1> layout{&b};
  RecordReader reader;

  reader.Attach(nullptr, 100);
  EXPECT_EQ(reader.ReadRecord(layout), -2);
  const uint8_t one[] = {0};
  reader.Attach(one, 0);
  EXPECT_EQ(reader.ReadRecord(layout), -2);
  reader.Attach(one, 1);  // byte 0 only
  EXPECT_EQ(reader.ReadRecord(layout), -2);

  struct PadCase {
    uint8_t pad;
    uint32_t length;
    uint32_t limit;
    int records;  // Byte3 records "0000" that fit
  };
  const PadCase cases[] = {
      {8, 1, 0, 0},  {200, 1, 0, 0}, {254, 3, 0, 0},
      {24, 3, 0, 0}, {9, 3, 15, 1},  // a pad above 7 that fits still only shortens the payload
      {7, 3, 17, 2},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pad " << +c.pad << " length " << c.length);
    auto payload = std::make_unique<uint8_t[]>(c.length);
    std::memset(payload.get(), 0, c.length);
    payload[0] = c.pad;
    reader.Attach(payload.get(), c.length);
    EXPECT_EQ(reader.LimitBits(), c.limit);
    int records = 0;
    while (reader.ReadRecord(layout) > 0) ++records;
    EXPECT_EQ(records, c.records);
  }
}

TEST(RecordReader, FailureEndsThePayload) {
  Byte3Codec b;
  UIntCodec u;
  std::array<FieldCodec*, 2> layout{&b, &u};
  // Byte3 "0000", then a UInt that needs 12 bits with only 4 valid.
  const uint8_t payload[] = {0, 0x00};
  RecordReader reader;
  reader.Attach(payload, sizeof payload);
  EXPECT_EQ(reader.ReadRecord(layout), -2);
  uint32_t at = reader.Position();
  EXPECT_GT(at, 8u);  // left inside the failed record
  EXPECT_EQ(reader.ReadRecord(layout), -2);
  EXPECT_EQ(reader.Position(), at);
  reader.Attach(payload, sizeof payload);  // a new Attach starts afresh
  EXPECT_EQ(reader.Position(), 8u);
}

}  // namespace
