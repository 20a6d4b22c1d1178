/*
 * Checks the compact and raw forms of the field codecs. Tables at the edges of each form give the
 * expected width and the value read back, which differs from the input where a codec rounds or
 * clamps. EncodeOne, DecodeOne and DecodeShort carry each value through a small buffer, and the
 * table cases do so at all eight bit offsets. Random round trips then cover values between the
 * edges, and the last tests deal with full buffers and the byte-wise raw form.
 */
#include "zarni/field_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "codec_test_util.h"

namespace {

// One row of a table. The value read back is given separately because rounding, clamping and
// coarser units can change it.
template <typename Codec>
struct Case {
  typename Codec::ValueType value;
  uint32_t bits;                      // width of the compact form
  typename Codec::ValueType decoded;  // what reads back
};

// Every case at every bit offset within a byte: width, decoded value, and a
// read one bit short of the field fails with -2.
template <typename Codec>
void CheckCases(const std::vector<Case<Codec>>& cases) {
  for (const auto& c : cases) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      // The unary plus prints byte values as numbers instead of characters.
      SCOPED_TRACE(testing::Message() << "value " << +c.value << " offset " << offset);
      CodedValue coded = EncodeOne<Codec>(c.value, offset);
      EXPECT_EQ(coded.bits, c.bits);
      EXPECT_EQ(DecodeOne<Codec>(coded, offset), c.decoded);
      EXPECT_EQ(DecodeShort<Codec>(coded, offset), -2);
    }
  }
}

// One prefix bit selects the short form, with 3 or 4 value bits, or the full 8 bits: 7 takes 1 + 3
// and 8 takes 1 + 8.
TEST(FieldCodec, SmallByteForms) {
  CheckCases<Byte3Codec>({{0, 4, 0}, {7, 4, 7}, {8, 9, 8}, {255, 9, 255}});
  CheckCases<Byte4Codec>({{0, 5, 0}, {15, 5, 15}, {16, 9, 16}, {255, 9, 255}});
}

// The rows sit on both sides of each edge: 511 fills 9 bits, 2047 fills 11, and anything larger
// takes all 16.
TEST(FieldCodec, WordForms) {
  CheckCases<WordCodec>({{0, 10, 0},
                         {511, 10, 511},
                         {512, 13, 512},
                         {2047, 13, 2047},
                         {2048, 18, 2048},
                         {65535, 18, 65535}});
}

// Two prefix bits choose among 10, 14, 22 and 32 value bits, so 1023 takes 12 bits and 1024 takes
// 16.
TEST(FieldCodec, UIntForms) {
  CheckCases<UIntCodec>({{0, 12, 0},
                         {1023, 12, 1023},
                         {1024, 16, 1024},
                         {16383, 16, 16383},
                         {16384, 24, 16384},
                         {4194303, 24, 4194303},
                         {4194304, 34, 4194304},
                         {UINT32_MAX, 34, UINT32_MAX}});
}

// One sign bit and two prefix bits come before a magnitude of 3, 8, 16 or 32 bits. INT32_MIN fits
// because its magnitude, 2147483648, is stored without a sign.
TEST(FieldCodec, SIntForms) {
  CheckCases<SIntCodec>({{0, 6, 0},
                         {7, 6, 7},
                         {-7, 6, -7},
                         {8, 11, 8},
                         {-255, 11, -255},
                         {256, 19, 256},
                         {-65535, 19, -65535},
                         {65536, 35, 65536},
                         {INT32_MAX, 35, INT32_MAX},
                         {INT32_MIN, 35, INT32_MIN}});
}

TEST(FieldCodec, SIntBitPatterns) {
  CodedValue minus7 = EncodeOne<SIntCodec>(-7);
  EXPECT_EQ(minus7.buf[0], 0b10011100);  // "1", "00", "111"
  CodedValue zero = EncodeOne<SIntCodec>(0);
  EXPECT_EQ(zero.buf[0], 0);
}

