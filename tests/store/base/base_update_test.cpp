// Applying decoded quotes to the quote table: refusals, the unchanged result,
// current, inner and outer volume, aggregate rows, the single-record and the
// cached writes of mavnow.kdt, daily references and mavnowex.kdt.
#include <filesystem>

#include "base_market.h"

namespace {

TEST(CountEncodingTest, Boundaries) {
  EXPECT_EQ(EncodeCount(2147483647.0), 0x7FFFFFFFu);
  EXPECT_EQ(EncodeCount(2147483648.0), 0x80000000u | 21474836u);
  EXPECT_EQ(DecodeCount(0x80000000u | 21474836u), 2147483600.0);
  EXPECT_EQ(DecodeCount(0x7FFFFFFFu), 2147483647.0);
}

TEST_F(BaseDataTest, RefusedRowsAndLowerVolumesChangeNothing) {
  StartMarket(PlainRows(2));
  ASSERT_EQ(UpdateBase(MakeQuote(1, 36020, 150)), 1);
  const std::string file = Mavnow();
  const QuoteRecord before = Record(1);

  EXPECT_EQ(UpdateBase(MakeQuote(2, 36020, 150)), -1);
  EXPECT_TRUE(LevelLog::Contains("error|<MBaseData>不能更新动态数据[序号错误2>=2]"));

  EXPECT_EQ(UpdateBase(MakeQuote(1, 36030, 149)), -2);
  EXPECT_TRUE(LevelLog::Contains("view|<MBaseData>不能更新动态数据[成交量错误149.000000<150]"));
  EXPECT_EQ(Bytes(Record(1)), Bytes(before));
  EXPECT_EQ(Mavnow(), file);

  // The comparison is made on the decoded count: 2147483600 stored as
  // hundreds refuses 2147483599 and accepts 2147483600.
  ASSERT_EQ(UpdateBase(MakeQuote(0, 36000, 2147483648.0)), 1);
  EXPECT_EQ(UpdateBase(MakeQuote(0, 36000, 2147483599.0)), -2);
  EXPECT_EQ(UpdateBase(MakeQuote(0, 36001, 2147483600.0)), 1);
}

TEST_F(BaseDataTest, UnchangedPriceAndVolumeKeepsCurrentAndInnerOuterVolume) {
  StartMarket(PlainRows(1));
  ASSERT_EQ(UpdateBase(MakeQuote(0, 36010, 130)), 1);  // 30 traded
  const QuoteRecord traded = Record(0);
  ASSERT_EQ(+traded.currentVolume, 30u);

  // Same price, same volume: applied, -3333, and nothing else moves.
  EXPECT_EQ(UpdateBase(MakeQuote(0, 36010, 130)), MBaseData::kUnchanged);
  EXPECT_EQ(Bytes(Record(0)), Bytes(traded));

  // A book-only update: the book changes, the volumes do not.
  DecodedQuote book = MakeQuote(0, 36010, 130);
  book.bid[0].price = 35990;
  book.bid[0].volume = 99;
  EXPECT_EQ(UpdateBase(book), MBaseData::kUnchanged);
  const QuoteRecord after = Record(0);
  EXPECT_EQ(after.BidPrice(0), 35990u);
  EXPECT_EQ(after.BidVolume(0), 99u);
  EXPECT_EQ(+after.currentVolume, +traded.currentVolume);
  EXPECT_EQ(+after.innerVolume, +traded.innerVolume);
  EXPECT_EQ(+after.outerVolume, +traded.outerVolume);
  EXPECT_EQ(Mavnow().substr(0, 128), Bytes(after));

  // A new price at the same volume is a change with no traded volume.
  EXPECT_EQ(UpdateBase(MakeQuote(0, 36012, 130)), 1);
  EXPECT_EQ(+Record(0).currentVolume, 0u);
}

// A trade of 10 set against the previous best bid and ask (the new quote's
// own before the first trade of the day).
TEST_F(BaseDataTest, InnerAndOuterVolumeByTheMidpoint) {
  struct Case {
    const char* what;
    int32_t storedLast, storedBid, storedAsk;
    int32_t quoteBid, quoteAsk, trade;
    uint32_t inner, outer;
  };
  const Case cases[] = {
      {"above the midpoint counts inner", 1000, 990, 1010, 990, 1010, 1001, 10, 0},
      {"below the midpoint counts outer", 1000, 990, 1010, 990, 1010, 999, 0, 10},
      {"at the midpoint splits", 1000, 990, 1010, 990, 1010, 1000, 5, 5},
      {"odd sum truncates the midpoint", 1000, 990, 1011, 990, 1011, 1000, 5, 5},
      {"previous book, not the new one", 1000, 990, 1010, 1020, 1040, 1005, 10, 0},
      {"no bid: inner", 1000, 0, 1010, 990, 1010, 900, 10, 0},
      {"no ask: outer", 1000, 990, 0, 990, 1010, 1100, 0, 10},
      {"no book: splits", 1000, 0, 0, 990, 1010, 1001, 5, 5},
      {"first trade: the quote's own book", 0, 1000, 1010, 1020, 1040, 1025, 0, 10},
      {"first trade, own book above", 0, 1000, 1010, 1020, 1040, 1031, 10, 0},
  };
  std::vector<MarketRow> rows;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    DecodedQuote q = MakeQuote(static_cast<uint16_t>(i), cases[i].storedLast, 100);
    q.bid[0].price = cases[i].storedBid;
    q.ask[0].price = cases[i].storedAsk;
    rows.push_back({1, "IF27" + std::to_string(10 + i), "IF" + std::to_string(i), q});
  }
  StartMarket(rows);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    DecodedQuote q = MakeQuote(static_cast<uint16_t>(i), cases[i].trade, 110);
    q.bid[0].price = cases[i].quoteBid;
    q.ask[0].price = cases[i].quoteAsk;
    ASSERT_EQ(UpdateBase(q), 1);
    const QuoteRecord r = Record(static_cast<uint16_t>(i));
    EXPECT_EQ(+r.currentVolume, 10u);
    EXPECT_EQ(+r.innerVolume, cases[i].inner);
    EXPECT_EQ(+r.outerVolume, cases[i].outer);
  }
}

