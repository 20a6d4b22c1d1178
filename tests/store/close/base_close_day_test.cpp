// The quote table's close of day: backup copies, day-line bars, the CDP file
// and the name table.
#include <filesystem>

#include "close_market.h"

namespace {

std::string FieldText(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

TEST_F(CloseFixture, FirstCloseWritesOneBarAndACdpRecordFromIt) {
  OpenDay();
  Apply(RowZeroClose());
  const std::string backup = BackupDir();
  Base().CloseDay(backup);
  const int32_t today = LocalDateNow();

  // Row 0: one bar from its final record; row 1 never traded: no file.
  const std::vector<DayBar> bars = ReadBars(DayFile("IF2701"));
  ASSERT_EQ(ReadFile(DayFile("IF2701")).size(), 40u);
  const DayBar bar = bars[0];
  EXPECT_EQ(+bar.date, today);
  EXPECT_EQ(+bar.openPrice, 990);
  EXPECT_EQ(+bar.highPrice, 1010);
  EXPECT_EQ(+bar.lowPrice, 980);
  EXPECT_EQ(+bar.closePrice, 1000);
  EXPECT_EQ(+bar.amountThousands, 12345);
  EXPECT_EQ(+bar.volume, 500u);
  EXPECT_EQ(+bar.settlePrice, 1001);
  EXPECT_EQ(+bar.openInterest, 777u);
  EXPECT_EQ(+bar.reserved, 0u);
  EXPECT_FALSE(std::filesystem::exists(DayFile("IF2702")));
  EXPECT_EQ(ReadBars(DayFile("IF2703")).size(), 1u);

  // CDP: the header, then rows 0 and 2 (row 1 has no day line).
  const CdpFile cdp = ReadCdp();
  ASSERT_EQ(cdp.size, 8u + 2 * 147);
  EXPECT_EQ(+cdp.header.date, today);
  EXPECT_EQ(+cdp.header.reserved, 0);
  const CdpRecord r = cdp.records[0];
  EXPECT_EQ(std::string(r.code, 6), "IF2701");
  EXPECT_EQ(std::string(cdp.records[1].code, 6), "IF2703");
  // One bar stands for all six days: M = U = 0, T = the close, direction 0.
  EXPECT_EQ(+r.direction, 0);
  EXPECT_EQ(+r.trendBalance, 1000);
  // P = (1010 + 980 + 1000) / 3 = 996; R = max(20, 10, -20) = 20.
  EXPECT_EQ(+r.highHigh, 1042);
  EXPECT_EQ(+r.high, 1012);
  EXPECT_EQ(+r.pivot, 996);
  EXPECT_EQ(+r.low, 982);
  EXPECT_EQ(+r.lowLow, 952);
  EXPECT_EQ(+r.rangeLow, 976);
  EXPECT_EQ(+r.rangeHigh2, 1012);
  EXPECT_EQ(+r.rangeHigh, 1016);
  EXPECT_EQ(+r.rangeLow2, 982);
  const uint32_t volumes[5] = {500, 0, 0, 0, 0};
  const int32_t opens[5] = {990, 0, 0, 0, 0};
  const int32_t highs[5] = {1010, 0, 0, 0, 0};
  const int32_t lows[5] = {980, 0, 0, 0, 0};
  const int32_t closes[5] = {1000, 0, 0, 0, 0};
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(+r.volumes[j], volumes[j]) << j;
    EXPECT_EQ(+r.opens[j], opens[j]) << j;
    EXPECT_EQ(+r.highs[j], highs[j]) << j;
    EXPECT_EQ(+r.lows[j], lows[j]) << j;
    EXPECT_EQ(+r.closes[j], closes[j]) << j;
  }

  // Name table: every row, flag 1.
  const std::string names = ReadFile(ConfigIO().GetNametblPath());
  ASSERT_EQ(names.size(), 3u * 16);
  for (int row = 0; row < kCloseRows; ++row) {
    NameTableRecord entry{};
    std::memcpy(&entry, names.data() + 16 * row, sizeof entry);
    EXPECT_EQ(+entry.category, 1);
    EXPECT_EQ(std::string(entry.code, 6), "IF270" + std::to_string(row + 1));
    EXPECT_EQ(FieldText(entry.name, 8), "IF" + std::to_string(row));
    EXPECT_EQ(+entry.flag, 1);
  }

  // Backup copies of both quote files.
  EXPECT_EQ(ReadFile(backup + "/mavnow.kdt"), ReadFile(Realtime("mavnow.kdt")));
  EXPECT_EQ(ReadFile(backup + "/mavnowex.kdt"), ReadFile(Realtime("mavnowex.kdt")));
  EXPECT_EQ(ReadFile(backup + "/mavnow.kdt").size(), 3u * 128);
}

TEST_F(CloseFixture, SecondCloseAppendsNoBarButRewritesCdpAndNameTable) {
  OpenDay();
  Apply(RowZeroClose());
  const std::string backup = BackupDir();
  Base().CloseDay(backup);
  const std::string firstNames = ReadFile(ConfigIO().GetNametblPath());

  // Later the high moves; both history files and the backups get clobbered.
  DecodedQuote q = RowZeroClose(600);
  q.highPrice = 1300;
  Apply(q);
  WriteFile(ConfigIO().GetCdpPath(), std::string(2000, 'x'));
  WriteFile(ConfigIO().GetNametblPath(), std::string(2000, 'x'));
  // Copies of the right size are kept (a shorter one would be replaced).
  const std::string mavnowFirst(ReadFile(backup + "/mavnow.kdt").size(), 'F');
  const std::string mavnowexFirst(ReadFile(backup + "/mavnowex.kdt").size(), 'F');
  WriteFile(backup + "/mavnow.kdt", mavnowFirst);
  WriteFile(backup + "/mavnowex.kdt", mavnowexFirst);
  Base().CloseDay(backup);

  const std::vector<DayBar> bars = ReadBars(DayFile("IF2701"));
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(+bars[0].highPrice, 1010);
  const CdpFile cdp = ReadCdp();
  ASSERT_EQ(cdp.size, 8u + 2 * 147);
  // P = (1300 + 980 + 1000) / 3 = 1093: computed from the table's new high.
  EXPECT_EQ(+cdp.records[0].pivot, 1093);
  EXPECT_EQ(ReadFile(ConfigIO().GetNametblPath()), firstNames);
  EXPECT_EQ(ReadFile(backup + "/mavnow.kdt"), mavnowFirst);
  EXPECT_EQ(ReadFile(backup + "/mavnowex.kdt"), mavnowexFirst);
}

// A bar dated today means the day is written; bars dated after today
// (compared unsigned) are damage: logged and cut off, and they never block
// today's bar. The bars before them are kept.
TEST_F(CloseFixture, OnlyABarDatedTodayBlocksTheAppendAndLaterBarsAreCutOff) {
  OpenDay();
  Apply(RowZeroClose());
  const int32_t today = LocalDateNow();
  struct Case {
    std::vector<int32_t> before;  // dates in the file
    std::vector<int32_t> after;   // dates after the close
    bool damage;                  // a line about bars dated after today
  };
  const Case cases[] = {
      {{20200102}, {20200102, today}, false},
      {{today}, {today}, false},
      {{20991231}, {today}, true},
      {{-1}, {today}, true},
      {{20200102, 20991231, 20991231}, {20200102, today}, true},
      {{20200102, today, 20991231}, {20200102, today}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before));
    ServiceCapture::Clear();
    std::vector<DayBar> bars;
    for (int32_t date : c.before) bars.push_back(MakeBar(date, 900));
    WriteBars("IF2701", bars);
    EXPECT_EQ(Base().CloseDay(BackupDir()), 0);
    const std::vector<DayBar> after = ReadBars(DayFile("IF2701"));
    EXPECT_EQ(ReadFile(DayFile("IF2701")).size(), c.after.size() * sizeof(DayBar));
    ASSERT_EQ(after.size(), c.after.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(+after[i].date, c.after[i]) << i;
    EXPECT_EQ(ServiceCapture::Contains("<DataIO>日线文件" + DayFile("IF2701") + "末尾有"),
              c.damage);
  }
}

// ComputeCdp from the last six whole bars (an older seventh is ignored) or
// from fewer, the oldest one repeated; Ct = 1000, H = 1010, L = 980.
TEST_F(CloseFixture, CdpTrendBalanceDirectionAndFiveDayArrays) {
  OpenDay();
  Apply(RowZeroClose());
  struct Case {
    const char* name;
    std::vector<int32_t> closes;  // oldest first
    uint8_t direction;
    int32_t balance;
    int32_t range;
  };
  const Case cases[] = {
      // M = 70 > C3 - C1 = 30: rising, T = C4 + min(U 60, M) = 1050; Ct below T.
      {"rising, close below T", {555555, 900, 910, 920, 940, 990, 1000}, 0, 1050, 20},
      // M = -20, no rise: T = C4 + max(U -20, M) = 940; Ct above T.
      {"falling, close above T", {1000, 990, 980, 970, 960, 950}, 1, 940, 50},
      // Rising (M 20 > 10), T = 980 + min(25, 20) = 1000 = Ct: direction kept.
      {"close equal to T", {900, 960, 960, 970, 980, 995}, 1, 1000, 30},
      // T = -10000 is above Ct compared unsigned.
      {"T compared unsigned", {0, 0, 0, 0, -5000, -5000}, 0, -10000, 6010},
      // M = 10 > C3 - C1 = -10 signed (not > C2 - C0 = 10): rising, T = 1000 + min(5, 10).
      {"M against C3 - C1 signed", {980, 1000, 990, 990, 1000, 995}, 0, 1005, 20},
      // M = 10 > C2 - C0 = -10 signed (not > C3 - C1 = 10).
      {"M against C2 - C0 signed", {1000, 980, 990, 990, 1000, 995}, 0, 1005, 20},
      // Two bars: D = 980 ×5, 990; T = 980 + max(10, 0) = 990 < Ct; R = H - C4.
      {"two bars", {980, 990}, 1, 990, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DayBar> bars;
    for (std::size_t i = 0; i < c.closes.size(); ++i) {
      bars.push_back(MakeBar(20200101 + static_cast<int32_t>(i), c.closes[i], 100 + i));
    }
    WriteBars("IF2701", bars);
    CdpRecord out;
    std::memset(&out, 0xAA, sizeof out);  // a buffer reused from an earlier row
    ASSERT_EQ(Base().ComputeCdp(0, "IF2701", &out), 1);
    EXPECT_EQ(+out.direction, c.direction);
    EXPECT_EQ(+out.trendBalance, c.balance);
    EXPECT_EQ(+out.pivot, 996);
    EXPECT_EQ(+out.rangeHigh, 996 + c.range);
    EXPECT_EQ(+out.rangeLow, 996 - c.range);
    const std::size_t n = bars.size();
    for (std::size_t j = 0; j < 5; ++j) {
      SCOPED_TRACE(j);
      if (j < n && j < 6) {
        const DayBar& day = bars[n - 1 - j];
        EXPECT_EQ(+out.closes[j], +day.closePrice);
        EXPECT_EQ(+out.opens[j], +day.openPrice);
        EXPECT_EQ(+out.highs[j], +day.highPrice);
        EXPECT_EQ(+out.lows[j], +day.lowPrice);
        EXPECT_EQ(+out.volumes[j], +day.volume);
      } else {
        EXPECT_EQ(+out.closes[j], 0);
        EXPECT_EQ(+out.opens[j], 0);
        EXPECT_EQ(+out.highs[j], 0);
        EXPECT_EQ(+out.lows[j], 0);
        EXPECT_EQ(+out.volumes[j], 0u);
      }
    }
  }
}

// P is the sum of H, L and Ct divided as an unsigned word.
TEST_F(CloseFixture, CdpPivotIsUnsigned) {
  OpenDay();
  DecodedQuote q = MakeQuote(2, 0, 50);
  q.highPrice = 10;
  q.lowPrice = -40;
  Apply(q);
  WriteBars("IF2703", {MakeBar(20200101, 0)});
  CdpRecord out{};
  ASSERT_EQ(Base().ComputeCdp(2, "IF2703", &out), 1);
  EXPECT_EQ(+out.pivot, static_cast<int32_t>(0xFFFFFFE2u / 3));
}

TEST_F(CloseFixture, CdpWithoutWholeBars) {
  OpenDay();
  CdpRecord out{};
  EXPECT_EQ(Base().ComputeCdp(0, "IF2701", &out), -1);  // no file
  WriteFile(DayFile("IF2701"), std::string(25, 'x'));
  EXPECT_EQ(Base().ComputeCdp(0, "IF2701", &out), -2);  // a torn bar only
  EXPECT_EQ(Base().ComputeCdp(kCloseRows, "IF2701", &out), -3);
}

// A day-line file cut inside a bar: the torn bytes are never read as a bar,
// and today's bar goes over them, so the file stays whole bars.
TEST_F(CloseFixture, TornDayLineFile) {
  OpenDay();
  Apply(RowZeroClose());
  const std::string torn(17, '\x7f');
  const int32_t today = LocalDateNow();
  struct Case {
    const char* name;
    std::vector<DayBar> bars;
    std::string tail;
    std::vector<int32_t> datesAfter;  // whole bars after the close
    std::size_t sizeAfter;
  };
  const Case cases[] = {
      {"torn after yesterday",
       {MakeBar(20200101, 900), MakeBar(20200102, 950)},
       torn,
       {20200101, 20200102, today},
       120},
      {"torn after today's bar", {MakeBar(today, 990)}, torn, {today}, 57},
      {"only a torn bar", {}, std::string(25, '\x7f'), {today}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceCapture::Clear();
    WriteBars("IF2701", c.bars, c.tail);
    Base().CloseDay(BackupDir());
    EXPECT_TRUE(ServiceCapture::Contains("<DataIO>日线文件" + DayFile("IF2701") + "长度错误"));
    EXPECT_EQ(ReadFile(DayFile("IF2701")).size(), c.sizeAfter);
    const std::vector<DayBar> bars = ReadBars(DayFile("IF2701"));
    ASSERT_EQ(bars.size(), c.datesAfter.size());
    for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(+bars[i].date, c.datesAfter[i]) << i;
    // The CDP record's latest day is the last whole bar, never the torn bytes.
    const CdpFile cdp = ReadCdp();
    ASSERT_FALSE(cdp.records.empty());
    EXPECT_EQ(+cdp.records[0].closes[0], +bars.back().closePrice);
    EXPECT_EQ(+cdp.records[0].volumes[0], +bars.back().volume);
    const int32_t previous = bars.size() > 1 ? bars[bars.size() - 2].closePrice : 0;
    EXPECT_EQ(+cdp.records[0].closes[1], previous);
  }
}

// Files that cannot be created are logged and skipped; the rest goes on.
TEST_F(CloseFixture, UnwritableFilesAreLoggedAndSkipped) {
  OpenDay();
  Apply(RowZeroClose());
  std::filesystem::create_directories(DayFile("IF2701"));
  std::filesystem::create_directories(ConfigIO().GetCdpPath());
  std::filesystem::create_directories(ConfigIO().GetNametblPath());
  Base().CloseDay(BackupDir());
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>创建日线文件" + DayFile("IF2701") + "发生错误["));
  EXPECT_TRUE(
      ServiceCapture::Contains("<DataIO>创建CDP文件" + ConfigIO().GetCdpPath() + "发生错误["));
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>创建名称代码表文件" + ConfigIO().GetNametblPath() +
                                       "发生错误["));
  EXPECT_EQ(ReadBars(DayFile("IF2703")).size(), 1u);
}

}  // namespace