// Counts are rounded to whole numbers before a form is chosen: 1023.5 becomes 1024 and moves from
// 12 to 16 bits. Negative values and NaN become 0, and anything above kMaxCount, infinity
// included, becomes kMaxCount. The prefix is 2 bits for the first three forms and 4 for the
// others, up to 4 + 40.
TEST(FieldCodec, CountFormsAndClamping) {
  const double kTop = static_cast<double>(CountCodec::kMaxCount);
  CheckCases<CountCodec>({{0.0, 12, 0.0},
                          {1023.4, 12, 1023.0},
                          {1023.5, 16, 1024.0},
                          {16383.0, 16, 16383.0},
                          {16384.0, 20, 16384.0},
                          {262143.0, 20, 262143.0},
                          {262144.0, 26, 262144.0},
                          {4194304.0, 30, 4194304.0},
                          {67108864.0, 34, 67108864.0},
                          {1073741823.0, 34, 1073741823.0},
                          {1073741824.0, 44, 1073741824.0},
                          {kTop, 44, kTop},
                          {-5.0, 12, 0.0},
                          {-0.4, 12, 0.0},
                          {kTop + 1.0, 44, kTop},
                          {1e300, 44, kTop},
                          {std::numeric_limits<double>::infinity(), 44, kTop},
                          {std::numeric_limits<double>::quiet_NaN(), 12, 0.0}});
}

TEST(FieldCodec, CountSplitsTheWidestPayloadLowWordFirst) {
  // 0x12_3456789A: "1111", then 0x3456789A in 32 bits, then 0x12 in 8 bits.
  CodedValue coded = EncodeOne<CountCodec>(static_cast<double>(0x123456789AULL));
  ASSERT_EQ(coded.bits, 44u);
  // The parts are read one by one because a round trip would also pass with the two words in the
  // opposite order.
  uint32_t pos = 0, prefix = 0, lo = 0, hi = 0;
  uint32_t limit = 44;
  ASSERT_EQ(bits::GetBits(coded.buf.data(), limit, pos, 4, prefix), 1);
  ASSERT_EQ(bits::GetBits(coded.buf.data(), limit, pos, 32, lo), 1);
  ASSERT_EQ(bits::GetBits(coded.buf.data(), limit, pos, 8, hi), 1);
  EXPECT_EQ(prefix, 0xFu);
  EXPECT_EQ(lo, 0x3456789Au);
  EXPECT_EQ(hi, 0x12u);
}

// Amounts can lose detail. Up to 127 the fraction is dropped; above that, the two middle forms
// count hundreds, so 12345 is stored as 123 and reads back as 12300. Their tops are 1023 and
// 131071 hundreds, that is 102300 and 13107100; larger amounts take 32 bits.
TEST(FieldCodec, AmountForms) {
  CheckCases<AmountCodec>({{0.0f, 9, 0.0f},
                           {127.9f, 9, 127.0f},
                           {128.0f, 12, 100.0f},
                           {12345.0f, 12, 12300.0f},
                           {102399.0f, 12, 102300.0f},
                           {102400.0f, 19, 102400.0f},
                           {13107100.0f, 19, 13107100.0f},
                           {20000000.0f, 34, 20000000.0f},
                           {123456789.0f, 34, 123456789.0f},
                           {-3.0f, 9, 0.0f}});
}

// The widths fit a distance from 20000101 that counts 31 days for every month, 372 a year.
// 20110101 is 11 * 372 = 4092 and fits 12 bits; 20110201 is 4123 and needs the next form. A month
// or day out of range becomes 1, and date 0 is just 2 bits.
TEST(FieldCodec, DateForms) {
  CheckCases<DateCodec>({{0, 2, 0},
                         {20100415, 16, 20100415},
                         {20000101, 16, 20000101},
                         {19991231, 16, 19991231},
                         {20101300, 16, 20100101},
                         {20101232, 16, 20101201},
                         {20110101, 16, 20110101},
                         {20110201, 20, 20110201},
                         {19000101, 20, 19000101},
                         {22000101, 24, 22000101},
                         {50000101, 36, 50000101}});
}