// Aggregate rows sum the member rows after them whose names agree in the
// first 4 bytes (3 for "pta…"), ignoring case.
TEST_F(BaseDataTest, AggregateRowsSumTheirMembers) {
  struct Row {
    uint8_t category;
    const char* name;
    double volume;  // the row's own update
  };
  const Row layout[] = {
      {5, "ZNZN01", 70},   // 0 member before its aggregate
      {3, "ZNZN", 15},     // 1 aggregate: finds nothing
      {6, "PTA0", 16},     // 2 aggregate on 3 bytes
      {8, "pta901", 100},  // 3 member of 2
      {8, "PTB902", 200},  // 4 not a member of 2
      {9, "SRSR", 17},     // 5 aggregate on 4 bytes
      {11, "srsr01", 30},  // 6 member of 5
      {11, "SRSX01", 40},  // 7 differs in byte 4
      {10, "SRSR09", 50},  // 8 same name, not a member category
      {11, "SrSr02", 60},  // 9 member of 5
  };
  std::vector<MarketRow> rows;
  for (std::size_t i = 0; i < std::size(layout); ++i) {
    DecodedQuote q = MakeQuote(static_cast<uint16_t>(i), 2000, 0);
    rows.push_back({layout[i].category, "AG" + std::to_string(1000 + i), layout[i].name, q});
  }
  StartMarket(rows);
  // Members trade first, above their previous midpoint: all inner volume.
  for (uint16_t i : {0, 3, 4, 6, 7, 8, 9}) {
    DecodedQuote q = MakeQuote(i, 2001, layout[i].volume);
    q.amount = static_cast<float>(10 * i + 1);
    ASSERT_EQ(UpdateBase(q), 1);
  }
  struct Expect {
    uint16_t row;
    uint32_t volume;
    float amount;
    uint32_t inner;
  };
  const Expect expects[] = {
      {1, 15, 1000.0f, 15},        // its own quote and trade
      {2, 100, 31.0f, 100},        // row 3
      {5, 90, 61.0f + 91.0f, 90},  // rows 6 and 9
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.row);
    DecodedQuote q = MakeQuote(e.row, 2003, layout[e.row].volume);
    q.amount = 1000.0f;
    ASSERT_EQ(UpdateBase(q), 1);
    const QuoteRecord r = Record(e.row);
    EXPECT_EQ(+r.volume, e.volume);
    EXPECT_EQ(+r.amount, e.amount);
    EXPECT_EQ(+r.innerVolume, e.inner);
  }
}

