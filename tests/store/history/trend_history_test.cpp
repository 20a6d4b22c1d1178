// The one-minute and five-minute history with the real store, the scripted
// test driver and real files: labels and counts of both layouts, bars built
// from the trend table, the day check, the cutting of old days (also of a
// file with a torn last bar) and the trend table's close of day.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/history/history_market.h"

namespace {

constexpr int32_t kPrevClose0 = 35970;  // row 0's previous close in the snapshot

using TrendHistoryTest = HistoryFixture;

TEST_F(TrendHistoryTest, LabelsAndCountsOfBothLayouts) {
  OpenMarket("keep1mindays = 5\nkeep5mindays = 5", {0, kCommodityRow});
  ASSERT_EQ(Store().MarketTable().SlotCount(0), 271);
  ASSERT_EQ(Store().MarketTable().SlotCount(kCommodityRow), 241);
  Store().TrendData().WriteFiveMinuteHistory(Store().HistorySources());
  Store().TrendData().WriteMinuteHistory(Store().HistorySources());

  struct Label {
    std::size_t index;
    int32_t hhmm;
  };
  struct Case {
    std::string path;
    std::size_t count;
    std::vector<Label> labels;
  };
  const Case cases[] = {
      {FiveMinutePath("IF2701"),
       54,
       {{0, 920}, {1, 925}, {7, 955}, {8, 1000}, {26, 1130}, {27, 1305}, {53, 1515}}},
      {OneMinutePath("IF2701"),
       270,
       {{0, 916}, {43, 959}, {44, 1000}, {134, 1130}, {135, 1301}, {269, 1515}}},
      {FiveMinutePath("cu2701"), 48, {{0, 905}, {29, 1130}, {30, 1335}, {47, 1500}}},
      {OneMinutePath("cu2701"), 240, {{0, 901}, {149, 1130}, {150, 1331}, {239, 1500}}},
  };
  for (const Case& c : cases) {
    const std::vector<MinuteBar> bars = ReadBars(c.path);
    ASSERT_EQ(bars.size(), c.count) << c.path;
    EXPECT_EQ(std::filesystem::file_size(c.path), c.count * sizeof(MinuteBar)) << c.path;
    for (const Label& label : c.labels) {
      EXPECT_EQ(LabelOf(bars[label.index]), label.hhmm) << c.path << " bar " << label.index;
    }
    for (const MinuteBar& bar : bars) {
      ASSERT_EQ(BarDate(bar.time), LocalDateNow()) << c.path;
      ASSERT_EQ(+bar.reserved, 0u);
    }
  }
  // Rows that did not trade get no file.
  EXPECT_FALSE(std::filesystem::exists(FiveMinutePath("IF2702")));
  EXPECT_FALSE(std::filesystem::exists(OneMinutePath("IF2702")));
}

TEST_F(TrendHistoryTest, BarsFromTheTrendTable) {
  OpenMarket("keep1mindays = 5", {0, 1});
  // Row 0: nothing before the open; row 1 has a quote in slot 0.
  Trade(1, 91540, 35900, 2, 10.0f);
  Trade(0, 91605, 36010, 10, 50.0f);
  Trade(0, 91630, 36050, 12, 100.0f);  // running amount 100.0: 0 hundreds
  Trade(1, 91640, 36000, 4, 20.0f);
  Trade(0, 91810, 35990, 20, 250.0f);  // 2 hundreds (2.4999999)
  Trade(0, 91920, 36020, 25, 301.0f);  // 3 hundreds
  Store().TrendData().WriteFiveMinuteHistory(Store().HistorySources());
  Store().TrendData().WriteMinuteHistory(Store().HistorySources());

  struct Expected {
    std::size_t index;
    int32_t open, high, low, close, amount;
    uint32_t volume;
  };
  struct Case {
    std::string path;
    std::vector<Expected> bars;
  };
  const Case cases[] = {
      {OneMinutePath("IF2701"),
       {
           // Slot 0 empty: open and low from the previous close.
           {0, kPrevClose0, 36050, kPrevClose0, 36050, 0, 12},
           {1, 36050, 36050, 36050, 36050, 0, 0},  // a minute without quotes
           {2, 35990, 35990, 35990, 35990, 2, 8},
           {3, 36020, 36020, 36020, 36020, 1, 5},
           {4, 36020, 36020, 36020, 36020, 0, 0},
           {269, 36020, 36020, 36020, 36020, 0, 0},
       }},
      {FiveMinutePath("IF2701"),
       {
           // The empty slots 0 and 2 make open and low the previous close.
           {0, kPrevClose0, 36050, kPrevClose0, 36020, 3, 25},
           {1, 36020, 36020, 36020, 36020, 0, 0},
           {53, 36020, 36020, 36020, 36020, 0, 0},
       }},
      {OneMinutePath("IF2702"),
       {
           // Slot 0 merged into the first bar.
           {0, 35900, 36000, 35900, 36000, 0, 4},
           {1, 36000, 36000, 36000, 36000, 0, 0},
       }},
  };
  for (const Case& c : cases) {
    const std::vector<MinuteBar> bars = ReadBars(c.path);
    ASSERT_FALSE(bars.empty()) << c.path;
    for (const Expected& e : c.bars) {
      ASSERT_LT(e.index, bars.size());
      const MinuteBar bar = bars[e.index];
      const std::string where = c.path + " bar " + std::to_string(e.index);
      EXPECT_EQ(+bar.open, e.open) << where;
      EXPECT_EQ(+bar.high, e.high) << where;
      EXPECT_EQ(+bar.low, e.low) << where;
      EXPECT_EQ(+bar.close, e.close) << where;
      EXPECT_EQ(+bar.amount, e.amount) << where;
      EXPECT_EQ(+bar.volume, e.volume) << where;
    }
  }
  EXPECT_EQ(+ReadBars(OneMinutePath("IF2701"))[3].openInterest, 1025u);

  // Minutes without quotes now hold the running totals.
  TrendRecord trend{};
  ASSERT_TRUE(Store().TrendData().CopyTrend(0, 2, &trend, nullptr));
  EXPECT_EQ(+trend.volume, 12u);
  EXPECT_EQ(static_cast<float>(trend.amount), 100.0f);
  ASSERT_TRUE(Store().TrendData().CopyTrend(0, 270, &trend, nullptr));
  EXPECT_EQ(+trend.volume, 25u);
}

void WriteBoth() {
  EXPECT_EQ(TheDataIO().TrendData().WriteFiveMinuteHistory(TheDataIO().HistorySources()), 0);
  EXPECT_EQ(TheDataIO().TrendData().WriteMinuteHistory(TheDataIO().HistorySources()), 0);
}

TEST_F(TrendHistoryTest, ADayAlreadyInTheFileIsNotWrittenAgain) {
  OpenMarket("keep1mindays = 2\nkeep5mindays = 2", {0, 1});
  WriteBoth();
  // Row 1: its whole day, then a torn bar of a later crash.
  const std::string torn(17, '\x5a');
  std::vector<std::string> before;
  for (const std::string& path : {FiveMinutePath("IF2701"), OneMinutePath("IF2701"),
                                  FiveMinutePath("IF2702"), OneMinutePath("IF2702")}) {
    if (path.find("IF2702") != std::string::npos) WriteFile(path, ReadFile(path) + torn);
    before.push_back(ReadFile(path));
  }
  WriteBoth();
  EXPECT_EQ(ReadFile(FiveMinutePath("IF2701")), before[0]);
  EXPECT_EQ(ReadFile(OneMinutePath("IF2701")), before[1]);
  EXPECT_EQ(ReadFile(FiveMinutePath("IF2702")), before[2]);
  EXPECT_EQ(ReadFile(OneMinutePath("IF2702")), before[3]);
  EXPECT_EQ(ReadBars(FiveMinutePath("IF2701")).size(), 54u);
  EXPECT_EQ(ReadBars(OneMinutePath("IF2701")).size(), 270u);
}

// A close cut short leaves a file as the crash found it: today's bars partly
// written (maybe ending in a torn bar), or, in a file whose old days are cut,
// today's bars at the end and the move of the days kept to the front stopped
// anywhere (or done, but the file not yet cut after them). The next run of
// the writer turns each into the bytes of an uninterrupted close.
struct CrashCase {
  const char* name;
  bool oneMinute;
  std::string settings;
  int priorDays;
};

class InterruptedHistoryTest : public HistoryFixture,
                               public ::testing::WithParamInterface<CrashCase> {
 protected:
  void Write(bool oneMinute) {
    if (oneMinute) {
      EXPECT_EQ(Store().TrendData().WriteMinuteHistory(Store().HistorySources()), 0);
    } else {
      EXPECT_EQ(Store().TrendData().WriteFiveMinuteHistory(Store().HistorySources()), 0);
    }
  }
};

TEST_P(InterruptedHistoryTest, NextCloseWritesTheBytesOfAnUninterruptedOne) {
  const CrashCase& c = GetParam();
  OpenMarket(c.settings, {0});
  Trade(0, 91605, 36010, 10, 50.0f);
  Trade(0, 100130, 36050, 12, 900.0f);
  Trade(0, 140000, 35990, 20, 2500.0f);
  const std::size_t perDay = c.oneMinute ? 270 : 54;
  const std::size_t barBytes = sizeof(MinuteBar);
  const std::string path = c.oneMinute ? OneMinutePath("IF2701") : FiveMinutePath("IF2701");
  std::string prior;
  for (int day = 1; day <= c.priorDays; ++day) prior += BarBytes(PriorDay(day, perDay));
  WriteFile(path, prior);
  Write(c.oneMinute);
  const std::string expected = ReadFile(path);
  const std::string today = expected.substr(expected.size() - perDay * barBytes);
  ASSERT_EQ(BarDate(ReadBars(path).back().time), LocalDateNow());

  const std::size_t part = c.oneMinute ? 146 : 20;
  std::vector<std::pair<std::string, std::string>> states = {
      {"part of today", prior + today.substr(0, part * barBytes)},
      {"part of today, torn", prior + today.substr(0, part * barBytes + 23)},
      {"a torn first bar", prior + today.substr(0, 11)},
  };
  if (expected.size() < prior.size() + today.size()) {
    // The move of the days kept and today's bars to the front, stopped after
    // x bytes (at its end: the file not yet cut after them).
    const std::size_t moves[] = {barBytes * 7 + 13, 4096, expected.size() / 2 + 16,
                                 expected.size() - barBytes - 8, expected.size()};
    for (std::size_t x : moves) {
      x = std::min(x, expected.size());
      states.emplace_back("move stopped at " + std::to_string(x),
                          expected.substr(0, x) + prior.substr(std::min(x, prior.size())));
    }
  }
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(states[i].first);
    const bool moveToFinish = states[i].first.rfind("move", 0) == 0 && states[i].second != expected;
    WriteFile(path, states[i].second);
    ServiceCapture::Clear();
    Write(c.oneMinute);
    const std::string after = ReadFile(path);
    EXPECT_TRUE(after == expected) << after.size() << " bytes, " << expected.size() << " expected";
    if (i < 2) {
      EXPECT_TRUE(ServiceCapture::Contains("中今日的K线不完整[" + std::to_string(part) + "/" +
                                           std::to_string(perDay) + "]"));
    }
    EXPECT_EQ(ServiceCapture::Contains(path + "的整理曾被中断"),
              moveToFinish && expected.size() > perDay * barBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InterruptedHistoryTest,
    ::testing::Values(CrashCase{"OneMinuteUncut", true, "keep1mindays = 5", 2},
                      CrashCase{"OneMinuteCut", true, "keep1mindays = 2", 2},
                      CrashCase{"OneMinuteCutSeveralDays", true, "keep1mindays = 3", 6},
                      CrashCase{"FiveMinuteUncut", false, "keep5mindays = 5", 3},
                      CrashCase{"FiveMinuteCut", false, "keep5mindays = 3", 3},
                      CrashCase{"FiveMinuteCutToOneDay", false, "keep5mindays = 1", 2},
                      CrashCase{"FiveMinuteNeverCut", false, "keep5mindays = 0", 1}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// Bars dated after today (a clock that ran ahead) no longer block the day:
// they are logged and cut off, the good bars before them stay.
TEST_F(TrendHistoryTest, BarsDatedAfterTodayAreCutOffAndNeverBlockTheDay) {
  OpenMarket("keep1mindays = 5\nkeep5mindays = 5", {0});
  std::vector<MinuteBar> later = PriorDay(9, 3);
  for (MinuteBar& bar : later) bar.time = PackBarTime(20991231, 9, 20);
  const std::string good = BarBytes(PriorDay(1, 54));
  WriteFile(FiveMinutePath("IF2701"), good + BarBytes(later));
  WriteFile(OneMinutePath("IF2701"), BarBytes(later) + std::string(5, '\x01'));
  WriteBoth();

  const std::vector<MinuteBar> five = ReadBars(FiveMinutePath("IF2701"));
  ASSERT_EQ(five.size(), 2u * 54);
  EXPECT_EQ(ReadFile(FiveMinutePath("IF2701")).substr(0, good.size()), good);
  for (std::size_t i = 54; i < five.size(); ++i) ASSERT_EQ(BarDate(five[i].time), LocalDateNow());
  const std::vector<MinuteBar> one = ReadBars(OneMinutePath("IF2701"));
  ASSERT_EQ(one.size(), 270u);
  EXPECT_EQ(std::filesystem::file_size(OneMinutePath("IF2701")), 270u * sizeof(MinuteBar));
  EXPECT_EQ(BarDate(one.front().time), LocalDateNow());
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>5分钟文件" + FiveMinutePath("IF2701") +
                                       "末尾有3根K线的日期晚于今日[20991231>"));
  EXPECT_TRUE(
      ServiceCapture::Contains("<DataIO>1分钟文件" + OneMinutePath("IF2701") + "末尾有3根"));
}

// Cutting old days: prior days written before the writer runs, the days that
// must survive in front of today's bars.
struct CutCase {
  const char* name;
  bool oneMinute;
  std::string settings;
  int priorDays;
  std::size_t tornBytes;      // a torn bar after the prior days
  std::vector<int> keptDays;  // prior days left in front of today, in order
};

class HistoryCutTest : public HistoryFixture, public ::testing::WithParamInterface<CutCase> {};

TEST_P(HistoryCutTest, KeepsTheConfiguredDays) {
  const CutCase& c = GetParam();
  OpenMarket(c.settings, {0});
  const std::size_t perDay = c.oneMinute ? 270 : 54;
  const std::string path = c.oneMinute ? OneMinutePath("IF2701") : FiveMinutePath("IF2701");
  std::string prior;
  for (int day = 1; day <= c.priorDays; ++day) prior += BarBytes(PriorDay(day, perDay));
  WriteFile(path, prior + std::string(c.tornBytes, '\x33'));
  // A second name of the file as it was: a cut never rewrites it in place.
  const std::string before = path + ".before";
  std::filesystem::create_hard_link(path, before);

  if (c.oneMinute) {
    Store().TrendData().WriteMinuteHistory(Store().HistorySources());
  } else {
    Store().TrendData().WriteFiveMinuteHistory(Store().HistorySources());
  }

  const std::vector<MinuteBar> bars = ReadBars(path);
  const std::size_t expected = (c.keptDays.size() + 1) * perDay;
  ASSERT_EQ(std::filesystem::file_size(path), expected * sizeof(MinuteBar));
  for (std::size_t d = 0; d < c.keptDays.size(); ++d) {
    for (std::size_t i = 0; i < perDay; ++i) {
      const MinuteBar bar = bars[d * perDay + i];
      ASSERT_EQ(BarDate(bar.time), 20200100 + c.keptDays[d]) << "day " << d << " bar " << i;
      ASSERT_EQ(+bar.open, c.keptDays[d] * 1000 + static_cast<int32_t>(i));
    }
  }
  for (std::size_t i = c.keptDays.size() * perDay; i < bars.size(); ++i) {
    ASSERT_EQ(BarDate(bars[i].time), LocalDateNow()) << "bar " << i;
  }
  EXPECT_EQ(LabelOf(bars[c.keptDays.size() * perDay]), c.oneMinute ? 916 : 920);
  if (c.keptDays.size() < static_cast<std::size_t>(c.priorDays)) {
    EXPECT_EQ(ReadFile(before), prior + std::string(c.tornBytes, '\x33'));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
  std::filesystem::remove(before);
}

INSTANTIATE_TEST_SUITE_P(
    Days, HistoryCutTest,
    ::testing::Values(
        // Five days in, three kept: the last two (108 bars, 4320 bytes) move to the front.
        CutCase{"FiveMinuteKeep3", false, "keep5mindays = 3", 5, 0, {4, 5}},
        CutCase{"FiveMinuteKeep1", false, "keep5mindays = 1", 5, 0, {}},
        CutCase{"FiveMinuteNeverCut", false, "keep5mindays = 0", 3, 0, {1, 2, 3}},
        CutCase{"FiveMinuteNotYetFull", false, "keep5mindays = 3", 2, 0, {1, 2}},
        CutCase{"OneMinuteKeep2", true, "keep1mindays = 2", 2, 0, {2}},
        // A torn bar is overwritten by today's first bar, never kept or counted.
        CutCase{"FiveMinuteTornKeep3", false, "keep5mindays = 3", 5, 23, {4, 5}},
        CutCase{"FiveMinuteTornUncut", false, "keep5mindays = 4", 2, 39, {1, 2}},
        CutCase{"OneMinuteTornKeep2", true, "keep1mindays = 2", 3, 1, {3}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(TrendHistoryTest, CloseDayBacksUpTheTrendFileAndWritesTheHistory) {
  OpenMarket("keep5mindays = 2", {0});
  Trade(0, 91605, 36010, 10, 50.0f);
  Store().TrendData().Flush();
  const std::string backup = ConfigIO().GetDailyDataPath();
  ASSERT_EQ(Store().CloseDay(), 1);

  EXPECT_EQ(ReadFile(backup + "/mavhis.kdt"), ReadFile(Realtime("mavhisn.kdt")));
  EXPECT_EQ(ReadBars(FiveMinutePath("IF2701")).size(), 54u);
  EXPECT_FALSE(std::filesystem::exists(OneMinutePath("IF2701")));  // keep1mindays = 0
}

TEST_F(TrendHistoryTest, CloseDayKeepsAnEarlierBackupCopy) {
  OpenMarket("keep1mindays = 1", {0});
  const std::string backup = ConfigIO().GetDailyDataPath();
  // A whole copy: of the trend file's size.
  const std::string earlier(ReadFile(Realtime("mavhisn.kdt")).size(), 'E');
  WriteFile(backup + "/mavhis.kdt", earlier);
  Store().TrendData().CloseDay(backup, Store().HistorySources());

  EXPECT_EQ(ReadFile(backup + "/mavhis.kdt"), earlier);
  EXPECT_EQ(ReadBars(FiveMinutePath("IF2701")).size(), 54u);
  EXPECT_EQ(ReadBars(OneMinutePath("IF2701")).size(), 270u);
}

}  // namespace
