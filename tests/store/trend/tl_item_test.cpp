// Arbitrage items: the third-Friday rule, the contract-month table, the item's
// fields, and the item's way into the trend table and mavtl.kdt.
#include "SrvUnit/store/tl_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "store/trend/trend_market.h"

namespace {

// A TL data record: selectors, stamp and three values.
std::string MakeItem(const char* selectors, double value1, double value2, double value3) {
  // The layout is packed: six selector bytes, the stamp at 6, then the values at 14, 22 and 30,
  // which ends at byte 38. The doubles fall on unaligned offsets, so they are copied in with
  // memcpy.
  std::string item(kTLItemSize, '\0');
  std::memcpy(item.data(), selectors, 6);
  const double stamp = 40288.5;
  std::memcpy(item.data() + 6, &stamp, 8);
  std::memcpy(item.data() + 14, &value1, 8);
  std::memcpy(item.data() + 22, &value2, 8);
  std::memcpy(item.data() + 30, &value3, 8);
  return item;
}

const uint8_t* Bytes(const std::string& item) {
  return reinterpret_cast<const uint8_t*>(item.data());
}

// The code is taken as exactly six bytes, without looking for a terminator.
std::string CodeOf(const TLTrendItem& item) { return std::string(item.code, 6); }

TEST(TLItem, ThirdFriday) {
  struct Case {
    int year, month, day;
  };
  const Case cases[] = {
      {2010, 4, 16},   // the 1st is a Thursday
      {2010, 10, 15},  // a Friday
      {2010, 5, 21},   // a Saturday
      {2011, 5, 20},   // a Sunday
      {2024, 2, 16},  {2000, 3, 17}, {2010, 1, 15}, {2010, 12, 17}, {2010, 0, 0}, {2010, 13, 0},
  };
  // With the 1st on a Thursday the first Friday is the 2nd and the third is 2 + 14 = 16. With the
  // 1st on a Sunday they are the 6th and the 20th. Months 0 and 13 must give 0, not a day.
  for (const Case& c : cases) {
    EXPECT_EQ(ThirdFriday(c.year, c.month), c.day) << c.year << "-" << c.month;
  }
}

TEST(TLItem, ContractMonthBySelector) {
  struct Case {
    int32_t date;
    const char* selector;
    int month;
  };
  // The base month is the date's own month up to and including its third Friday, and the next
  // month after that: 20100416 still counts as April, 20100420 as May, 20101231 as January. "01",
  // "02" and "03" pick the first three contracts, and any other text, even "xx", picks the fourth.
  // For base month 5 these are 5, 6, 9 and 12.
  const Case cases[] = {
      // base month 1
      {20100101, "01", 1},
      {20100101, "02", 2},
      {20100101, "03", 3},
      {20100101, "04", 6},
      {20101231, "01", 1},
      {20101231, "02", 2},  // after December's third Friday
      // base months 2 … 4
      {20100201, "03", 6},
      {20100301, "01", 3},
      {20100301, "02", 4},
      {20100301, "03", 6},
      {20100301, "99", 9},
      {20100416, "01", 4},
      {20100416, "03", 6},  // on the Friday itself
      // base months 5 … 7
      {20100420, "01", 5},
      {20100420, "02", 6},
      {20100420, "03", 9},
      {20100420, "xx", 12},
      {20100701, "03", 9},
      {20100701, "05", 12},
      // base months 8 … 10
      {20100801, "02", 9},
      {20100801, "03", 12},
      {20100801, "00", 3},
      {20101001, "02", 11},
      {20101001, "03", 12},
      {20101001, "10", 3},
      // base months 11 and 12
      {20101101, "02", 12},
      {20101101, "03", 3},
      {20101101, "04", 6},
      {20101201, "01", 12},
      {20101201, "02", 1},
      {20101201, "03", 3},
      {20101201, "ab", 6},
      // no such month
      {20101301, "01", 0},
      {0, "01", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContractMonth(c.date, c.selector), c.month) << c.date << " " << c.selector;
  }
}

TEST(TLItem, ItemFields) {
  // On 20100420 the base month is May, so "02" selects June, which shows as the 06 at the end of
  // the code. The next pair, "03", gives kind 2.
  const std::string item = MakeItem("020300", 1.239, -0.019, 12345.678);
  const TLTrendItem t = MakeTLTrendItem(20100420, Bytes(item));
  EXPECT_EQ(CodeOf(t), "300006");
  EXPECT_EQ(+t.kind, 2);
  EXPECT_EQ(+t.value1, 123);  // × 100 toward zero
  EXPECT_EQ(+t.value2, -1);
  EXPECT_EQ(+t.value3, 1234567);

  // The second selector pair sets the kind: "01" to "05" give 0 to 4, and everything else,
  // including "00" and letters, falls to 5. The result therefore stays within the six kinds the
  // table has for each slot.
  const std::pair<const char*, uint16_t> kinds[] = {
      {"0101", 0}, {"0102", 1}, {"0105", 4}, {"0106", 5}, {"0100", 5}, {"01ab", 5}, {"0111", 5}};
  for (const auto& [selectors, kind] : kinds) {
    std::string bytes = MakeItem("000000", 0, 0, 0);
    std::memcpy(bytes.data(), selectors, 4);
    EXPECT_EQ(+MakeTLTrendItem(20100420, Bytes(bytes)).kind, kind) << selectors;
  }

  // Values the 32-bit fields cannot hold keep the limit; not-a-number gives 0.
  const std::string wild =
      MakeItem("010100", 1e12, -1e12, std::numeric_limits<double>::quiet_NaN());
  const TLTrendItem w = MakeTLTrendItem(20100420, Bytes(wild));
  EXPECT_EQ(+w.value1, INT32_MAX);
  EXPECT_EQ(+w.value2, INT32_MIN);
  EXPECT_EQ(+w.value3, 0);
}

using TLStoreTest = TrendFixture;

TEST_F(TLStoreTest, ItemIsStoredAtItsRowSlotAndKindAndWrittenAtOnce) {
  const std::string item = MakeItem("010500", 2.5, -3.75, 100.25);
  // The code depends on the date, so it is worked out for today and put into the market as row 2.
  // With a fixed code the item would find its row only in some months.
  const std::string code = CodeOf(MakeTLTrendItem(LocalDateNow(), Bytes(item)));
  OpenMarket({{1, "IF2701"}, {1, "IF2702"}, {1, code}});
  Clock(91605);  // slot 1
  Store().OnTLItem(Bytes(item), kTLItemSize);

  const TLTrendRecord stored = TLAt(2, 1, 4);
  EXPECT_EQ(+stored.value1, 250);
  EXPECT_EQ(+stored.value2, -375);
  EXPECT_EQ(+stored.value3, 10025);

  // The file is read straight after the item, with no flush between, because TL items go to disk
  // as they arrive.
  std::string file = ReadFile(Realtime("mavtl.kdt"));
  ASSERT_EQ(file.size(), 3u * 19512u);
  // Records run by row, then slot, then kind, 12 bytes each: (2 × 271 + 1) × 6 + 4 = 3262, so byte
  // 39144.
  const std::size_t offset = ((2 * 271 + 1) * 6 + 4) * 12;
  EXPECT_EQ(std::memcmp(file.data() + offset, &stored, sizeof stored), 0);
  // Blanking the one expected record lets the zero check prove that no other byte of the file was
  // touched.
  file.replace(offset, sizeof stored, sizeof stored, '\0');
  EXPECT_TRUE(AllZero(file));
}

TEST_F(TLStoreTest, ItemsForUnknownCodesOrTooShortAreDropped) {
  const std::string known = MakeItem("010100", 1, 2, 3);
  const std::string code = CodeOf(MakeTLTrendItem(LocalDateNow(), Bytes(known)));
  OpenMarket({{1, code}});
  Clock(100000);

  // "02" names the month after the one in the table.
  Store().OnTLItem(Bytes(MakeItem("020100", 1, 2, 3)), kTLItemSize);
  ServiceCapture::Clear();
  // One byte short is refused with a message naming both lengths. The null pointer below comes
  // with a full length, so the length check alone would not stop it.
  Store().OnTLItem(Bytes(known), kTLItemSize - 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>套利数据项长度错误[37<38]"));
  Store().OnTLItem(nullptr, kTLItemSize);

  for (uint16_t s = 0; s < 271; ++s) {
    for (uint16_t k = 0; k < 6; ++k) ASSERT_EQ(+TLAt(0, s, k).value1, 0) << s << "/" << k;
  }
  EXPECT_TRUE(AllZero(ReadFile(Realtime("mavtl.kdt"))));

  // The same item at full length is taken.
  Store().OnTLItem(Bytes(known), kTLItemSize);
  // 10:00 is minute 600, 45 after the 09:15 start, and 3 × 100 is stored as 300. This shows that
  // the drops above came from the code, the length and the null pointer, not from a market unable
  // to take items.
  EXPECT_EQ(+TLAt(0, 45, 0).value3, 300);
}

}  // namespace