// Prices of an aggregate row: the open once, the high and low against the
// last price, the previous close kept; plain rows copy the quote.
TEST_F(BaseDataTest, AggregatePricesFollowTheLastPrice) {
  std::vector<MarketRow> rows = {{3, "AG1000", "CUCU", MakeQuote(0, 5000, 0)},
                                 {4, "AG1001", "CUCU01", MakeQuote(1, 5000, 0)}};
  rows[0].quote.openPrice = 0;
  rows[0].quote.highPrice = 0;
  rows[0].quote.lowPrice = 0;
  StartMarket(rows);

  DecodedQuote q = MakeQuote(0, 5010, 5);  // open 5006, high 5020, low 4990
  q.preClose = 1234;
  ASSERT_EQ(UpdateBase(q), 1);
  QuoteRecord r = Record(0);
  EXPECT_EQ(+r.openPrice, 5006);
  EXPECT_EQ(+r.highPrice, 5020);
  EXPECT_EQ(+r.lowPrice, 4990);
  const int32_t preClose = r.preClose;
  EXPECT_NE(preClose, 1234);

  q = MakeQuote(0, 5030, 6);  // above the high
  ASSERT_EQ(UpdateBase(q), 1);
  r = Record(0);
  EXPECT_EQ(+r.openPrice, 5006);
  EXPECT_EQ(+r.highPrice, 5030);
  EXPECT_EQ(+r.lowPrice, 4990);
  q = MakeQuote(0, 4980, 7);  // below the low
  ASSERT_EQ(UpdateBase(q), 1);
  r = Record(0);
  EXPECT_EQ(+r.highPrice, 5030);
  EXPECT_EQ(+r.lowPrice, 4980);
  EXPECT_EQ(+r.preClose, preClose);

  q = MakeQuote(1, 5030, 6);
  q.preClose = 1234;
  ASSERT_EQ(UpdateBase(q), 1);
  r = Record(1);
  EXPECT_EQ(+r.preClose, 1234);
  EXPECT_EQ(+r.highPrice, 5040);
  EXPECT_EQ(+r.lowPrice, 5010);
}

TEST_F(BaseDataTest, EachChangedRecordIsWrittenAtItsRow) {
  StartMarket(PlainRows(3));
  ASSERT_EQ(UpdateBase(MakeQuote(2, 36077, 400)), 1);
  const std::string file = Mavnow();
  ASSERT_EQ(file.size(), 3u * 128);
  EXPECT_EQ(file.substr(256, 128), Bytes(Record(2)));
  EXPECT_EQ(+Record(2).lastPrice, 36077);
  EXPECT_EQ(file.substr(0, 256), Bytes(Record(0)) + Bytes(Record(1)));

  // The file handle is dropped by CloseFile and reopened by the next write.
  Base().CloseFile();
  ASSERT_EQ(UpdateBase(MakeQuote(0, 36001, 101)), 1);
  EXPECT_EQ(Mavnow().substr(0, 128), Bytes(Record(0)));
}

// A mavnow.kdt that cannot be opened or created: the message, the table in
// memory still updated, and the next write tries the file again.
TEST_F(BaseDataTest, UnwritableMavnowKeepsTheTableInMemory) {
  StartMarket(PlainRows(2));
  Base().CloseFile();
  const std::string path = Realtime("mavnow.kdt");
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);

  ASSERT_EQ(UpdateBase(MakeQuote(1, 36100, 300)), 1);
  EXPECT_TRUE(LevelLog::Contains("error|<DataIO>写入mavnow文件发生错误["));
  EXPECT_EQ(+Record(1).lastPrice, 36100);

  // Once the file can be created the background pass writes the whole table.
  std::filesystem::remove(path);
  ASSERT_EQ(UpdateBase(MakeQuote(1, 36110, 310)), 1);
  ASSERT_TRUE(LevelLog::WaitFor("error|<DataIO>写入mavnow文件" + path + "重试"));
  EXPECT_EQ(Mavnow(), Bytes(Record(0)) + Bytes(Record(1)));
}

TEST_F(BaseDataTest, CacheMavnowWritesOnlyOnFlush) {
  StartMarket(PlainRows(2), "CacheMavnow = 1");
  const std::string initial = Mavnow();
  ASSERT_EQ(initial.size(), 2u * 128);

  ASSERT_EQ(UpdateBase(MakeQuote(1, 36100, 300)), 1);
  EXPECT_EQ(+Record(1).lastPrice, 36100);
  EXPECT_EQ(Mavnow(), initial);

  EXPECT_EQ(Base().Flush(), 1);
  EXPECT_EQ(Mavnow(), Bytes(Record(0)) + Bytes(Record(1)));
}

TEST_F(BaseDataTest, FlushWithoutCacheWritesNothingMore) {
  StartMarket(PlainRows(1));
  ASSERT_EQ(UpdateBase(MakeQuote(0, 36100, 300)), 1);
  const std::string file = Mavnow();
  EXPECT_EQ(Base().Flush(), 1);
  EXPECT_EQ(Mavnow(), file);
}

