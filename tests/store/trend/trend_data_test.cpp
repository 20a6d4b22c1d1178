// MTrendData with the real store, the scripted test driver and real files:
// minute slots, the per-quote update rules, the minute flush, and the reload
// of the three tables when the store is initialised again on the same day.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/market_table.h"
#include "store/trend/trend_market.h"

namespace {

// Minutes since midnight, with the seconds cut off by the division: 91605 gives 9 × 60 + 16 = 556.
int32_t MinuteOf(int32_t hhmmss) { return hhmmss / 10000 * 60 + hhmmss / 100 % 100; }

// Comparing the bit pattern demands the identical float, where a numeric comparison would let 0
// and -0 pass as equal.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(MinuteSlotRules, BothLayoutsMapMarketMinutesToSlotsAndBack) {
  struct Case {
    bool layout241;
    int32_t time;  // hhmmss, seconds ignored
    uint16_t slot;
  };
  // Slot 0 takes everything up to the opening minute, and the last slot everything after the
  // close. The midday break stays on the last morning slot: in the 271 layout 13:00:30 is still
  // 135 and 13:01 starts 136. In the 241 layout the afternoon starts at 13:31 with slot 151.
  const Case cases[] = {
      {false, 91540, 0},    {false, 91559, 0},    {false, 91605, 1},    {false, 113000, 135},
      {false, 121000, 135}, {false, 130030, 135}, {false, 130100, 136}, {false, 151500, 270},
      {false, 153000, 270}, {false, 80000, 0},    {true, 90030, 0},     {true, 90100, 1},
      {true, 102000, 80},   {true, 113000, 150},  {true, 120000, 150},  {true, 133000, 150},
      {true, 133100, 151},  {true, 150000, 240},  {true, 152000, 240},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MMarketTable::SlotForMinute(c.layout241, MinuteOf(c.time)), c.slot)
        << (c.layout241 ? "241" : "271") << "-slot layout at " << c.time;
  }

  struct Minute {
    bool layout241;
    uint16_t slot;
    uint16_t minute;
  };
  // The way back has to add the break again after the morning: slot 136 is 555 + 136 + 90 = 781,
  // or 13:01, and in the 241 layout slot 151 is 540 + 151 + 120 = 811, or 13:31.
  const Minute minutes[] = {{false, 0, 555},   {false, 1, 556},   {false, 135, 690},
                            {false, 136, 781}, {false, 270, 915}, {true, 0, 540},
                            {true, 150, 690},  {true, 151, 811},  {true, 240, 900}};
  for (const Minute& m : minutes) {
    EXPECT_EQ(MMarketTable::MinuteForSlot(m.layout241, m.slot), m.minute)
        << (m.layout241 ? "241" : "271") << "-slot layout, slot " << m.slot;
  }
  // Every slot after the first stands for the minute whose quotes it gathers.
  for (uint16_t s = 1; s < 271; ++s) {
    EXPECT_EQ(MMarketTable::SlotForMinute(false, MMarketTable::MinuteForSlot(false, s)), s);
  }
  for (uint16_t s = 1; s < 241; ++s) {
    EXPECT_EQ(MMarketTable::SlotForMinute(true, MMarketTable::MinuteForSlot(true, s)), s);
  }
}

using TrendDataTest = TrendFixture;

TEST_F(TrendDataTest, QuotesGoToTheSlotOfTheMarketClock) {
  OpenMarket(IndexRows(2));
  struct Step {
    int32_t time;
    int32_t price;
    uint16_t slot;
  };
  const Step steps[] = {{91540, 36001, 0},    {91605, 36002, 1},    {121000, 36003, 135},
                        {130030, 36004, 135}, {130100, 36005, 136}, {153000, 36006, 270}};
  for (const Step& step : steps) {
    Clock(step.time);
    ASSERT_EQ(UpdateTrend(MakeQuote(1, step.price, 10)), 1) << step.time;
    EXPECT_EQ(+TrendAt(1, step.slot).price, step.price) << step.time;
  }
  // Minutes without a quote are not filled in.
  EXPECT_EQ(+TrendAt(1, 2).price, 0);
  EXPECT_EQ(+TrendAt(1, 137).price, 0);
  EXPECT_EQ(+TrendAt(0, 270).price, 0);
}