TEST(FieldCodec, DateDirections) {
  // The shift leaves the first two bits, which hold the direction.
  EXPECT_EQ(EncodeOne<DateCodec>(20100415).buf[0] >> 6, 0b01);  // forward
  EXPECT_EQ(EncodeOne<DateCodec>(19991231).buf[0] >> 6, 0b10);  // backward
  // "11" reads as backward too.
  CodedValue coded = EncodeOne<DateCodec>(19991231);
  // Sets the second bit, turning "10" into "11" without touching the distance.
  coded.buf[0] |= 0x40;
  EXPECT_EQ(DecodeOne<DateCodec>(coded), 19991231u);
}

// Each part is checked by itself, before the form is chosen: 116000 keeps its hour, while 250000
// turns into midnight and so takes midnight's 18 bits. Times from 9:15 to 15:00 need only 16.
TEST(FieldCodec, TimeFormsAndClamping) {
  CheckCases<TimeCodec>({{113000, 16, 113000},
                         {120000, 16, 120000},
                         {0, 18, 0},
                         {91500, 16, 91500},
                         {150000, 16, 150000},
                         {235959, 18, 235959},
                         {116000, 16, 110000},  // minute 60 becomes 0
                         {113075, 16, 113000},  // second 75 becomes 0
                         {250000, 18, 0}});     // hour 25 becomes 0: midnight
}

TEST(FieldCodec, RandomValuesRoundTrip) {
  std::mt19937_64 rng(20100415);
  auto any32 = [&] { return static_cast<uint32_t>(rng() >> (rng() % 33)); };
  for (int i = 0; i < 5000; ++i) {
    uint32_t offset = static_cast<uint32_t>(rng() % 8);
    SCOPED_TRACE(i);
    uint8_t b = static_cast<uint8_t>(rng());
    EXPECT_EQ(DecodeOne<Byte3Codec>(EncodeOne<Byte3Codec>(b, offset), offset), b);
    EXPECT_EQ(DecodeOne<Byte4Codec>(EncodeOne<Byte4Codec>(b, offset), offset), b);
    uint16_t w = static_cast<uint16_t>(any32());
    EXPECT_EQ(DecodeOne<WordCodec>(EncodeOne<WordCodec>(w, offset), offset), w);
    uint32_t u = any32();
    EXPECT_EQ(DecodeOne<UIntCodec>(EncodeOne<UIntCodec>(u, offset), offset), u);
    uint32_t sm = any32();
    // The sign is changed in unsigned arithmetic, where negating any value is defined.
    int32_t s = static_cast<int32_t>((rng() & 1) ? 0u - sm : sm);
    EXPECT_EQ(DecodeOne<SIntCodec>(EncodeOne<SIntCodec>(s, offset), offset), s);
    // The shift runs from 24 to 63, leaving 40 down to 1 bits, so short and long forms are both
    // reached.
    double n = static_cast<double>(rng() >> (24 + rng() % 40));  // up to 40 bits
    EXPECT_EQ(DecodeOne<CountCodec>(EncodeOne<CountCodec>(n, offset), offset), n);
    // Only amounts that survive exactly are drawn: whole numbers below 128 and multiples of 100 up
    // to 13107100.
    float a =
        (rng() & 1) ? static_cast<float>(rng() % 128) : static_cast<float>(rng() % 131072) * 100.0f;
    EXPECT_EQ(DecodeOne<AmountCodec>(EncodeOne<AmountCodec>(a, offset), offset), a);
    // Day 31 is drawn for every month, February included; such dates come back unchanged because
    // the codec does not check month lengths.
    uint32_t date = static_cast<uint32_t>(1000 + rng() % 9000) * 10000 +
                    static_cast<uint32_t>(1 + rng() % 12) * 100 +
                    static_cast<uint32_t>(1 + rng() % 31);
    EXPECT_EQ(DecodeOne<DateCodec>(EncodeOne<DateCodec>(date, offset), offset), date);
    // All parts stay in range, as a clamped part would not read back the same.
    uint32_t time = static_cast<uint32_t>(rng() % 24) * 10000 +
                    static_cast<uint32_t>(rng() % 60) * 100 + static_cast<uint32_t>(rng() % 60);
    EXPECT_EQ(DecodeOne<TimeCodec>(EncodeOne<TimeCodec>(time, offset), offset), time);
  }
}

