// The record transform: the worked examples of docs/broadcast.md, the calendar
// it rests on, and that undoing restores every record on every kind of day.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "SrvUnit/broadcast/record_transform.h"

namespace {

using Bytes8 = std::array<uint8_t, 8>;

constexpr uint8_t kExampleKey[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

Bytes8 DayKey(int32_t date, const uint8_t* key) {
  Bytes8 out{};
  BuildDayKey(date, key, out.data());
  return out;
}

// Puts the eight input bytes at 7–14 of an otherwise zero record and returns only those. A change
// elsewhere goes unseen here; UndoRestoresEveryRecordOnEveryDay checks the other bytes.
Bytes8 Transformed(int32_t date, const uint8_t* key, Bytes8 in) {
  uint8_t record[128] = {};
  std::copy(in.begin(), in.end(), record + 7);
  ApplyTransform(ChooseRecordTransform(date, key), record);
  Bytes8 out{};
  std::copy(record + 7, record + 15, out.begin());
  return out;
}

// The examples printed in docs/broadcast.md: a receiver's implementation can
// be checked against them.
TEST(RecordTransformTest, DocumentedExamples) {
  const Bytes8 input{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // 2016-01-18, a Monday: 1 + 18 + 1 is even, the XOR transform.
  EXPECT_EQ(TransformKindFor(20160118), TransformKind::kXor);
  EXPECT_EQ(DayKey(20160118, kDefaultInstallKey),
            (Bytes8{0x46, 0xC8, 0xD1, 0x52, 0xCC, 0xBA, 0x3A, 0x3E}));
  EXPECT_EQ(DayKey(20160118, kExampleKey),
            (Bytes8{0x19, 0xA0, 0xA9, 0xB4, 0x3A, 0x43, 0xCB, 0xD7}));
  // Each byte is the input XORed with the day key above: 0x11 ^ 0x46 = 0x57, 0x22 ^ 0xC8 = 0xEA.
  EXPECT_EQ(Transformed(20160118, kDefaultInstallKey, input),
            (Bytes8{0x57, 0xEA, 0xE2, 0x16, 0x99, 0xDC, 0x4D, 0xB6}));
  // 2016-01-15, a Friday: 1 + 15 + 5 is odd, the rotation by 21 bits to the left.
  EXPECT_EQ(TransformKindFor(20160115), TransformKind::kRotate);
  // The eight bytes turn as one big-endian number. 21 bits are two bytes and five bits, so the
  // first output byte is made from 0x33 and 0x44: 0x60 | 0x08 = 0x68. Bits that leave at the top
  // come back at the bottom.
  EXPECT_EQ(Transformed(20160115, kDefaultInstallKey, input),
            (Bytes8{0x68, 0x8A, 0xAC, 0xCE, 0xF1, 0x02, 0x24, 0x46}));
  // The key plays no part on a rotation day.
  EXPECT_EQ(Transformed(20160115, kExampleKey, input),
            Transformed(20160115, kDefaultInstallKey, input));
}

// A unit without a valid key of its own falls back to these bytes, so changing them changes what
// its receivers must undo on XOR days.
TEST(RecordTransformTest, DefaultKeyIsZarniDCD) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kDefaultInstallKey), 8), "ZarniDCD");
}

// The weekday enters the odd-or-even sum that picks the transform, so an error of one day would
// pick the wrong one. 2000 is a leap year and 2100 is not: counting a 29 February 2100 would give
// 2 for 1 March instead of 1.
TEST(RecordTransformTest, CalendarArithmetic) {
  struct Case {
    int32_t date;
    int32_t weekday;
  };
  for (const Case& c : {Case{19700101, 4}, Case{20000229, 2}, Case{20261222, 2}, Case{20270101, 5},
                        Case{21000301, 1}}) {
    EXPECT_EQ(WeekdayOf(c.date), c.weekday) << c.date;
  }
  EXPECT_EQ(AddDays(20270101, -1), 20261231);
  EXPECT_EQ(AddDays(20240228, 1), 20240229);
  EXPECT_EQ(AddDays(20230228, 1), 20230301);
  EXPECT_EQ(AddDays(20241231, 1), 20250101);
  EXPECT_EQ(AddDays(20240301, -1), 20240229);
  EXPECT_TRUE(IsValidDate(20240229));
  for (int32_t bad : {20230229, 20241301, 20240000, 20240431, 0, -20240101}) {
    EXPECT_FALSE(IsValidDate(bad)) << bad;
  }
}

// Over more than a year of days: undo restores the record, only bytes 7–14
// ever change, and both transforms are in use.
TEST(RecordTransformTest, UndoRestoresEveryRecordOnEveryDay) {
  std::mt19937 random(7);
  int xorDays = 0;
  int rotateDays = 0;
  // Dates are yyyymmdd numbers, so the step has to go through AddDays: 20260131 + 1 is no date. A
  // plain < still orders them.
  for (int32_t date = 20260101; date < 20270301; date = AddDays(date, 1)) {
    const RecordTransform t = ChooseRecordTransform(date, kExampleKey);
    (t.kind == TransformKind::kXor ? xorDays : rotateDays)++;
    uint8_t original[128];
    for (uint8_t& b : original) b = static_cast<uint8_t>(random());
    uint8_t record[128];
    std::memcpy(record, original, sizeof record);
    ApplyTransform(t, record);
    EXPECT_EQ(std::memcmp(record, original, 7), 0) << date;
    EXPECT_EQ(std::memcmp(record + 15, original + 15, 113), 0) << date;
    UndoTransform(t, record);
    EXPECT_EQ(std::memcmp(record, original, sizeof record), 0) << date;
  }
  // Of the 424 days each kind must take more than 100, or one of the two undo paths would hardly
  // be tested.
  EXPECT_GT(xorDays, 100);
  EXPECT_GT(rotateDays, 100);
}

TEST(RecordTransformTest, DayKeysDifferFromDayToDay) {
  EXPECT_NE(DayKey(20160118, kExampleKey), DayKey(20160119, kExampleKey));
  EXPECT_NE(DayKey(20160118, kExampleKey), DayKey(20160118, kDefaultInstallKey));
}

TEST(RecordTransformTest, InstallKeyText) {
  uint8_t key[8] = {};
  EXPECT_TRUE(ParseInstallKey("0011223344556677", key));
  EXPECT_EQ(std::memcmp(key, kExampleKey, 8), 0);
  // Blanks and line ends around the text are dropped, and hex digits of either case are taken.
  EXPECT_TRUE(ParseInstallKey("  5a61726E69444344\r\n", key));
  EXPECT_EQ(std::memcmp(key, kDefaultInstallKey, 8), 0);
  for (const char* bad : {"", "001122334455667", "00112233445566778", "0011223344556g77",
                          "0x11223344556677", "00112233 44556677"}) {
    // In the text with the g, six good pairs come first, so a parser that stored bytes while
    // reading would already have set the first one to 0x00.
    uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(ParseInstallKey(bad, untouched)) << bad;
    EXPECT_EQ(untouched[0], 1) << bad;
  }
}

}  // namespace