TEST_F(TrendDataTest, RowsOfTheFourthCategoryOnUseTheShorterDay) {
  // Entry 3 of the market information starts at row 16, after the index rows.
  std::vector<MarketRow> rows = IndexRows(16);
  rows.push_back({3, "cu2701"});
  OpenMarket(rows, 12);
  EXPECT_EQ(Store().MarketTable().SlotCount(16), 241);
  EXPECT_EQ(Store().MarketTable().SlotCount(15), 271);
  struct Step {
    int32_t time;
    uint16_t slot;
  };
  const Step steps[] = {{90030, 0}, {102000, 80}, {120000, 150}, {133100, 151}, {152000, 240}};
  int32_t price = 70000;
  for (const Step& step : steps) {
    Clock(step.time);
    ASSERT_EQ(UpdateTrend(MakeQuote(16, ++price, 10)), 1) << step.time;
    EXPECT_EQ(+TrendAt(16, step.slot).price, price) << step.time;
  }
  ASSERT_EQ(UpdateTrend(MakeQuote(15, 36100, 10)), 1);
  EXPECT_EQ(+TrendAt(15, 270).price, 36100);
  for (uint16_t s = 241; s < 271; ++s) EXPECT_EQ(+TrendAt(16, s).price, 0) << s;
}

TEST_F(TrendDataTest, ZeroLastPriceTakesTheOpenOrThePreviousMinute) {
  OpenMarket(IndexRows(4));
  Clock(91540);  // slot 0
  DecodedQuote beforeTrade = MakeQuote(0, 0, 0);
  beforeTrade.openPrice = 35990;
  ASSERT_EQ(UpdateTrend(beforeTrade), 1);
  EXPECT_EQ(+TrendAt(0, 0).price, 35990);
  EXPECT_EQ(+ExtraAt(0, 0).open, 35990);
  ASSERT_EQ(UpdateTrend(MakeQuote(1, 36100, 5)), 1);

  Clock(91605);  // slot 1
  DecodedQuote noTrade = MakeQuote(0, 0, 5);
  noTrade.openPrice = 1;
  for (uint16_t row = 0; row < 3; ++row) {
    noTrade.row = row;
    ASSERT_EQ(UpdateTrend(noTrade), 1);
  }
  EXPECT_EQ(+TrendAt(0, 1).price, 35990);  // previous minute's price
  EXPECT_EQ(+TrendAt(1, 1).price, 36100);
  EXPECT_EQ(+TrendAt(2, 1).price, 0);  // previous minute had none either
  EXPECT_EQ(+ExtraAt(2, 1).open, 0);
  EXPECT_EQ(+ExtraAt(2, 1).low, 0);

  // A price of the minute is kept by later quotes without a trade.
  ASSERT_EQ(UpdateTrend(MakeQuote(3, 36200, 5)), 1);
  noTrade.row = 3;
  ASSERT_EQ(UpdateTrend(noTrade), 1);
  EXPECT_EQ(+TrendAt(3, 1).price, 36200);
}