// A codec that runs out of room fails with -1; the bits it wrote before the
// failing part stay where they are.
TEST(FieldCodec, EncodeFailsAtTheEndOfTheBuffer) {
  uint8_t buf[2] = {};
  UIntCodec c;
  c.Set(1023);  // "00" + 10 bits
  c.SetBuffer(buf, 16);
  uint32_t pos = 3;
  EXPECT_EQ(c.Encode(pos), 1);  // ends at 15, below the limit
  pos = 4;
  EXPECT_EQ(c.Encode(pos), -1);  // would end at 16, the limit
  // A failed Encode can leave the position moved, so a caller that wants to try again has to
  // restore it.
  EXPECT_EQ(pos, 6u);            // the prefix was written

  SIntCodec s;
  s.Set(-1);
  s.SetBuffer(buf, 16);
  pos = 15;
  // The sign bit comes first and already fails, since 15 + 1 reaches the limit; nothing has been
  // written and the position stays.
  EXPECT_EQ(s.Encode(pos), -1);
  EXPECT_EQ(pos, 15u);
}

// The base class reports success from all four operations without moving the position or touching
// the buffer, so a 1 from it does not mean that data was handled.
TEST(FieldCodec, RootDoesNothing) {
  uint8_t buf[4] = {1, 2, 3, 4};
  FieldCodec root;
  root.SetBuffer(buf, 32);
  uint32_t pos = 5;
  EXPECT_EQ(root.Encode(pos), 1);
  EXPECT_EQ(root.Decode(pos), 1);
  EXPECT_EQ(root.ReadRaw(pos), 1);
  EXPECT_EQ(root.WriteRaw(buf, pos), 1);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(buf[0], 1);
}

TEST(FieldCodec, RawFormsAreLittleEndianAndBounded) {
  // Raw positions count bytes, not bits. WriteRaw gets no limit from the caller; its bound is 8192
  // bytes, and a write has to end below that.
  std::vector<uint8_t> out(8192, 0);
  UIntField u;
  u.Set(0x11223344);
  uint32_t pos = 0;
  ASSERT_EQ(u.WriteRaw(out.data(), pos), 1);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(out[0], 0x44);
  EXPECT_EQ(out[3], 0x11);

  DoubleField d;
  d.Set(1.5);
  pos = 8183;  // 8183 + 8 = 8191 < 8192
  EXPECT_EQ(d.WriteRaw(out.data(), pos), 1);
  EXPECT_EQ(pos, 8191u);
  pos = 8184;
  EXPECT_EQ(d.WriteRaw(out.data(), pos), -1);
  EXPECT_EQ(pos, 8184u);

  // ReadRaw is bounded by the limit in whole bytes.
  uint8_t in[6] = {0x44, 0x33, 0x22, 0x11, 0xAA, 0xBB};
  UIntField r;
  // 47 bits hold 5 whole bytes. Four bytes from position 0 fit, but from position 2 they would end
  // at 6.
  r.SetBuffer(in, 6 * 8 - 1);  // limit / 8 = 5 bytes
  pos = 0;
  ASSERT_EQ(r.ReadRaw(pos), 1);
  EXPECT_EQ(r.Get(), 0x11223344u);
  pos = 2;
  EXPECT_EQ(r.ReadRaw(pos), -1);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(r.Get(), 0x11223344u);  // nothing read

  SIntField s;
  WordField w;
  FloatField f;
  ByteField b;
  EXPECT_EQ(b.RawSize() + w.RawSize() + u.RawSize() + s.RawSize() + d.RawSize() + f.RawSize(),
            1u + 2 + 4 + 4 + 8 + 4);
}

}  // namespace
