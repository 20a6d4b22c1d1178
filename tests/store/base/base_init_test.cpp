// Loading the quote table: rows built from the driver, the two files, the
// reload of a restart during the day and the day-line fallback.
#include <filesystem>

#include "base_market.h"

namespace {

TEST_F(BaseDataTest, InitBuildsRowsFromNameTableAndSnapshot) {
  std::vector<MarketRow> rows = PlainRows(3);
  DecodedQuote& q = rows[1].quote;
  q.volume = 2147483648.0;
  q.openInterest = 12345;
  q.bid[0].volume = 70000;
  q.bid[1].price = 16777216 + 5;  // only the low 24 bits are kept
  q.ask[4].volume = 17;
  q.preOpenInterest = 4321;
  StartMarket(rows);

  ASSERT_EQ(Base().Count(), 3);
  const QuoteRecord r = Record(1);
  EXPECT_EQ(r.category, 1);
  EXPECT_EQ(std::string(r.code, 6), "IF2711");
  EXPECT_EQ(+r.lastPrice, +q.lastPrice);
  EXPECT_EQ(+r.openPrice, +q.openPrice);
  EXPECT_EQ(+r.highPrice, +q.highPrice);
  EXPECT_EQ(+r.lowPrice, +q.lowPrice);
  EXPECT_EQ(+r.preClose, +q.preClose);
  EXPECT_EQ(+r.volume, 0x80000000u | 21474836u);
  EXPECT_EQ(+r.openInterest, 12345u);
  EXPECT_EQ(r.BidPrice(0), static_cast<uint32_t>(q.bid[0].price));
  EXPECT_EQ(r.BidVolume(0), 70000u);
  EXPECT_EQ(r.BidPrice(1), 5u);
  EXPECT_EQ(r.AskVolume(4), 17u);
  EXPECT_EQ(+r.currentVolume, 0u);
  EXPECT_EQ(+r.innerVolume, 0u);
  EXPECT_EQ(+r.outerVolume, 0u);

  const QuoteExRecord ex = Ex(1);
  EXPECT_EQ(std::string(ex.name), "IF1");
  EXPECT_EQ(+ex.limitUp, +q.limitUp);
  EXPECT_EQ(+ex.limitDown, +q.limitDown);
  EXPECT_EQ(+ex.preSettle, +q.preSettle);
  EXPECT_EQ(+ex.preOpenInterest, 4321u);

  // Both files hold every row in row order.
  const std::string now = Mavnow();
  const std::string nowex = Mavnowex();
  ASSERT_EQ(now.size(), 3u * 128);
  ASSERT_EQ(nowex.size(), 3u * 24);
  for (uint16_t row = 0; row < 3; ++row) {
    EXPECT_EQ(now.substr(128 * row, 128), Bytes(Record(row))) << row;
    EXPECT_EQ(nowex.substr(24 * row, 24), Bytes(Ex(row))) << row;
  }
}

// The market table has four instruments; the driver then delivers three
// names, or four names and three quotes.
TEST_F(BaseDataTest, IncompleteNameTableOrSnapshotIsNoDataYet) {
  struct Case {
    int names;
    int quotes;
    const char* message;
  };
  const Case cases[] = {{3, 4, "error|<DataIO>初始化发生错误[获取名称代码表数据错误]"},
                        {4, 3, "error|<DataIO>初始化发生错误[获取动态数据错误]"}};
  StartMarket(PlainRows(4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<MarketRow> rows = PlainRows(4);
    std::string script = BaseMarketScript(rows);
    // Drop name lines from the end, or build the snapshot from fewer rows.
    if (c.names < 4) {
      script.erase(script.find("name 1 IF2713"),
                   script.find("snapshot") - script.find("name 1 IF2713"));
    } else {
      std::vector<DecodedQuote> quotes;
      for (int r = 0; r < c.quotes; ++r) quotes.push_back(rows[r].quote);
      script =
          script.substr(0, script.find("snapshot")) + "snapshot " + QuotePayloadHex(quotes) + "\n";
    }
    DriverIO().Stop();
    StartDriver(script);
    std::filesystem::remove(Realtime("mavnow.kdt"));  // as a full initialisation does
    LevelLog::Clear();
    EXPECT_EQ(Base().Init(ReadStoreSettings(), Rows()), -7979);
    EXPECT_TRUE(LevelLog::Contains(c.message));
    EXPECT_EQ(Base().Count(), 0);
  }
}

struct ReloadCase {
  const char* file;    // one byte is cut off this file, or none
  bool recordRebuilt;  // row 1 of mavnow.kdt comes from the driver
  bool exRebuilt;      // row 1 of mavnowex.kdt comes from the driver
};

class BaseReloadTest : public BaseDataTest, public ::testing::WithParamInterface<ReloadCase> {};

// A restart during the day: both files read back whole make the table, and
// the driver's (different) snapshot is not used. Of a file one byte short the
// whole rows are kept; its last row is built from the driver and the file
// written whole again; the other file stays as it was.
TEST_P(BaseReloadTest, RestartReloadsWholeFilesOrRebuilds) {
  const ReloadCase c = GetParam();
  StartMarket(PlainRows(2));
  DecodedQuote q = MakeQuote(1, 36050, 180);
  q.limitUp = 40000;
  ASSERT_EQ(UpdateBase(q), 1);
  const QuoteRecord before = Record(1);
  const QuoteExRecord exBefore = Ex(1);

  std::vector<MarketRow> changed = PlainRows(2);
  changed[1].quote = MakeQuote(1, 37000, 500);
  changed[1].name = "NEW1";
  RestartDriver(changed);
  if (c.file != nullptr) {
    const std::string path = Realtime(c.file);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  }
  ASSERT_EQ(Base().Init(ReadStoreSettings(), Rows()), 1);

  const QuoteRecord after = Record(1);
  const QuoteExRecord exAfter = Ex(1);
  if (c.recordRebuilt) {
    EXPECT_EQ(+after.lastPrice, 37000);
    EXPECT_EQ(+after.volume, 500u);
  } else {
    EXPECT_EQ(Bytes(after), Bytes(before));
  }
  if (c.exRebuilt) {
    EXPECT_EQ(std::string(exAfter.name), "NEW1");
  } else {
    EXPECT_EQ(Bytes(exAfter), Bytes(exBefore));
  }
  EXPECT_EQ(Mavnow().size(), 2u * 128);
  EXPECT_EQ(Mavnowex().size(), 2u * 24);
  EXPECT_EQ(Mavnow().substr(128, 128), Bytes(after));
  EXPECT_EQ(Mavnowex().substr(24, 24), Bytes(exAfter));
}

INSTANTIATE_TEST_SUITE_P(Files, BaseReloadTest,
                         ::testing::Values(ReloadCase{nullptr, false, false},
                                           ReloadCase{"mavnow.kdt", true, false},
                                           ReloadCase{"mavnowex.kdt", false, true}));

// Rows of categories above 2 without a previous open interest, and aggregate
// rows without a previous close, take them from the day line before today.
TEST_F(BaseDataTest, DayLineFallback) {
  const int32_t today = LocalDateNow();
  struct Case {
    uint8_t category;
    int32_t preClose;        // in the snapshot
    double preOpenInterest;  // in the snapshot
    std::string dayFile;     // written when not "absent"
    int32_t expectPreClose;  // -1: the open price
    uint32_t expectPreOpenInterest;
  };
  const std::string absent = "absent";
  const std::vector<Case> cases = {
      // last bar today: the one before it
      {3, 0, 0, DayBarBytes(today - 1, 5000, 700) + DayBarBytes(today, 5100, 800), 5000, 700},
      // one bar, dated today: the open price, nothing else
      {3, 0, 0, DayBarBytes(today, 5100, 800), -1, 0},
      // shorter than a bar
      {6, 0, 0, std::string(30, '\x7f'), -1, 0},
      // two bars and a torn tail: the last whole bar
      {9, 0, 0,
       DayBarBytes(today - 2, 3900, 11) + DayBarBytes(today - 1, 4000, 12) +
           std::string(15, '\xff'),
       4000, 12},
      // a plain row above 2 without a day line: the open price as well
      {4, 222, 0, absent, -1, 0},
      // a member row takes the open interest only
      {5, 333, 0, DayBarBytes(today - 1, 4500, 321), 333, 321},
      // a previous open interest present and a previous close present: untouched
      {3, 444, 55, DayBarBytes(today - 1, 4500, 321), 444, 55},
      // an aggregate row with a previous open interest but no previous close
      {6, 0, 55, DayBarBytes(today - 1, 4600, 321), 4600, 321},
      // stock-index rows never look
      {1, 555, 0, DayBarBytes(today - 1, 4500, 321), 555, 0},
  };
  Settings();
  std::vector<MarketRow> rows;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string code = "DL" + std::to_string(1000 + i);
    MarketRow row{cases[i].category, code, "D" + std::to_string(i),
                  MakeQuote(static_cast<uint16_t>(i), 4000 + static_cast<int32_t>(i), 10)};
    row.quote.preClose = cases[i].preClose;
    row.quote.preOpenInterest = cases[i].preOpenInterest;
    rows.push_back(row);
    if (cases[i].dayFile != absent)
      WriteFile(ConfigIO().GetDayLinePath(code.c_str()), cases[i].dayFile);
  }
  StartDriver(BaseMarketScript(rows));
  ASSERT_EQ(Store().InitMarketTable(), 1);
  ASSERT_EQ(Base().Init(ReadStoreSettings(), Rows()), 1);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const QuoteRecord r = Record(static_cast<uint16_t>(i));
    const int32_t expected = cases[i].expectPreClose == -1 ? +r.openPrice : cases[i].expectPreClose;
    EXPECT_EQ(+r.preClose, expected);
    EXPECT_EQ(+Ex(static_cast<uint16_t>(i)).preOpenInterest, cases[i].expectPreOpenInterest);
  }
  // The written file carries the fallback values.
  EXPECT_EQ(Mavnow().substr(0, 128), Bytes(Record(0)));
}

}  // namespace
