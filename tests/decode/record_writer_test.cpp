/*
 * Checks the payloads that RecordWriter builds in a caller's buffer, by their raw bytes and by
 * reading them back with RecordReader. Begin must succeed before WriteRecord accepts anything, and
 * Finish returns the byte length to hand to the reader. The same codec objects serve both
 * directions: their values are set before writing and overwritten by reading.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SrvUnit/decode/record_reader.h"
#include "zarni/field_codec.h"
#include "zarni/frames.h"

namespace {

TEST(RecordWriter, BitCodedPayloadCarriesItsPad) {
  uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);  // Begin zero-fills
  RecordWriter writer;
  ASSERT_EQ(writer.Begin(buf, sizeof buf), 1);
  EXPECT_EQ(writer.Finish(), 1u);  // no records: byte 0 alone, pad 0
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);

  Byte3Codec b;
  std::array<FieldCodec*, 1> layout{&b};
  b.Set(5);
  EXPECT_EQ(writer.WriteRecord(layout), 12);
  EXPECT_EQ(writer.Finish(), 2u);
  EXPECT_EQ(buf[0], 4);  // bits 12..15 unused
  EXPECT_EQ(buf[1], 0b01010000);
  // Finish does not close the payload: this record continues at bit 12, its 9 bits end at 21, and
  // the next Finish rewrites the pad as 24 - 21 = 3.
  b.Set(200);
  EXPECT_EQ(writer.WriteRecord(layout), 21);
  EXPECT_EQ(writer.Finish(), 3u);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(writer.RecordCount(), 2u);

  RecordReader reader;
  reader.Attach(buf, 3);
  ASSERT_EQ(reader.ReadRecord(layout), 12);
  EXPECT_EQ(b.Get(), 5);
  ASSERT_EQ(reader.ReadRecord(layout), 21);
  EXPECT_EQ(b.Get(), 200);
  EXPECT_EQ(reader.ReadRecord(layout), -2);
}

// A record that does not fit leaves the payload byte for byte as before, in
// both modes, so the producer can send what it has and start over with it.
TEST(RecordWriter, RecordThatDoesNotFitLeavesNoTrace) {
  UIntCodec a;
  SIntCodec s;
  CountCodec c;
  std::array<FieldCodec*, 3> layout{&a, &s, &c};
  a.Set(5);        // 12 bits
  s.Set(-100000);  // 35 bits
  c.Set(1e12);     // 44 bits: 91 bits a record
  for (auto mode : {RecordWriter::Mode::kBitCoded, RecordWriter::Mode::kPlain}) {
    std::vector<uint8_t> buf(40);
    RecordWriter writer;
    ASSERT_EQ(writer.Begin(buf.data(), static_cast<uint32_t>(buf.size()), mode), 1);
    int written = 0;
    for (;;) {
      // The whole buffer is compared, not just the used length, so stray bits left past the end by
      // a refused record would show too.
      std::vector<uint8_t> before = buf;
      uint32_t length = writer.Length();
      if (writer.WriteRecord(layout) < 0) {
        EXPECT_EQ(buf, before);
        EXPECT_EQ(writer.Length(), length);
        break;
      }
      ++written;
    }
    // 40 bytes: three 91-bit records (8 + 273 bits < 320), two 16-byte plain ones.
    EXPECT_EQ(written, mode == RecordWriter::Mode::kBitCoded ? 3 : 2);
    uint32_t length = writer.Finish();
    RecordReader reader;
    reader.Attach(buf.data(), length);
    int read = 0;
    while (reader.ReadRecord(layout) > 0) {
      EXPECT_EQ(a.Get(), 5u);
      EXPECT_EQ(s.Get(), -100000);
      EXPECT_EQ(c.Get(), 1e12);
      ++read;
    }
    EXPECT_EQ(read, written);
  }
}

// The 9000-byte buffer has room for 1124 doubles (1 + 1124 * 8 = 8993), so stopping at 1023 shows
// the writer's own limit and not the buffer's end.
TEST(RecordWriter, PlainPayloadEndsBelowByte8192) {
  std::vector<uint8_t> buf(9000);
  DoubleField d;
  std::array<FieldCodec*, 1> layout{&d};
  RecordWriter writer;
  ASSERT_EQ(writer.Begin(buf.data(), static_cast<uint32_t>(buf.size()), RecordWriter::Mode::kPlain),
            1);
  EXPECT_EQ(buf[0], 0xFF);
  int records = 0;
  while (writer.WriteRecord(layout) > 0) ++records;
  EXPECT_EQ(records, 1023);  // 1 + 1023 * 8 = 8185; one more would end at 8193
  EXPECT_EQ(writer.Finish(), 8185u);
}

TEST(RecordWriter, RefusesWithoutABuffer) {
  RecordWriter writer;
  Byte3Codec b;
  std::array<FieldCodec*, 1> layout{&b};
  // A negative result also covers a writer that has had no Begin at all.
  EXPECT_EQ(writer.WriteRecord(layout), -1);
  EXPECT_EQ(writer.Begin(nullptr, 10), -1);
  EXPECT_EQ(writer.WriteRecord(layout), -1);
  uint8_t one = 0;
  EXPECT_EQ(writer.Begin(&one, 0), -1);
  // After a refused Begin the length is 0, unlike the 1 of a begun payload without records.
  EXPECT_EQ(writer.Finish(), 0u);
}

}  // namespace