TEST_F(TrendDataTest, MinuteRangeAndDayTotals) {
  OpenMarket(IndexRows(2));
  Clock(100000);
  const uint16_t slot = 45;
  for (int32_t price : {36010, 36050, 35990, 36020}) {
    ASSERT_EQ(UpdateTrend(MakeQuote(0, price, 100)), 1);
  }
  DecodedQuote last = MakeQuote(0, 36030, 3000000000.0);
  last.amount = 1.5e12f;
  last.settlePrice = 36015;
  last.openInterest = 12345.9;
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    last.bid[k].volume = 0.5 + k;  // 12.5 in all: summed before the encoding
    last.ask[k].volume = 1000000000.0;
  }
  ASSERT_EQ(UpdateTrend(last), 1);

  const TrendRecord trend = TrendAt(0, slot);
  const TrendExRecord extra = ExtraAt(0, slot);
  EXPECT_EQ(+trend.price, 36030);
  EXPECT_EQ(+extra.open, 36010);
  EXPECT_EQ(+extra.high, 36050);
  EXPECT_EQ(+extra.low, 35990);
  EXPECT_EQ(+trend.volume, 0x80000000u | 30000000u);
  EXPECT_EQ(Bits(trend.amount), Bits(1.5e12f));
  EXPECT_EQ(+trend.settlePrice, 36015);
  EXPECT_EQ(+trend.openInterest, 12345u);
  EXPECT_EQ(+trend.bidVolumeSum, 12u);
  EXPECT_EQ(+trend.askVolumeSum, 0x80000000u | 50000000u);

  // High and low compare prices as unsigned words.
  ASSERT_EQ(UpdateTrend(MakeQuote(1, 100, 1)), 1);
  ASSERT_EQ(UpdateTrend(MakeQuote(1, -5, 2)), 1);
  EXPECT_EQ(+ExtraAt(1, slot).high, -5);
  EXPECT_EQ(+ExtraAt(1, slot).low, 100);
}

TEST_F(TrendDataTest, IndexesOutsideTheTablesAreRefused) {
  OpenMarket(IndexRows(4));
  EXPECT_EQ(UpdateTrend(MakeQuote(4, 36000, 1)), -1);
  EXPECT_TRUE(ServiceCapture::Contains("<MBaseData>不能更新动态数据[序号错误4>=4]"));
  EXPECT_EQ(UpdateTrend(MakeQuote(65535, 36000, 1)), -1);

  TrendRecord trend{};
  TLTrendRecord tl{};
  EXPECT_FALSE(Trend().CopyTrend(4, 0, &trend, nullptr));
  EXPECT_FALSE(Trend().CopyTrend(0, 271, &trend, nullptr));
  EXPECT_FALSE(Trend().CopyTL(0, 0, 6, &tl));
  EXPECT_FALSE(Trend().CopyTL(0, 271, 0, &tl));

  // An arbitrage item of a seventh kind is dropped.
  TLTrendItem item{};
  std::memcpy(item.code, "IF2701", 6);
  item.kind = 6;
  item.value1 = 77;
  Store().UpdateTL(item);
  for (uint16_t k = 0; k < 6; ++k) EXPECT_EQ(+TLAt(0, 0, k).value1, 0);
  EXPECT_TRUE(AllZero(ReadFile(Realtime("mavtl.kdt"))));
  EXPECT_EQ(Trend().Count(), 4);
}

TEST_F(TrendDataTest, InitCreatesZeroFilledFilesOfTheTableSizes) {
  OpenMarket(IndexRows(3));
  // The sizes per row are 271 slots of 28 bytes, 271 of 12, and 271 × 6 records of 12. Every row
  // takes the full 271 slots on disk, whatever its trading day.
  const std::pair<const char*, std::size_t> files[] = {
      {"mavhisn.kdt", 3 * 7588}, {"mavhisn2.kdt", 3 * 3252}, {"mavtl.kdt", 3 * 19512}};
  for (const auto& [name, size] : files) {
    const std::string bytes = ReadFile(Realtime(name));
    EXPECT_EQ(bytes.size(), size) << name;
    EXPECT_TRUE(AllZero(bytes)) << name;
  }
}