// mavnowex.kdt is replaced by a marker: a rewrite shows as the whole table.
TEST_F(BaseDataTest, DailyReferenceChangesRewriteMavnowex) {
  std::vector<MarketRow> rows = PlainRows(2);
  rows.push_back({4, "CU0901", "CU01", MakeQuote(2, 5000, 10)});
  StartMarket(rows);
  ASSERT_EQ(Mavnowex().size(), 3u * 24);
  const std::string marker = "untouched";
  auto wholeTable = [&] { return Bytes(Ex(0)) + Bytes(Ex(1)) + Bytes(Ex(2)); };

  // Nothing changed: no rewrite, no line.
  WriteFile(Realtime("mavnowex.kdt"), marker);
  ASSERT_EQ(UpdateBase(MakeQuote(1, 36010, 120)), 1);
  EXPECT_FALSE(LevelLog::Contains("变更涨停"));
  EXPECT_EQ(Mavnowex(), marker);

  // The limit-up of a stock-index row: stored, logged, file rewritten; the
  // previous open interest is stored as a plain integer.
  DecodedQuote q = MakeQuote(1, 36010, 120);
  q.limitUp = 39999;
  q.preOpenInterest = 2500000000.7;
  ASSERT_EQ(UpdateBase(q), -3333);
  const QuoteExRecord ex = Ex(1);
  EXPECT_EQ(+ex.limitUp, 39999);
  EXPECT_EQ(+ex.preOpenInterest, 2500000000u);
  EXPECT_TRUE(LevelLog::Contains("info|<DataIO>[IF1]变更涨停send package[39999]"));
  EXPECT_EQ(Mavnowex(), wholeTable());

  // The previous open interest of a stock-index row alone is a change.
  WriteFile(Realtime("mavnowex.kdt"), marker);
  q.preOpenInterest = 901;
  ASSERT_EQ(UpdateBase(q), -3333);
  EXPECT_EQ(+Ex(1).preOpenInterest, 901u);
  EXPECT_EQ(Mavnowex(), wholeTable());

  // Categories from 3 on: the previous open interest alone changes nothing,
  // a price is stored without the line.
  LevelLog::Clear();
  WriteFile(Realtime("mavnowex.kdt"), marker);
  q = MakeQuote(2, 5000, 10);
  q.preOpenInterest = 77777;
  ASSERT_EQ(UpdateBase(q), -3333);
  EXPECT_EQ(Mavnowex(), marker);
  q.limitDown = 4444;
  ASSERT_EQ(UpdateBase(q), -3333);
  EXPECT_EQ(+Ex(2).limitDown, 4444);
  EXPECT_EQ(+Ex(2).preOpenInterest, 900u);
  EXPECT_FALSE(LevelLog::Contains("变更涨停"));
  EXPECT_EQ(Mavnowex(), wholeTable());
}

TEST_F(BaseDataTest, Queries) {
  std::vector<MarketRow> rows = PlainRows(2);
  rows[1].code = "IF2";
  rows[1].quote.openPrice = rows[1].quote.highPrice = 0;
  rows[1].quote.lowPrice = rows[1].quote.closePrice = 0;
  StartMarket(rows);

  const char code0[6] = {'I', 'F', '2', '7', '1', '0'};
  const char code1[6] = {'I', 'F', '2', 0, 0, 0};
  const char missing[6] = {'I', 'F', 0, 0, 0, 0};
  EXPECT_EQ(Base().Find(code0), 0);
  EXPECT_EQ(Base().Find(code1), 1);
  EXPECT_EQ(Base().Find(missing), -1);

  QuoteRecord out{};
  EXPECT_EQ(Base().GetRecord(nullptr, code0), -1);
  EXPECT_EQ(Base().GetRecord(&out, missing), -2);
  EXPECT_EQ(Base().GetRecord(&out, code1), 1);
  EXPECT_EQ(Bytes(out), Bytes(Record(1)));

  EXPECT_EQ(Base().GetPreClose(0), +Record(0).preClose);
  EXPECT_EQ(Base().GetPreClose(2), -1);
  EXPECT_EQ(Base().GetCode(0), "IF2710");
  EXPECT_EQ(Base().GetCode(1), "IF2");
  EXPECT_EQ(Base().GetCode(2), "");
  EXPECT_TRUE(Base().HasTraded(0));
  EXPECT_FALSE(Base().HasTraded(1));
  EXPECT_FALSE(Base().HasTraded(2));
  EXPECT_FALSE(Base().CopyRow(2, &out, nullptr));

  Base().Reset();
  EXPECT_EQ(Base().Count(), 0);
  EXPECT_EQ(Base().Find(code0), -1);
}

}  // namespace