// The file's bytes equal the table as CopyTrend shows it, element by element.
void ExpectFilesHoldTables(MTrendData& trend, const std::string& trendPath,
                           const std::string& extraPath, uint16_t rows) {
  const std::string trendBytes = ReadFile(trendPath);
  const std::string extraBytes = ReadFile(extraPath);
  // The sizes are settled before any bytes are compared, so the comparisons below cannot run past
  // the end of the data. A failed assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(trendBytes.size(), rows * kTrendBytesPerRow);
  ASSERT_EQ(extraBytes.size(), rows * kTrendExBytesPerRow);
  for (uint16_t r = 0; r < rows; ++r) {
    for (uint16_t s = 0; s < kTrendSlots; ++s) {
      TrendRecord record{};
      TrendExRecord extra{};
      ASSERT_TRUE(trend.CopyTrend(r, s, &record, &extra));
      // Rows follow one another without headers, so row 2, slot 15 is element 2 × 271 + 15 = 557,
      // at byte 15596 of the trend file and 6684 of the extra file.
      const std::size_t element = static_cast<std::size_t>(r) * kTrendSlots + s;
      ASSERT_EQ(std::memcmp(trendBytes.data() + element * 28, &record, 28), 0) << r << "/" << s;
      ASSERT_EQ(std::memcmp(extraBytes.data() + element * 12, &extra, 12), 0) << r << "/" << s;
    }
  }
}

TEST_F(TrendDataTest, FlushWritesTheCurrentImages) {
  OpenMarket(IndexRows(3));
  Clock(93000);
  ASSERT_EQ(UpdateTrend(MakeQuote(0, 36010, 10)), 1);
  ASSERT_EQ(UpdateTrend(MakeQuote(2, 36220, 20)), 1);
  // Quotes touch memory only.
  EXPECT_TRUE(AllZero(ReadFile(Realtime("mavhisn.kdt"))));
  EXPECT_EQ(Trend().Flush(), 1);
  ExpectFilesHoldTables(Trend(), Realtime("mavhisn.kdt"), Realtime("mavhisn2.kdt"), 3);
  EXPECT_EQ(+TrendAt(2, 15).price, 36220);

  Clock(93100);
  ASSERT_EQ(UpdateTrend(MakeQuote(2, 36230, 30)), 1);
  EXPECT_EQ(Trend().Flush(), 1);
  ExpectFilesHoldTables(Trend(), Realtime("mavhisn.kdt"), Realtime("mavhisn2.kdt"), 3);

  // Closed files are opened again by the next flush, a missing one created.
  Trend().CloseFiles();
  std::filesystem::remove(Realtime("mavhisn2.kdt"));
  EXPECT_EQ(Trend().Flush(), 1);
  ExpectFilesHoldTables(Trend(), Realtime("mavhisn.kdt"), Realtime("mavhisn2.kdt"), 3);
}

TEST_F(TrendDataTest, RestartDuringTheDayReloadsTheThreeTables) {
  OpenMarket(IndexRows(3));
  Clock(94000);
  ASSERT_EQ(UpdateTrend(MakeQuote(1, 36110, 40)), 1);
  TLTrendItem item{};
  std::memcpy(item.code, "IF2703", 6);
  item.kind = 4;
  item.value1 = 11;
  item.value2 = -22;
  item.value3 = 33;
  Store().UpdateTL(item);
  ASSERT_EQ(Trend().Flush(), 1);
  const TrendRecord flushed = TrendAt(1, 25);
  const TrendExRecord flushedExtra = ExtraAt(1, 25);
  // Not flushed: lost by the restart.
  Clock(94100);
  ASSERT_EQ(UpdateTrend(MakeQuote(1, 36120, 50)), 1);

  ServiceCapture::Clear();
  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>不需要完全初始化，直接读取文件中的数据..."));
  EXPECT_EQ(Trend().Count(), 3);
  const TrendRecord reloaded = TrendAt(1, 25);
  const TrendExRecord reloadedExtra = ExtraAt(1, 25);
  EXPECT_EQ(std::memcmp(&reloaded, &flushed, sizeof flushed), 0);
  EXPECT_EQ(std::memcmp(&reloadedExtra, &flushedExtra, sizeof flushedExtra), 0);
  EXPECT_EQ(+reloaded.price, 36110);
  EXPECT_EQ(+TrendAt(1, 26).price, 0);
  const TLTrendRecord tl = TLAt(2, 25, 4);
  EXPECT_EQ(+tl.value1, 11);
  EXPECT_EQ(+tl.value2, -22);
  EXPECT_EQ(+tl.value3, 33);
}

struct FileSizeCase {
  const char* file;
  int32_t sizeChange;  // bytes added to (or cut from) the file's size
};

// GoogleTest calls this to show the parameter in its messages, where it would otherwise print the
// raw bytes of the struct.
void PrintTo(const FileSizeCase& c, std::ostream* out) { *out << c.file << " " << c.sizeChange; }

class RealTimeFileSizeTest : public TrendFixture,
                             public ::testing::WithParamInterface<FileSizeCase> {};

// A restart on the same day finds one real-time file of another size than its
// table. The day goes on from the files: what the damaged file holds is kept
// (its table rebuilds only what it lacks, one line), and every other file as
// it was, so the day's trends and ticks survive. The file has its table's
// length again afterwards.
TEST_P(RealTimeFileSizeTest, AWrongLengthKeepsTheDay) {
  const FileSizeCase& c = GetParam();
  OpenMarket(IndexRows(2));
  Clock(95000);
  ASSERT_EQ(Store().UpdateQuote(MakeQuote(0, 36050, 60)), 1);
  TLTrendItem item{};
  std::memcpy(item.code, "IF2701", 6);
  item.kind = 0;
  item.value1 = 5;
  Store().UpdateTL(item);
  ASSERT_EQ(Trend().Flush(), 1);
  Trend().CloseFiles();

  const std::string path = Realtime(c.file);
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size + c.sizeChange);
  ServiceCapture::Clear();
  ASSERT_EQ(Store().InitDay(), 1);
  ASSERT_TRUE(Store().IsInitialised());
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>不需要完全初始化，直接读取文件中的数据..."));
  EXPECT_FALSE(ServiceCapture::Contains("<DataIO>需要完全初始化，开始删除文件..."));
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>实时文件" + path + "长度错误[" +
                                       std::to_string(size + c.sizeChange) + "字节，应为" +
                                       std::to_string(size) + "字节]"));
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(+TrendAt(0, 35).price, 36050);
  EXPECT_EQ(+TLAt(0, 35, 0).value1, 5);
  Clock(95100);
  ASSERT_EQ(Store().UpdateQuote(MakeQuote(0, 36070, 70)), 1);
  EXPECT_EQ(+TrendAt(0, 36).price, 36070);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealTimeFileSizeTest,
    ::testing::Values(FileSizeCase{"mavhisn.kdt", -1}, FileSizeCase{"mavhisn2.kdt", -1},
                      FileSizeCase{"mavtl.kdt", -1}, FileSizeCase{"mavnow.kdt", -1},
                      FileSizeCase{"mavnowex.kdt", -1}, FileSizeCase{"mavinfo.kdt", -1},
                      FileSizeCase{"mavhisn.kdt", 100}, FileSizeCase{"mavtl.kdt", 7},
                      FileSizeCase{"mavnow.kdt", 128}, FileSizeCase{"mavnowex.kdt", 5}));

// The table's own repair, for a file that changed after the store chose the
// partial path: the initialisation keeps what the file holds and writes it
// back at the table's length.
TEST_F(TrendDataTest, InitOfAShortFileKeepsWhatItHolds) {
  OpenMarket(IndexRows(2));
  ASSERT_EQ(Trend().Flush(), 1);
  Trend().CloseFiles();
  const std::string path = Realtime("mavhisn2.kdt");
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size - 1);
  ServiceCapture::Clear();
  EXPECT_EQ(Trend().Init(ReadStoreSettings(), Rows()), 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>实时文件" + path + "长度错误[" +
                                       std::to_string(size - 1) + "字节，应为" +
                                       std::to_string(size) + "字节]，保留已有的数据"));
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(Trend().Count(), 2);
}

}  // namespace
