// The index market as the unit pulls it: market information, name table,
// snapshot, the pulled-frame contract, driver info, status and console.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace {

const char kHuShen[] = "\xbb\xa6\xc9\xee";  // 沪深 in GBK

// The suite runs on the driver's local clock stopped a second before
// midnight, so that what a test expects and what the driver reads are the
// same day at any hour.
std::time_t StoppedClock() {
  // Sets today's local date to 23:59:59 and turns it back into a time value. Rereading the clock
  // yields the same second for as long as the day lasts, so SetUp and Today agree without sharing
  // a variable.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  // The daylight-saving flag copied from localtime_r belongs to the present hour. -1 makes mktime
  // work it out again for 23:59:59; on a changeover day a stale flag could move the result by an
  // hour, even into the next day.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Packs the stopped clock's day as yyyymmdd: 15 January 2027 has tm_year 127, tm_mon 0 and tm_mday
// 15, giving 20270000 + 100 + 15 = 20270115. The driver reports marketDate in the same form.
int32_t Today() {
  std::time_t now = StoppedClock();
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// The recorder is one shared object and the environment belongs to the whole process, so both are
// set up anew for each test. The variable is in place before a test body loads the library, and
// TearDown removes it so that later suites do not inherit the stopped clock.
class SimIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Get().Reset();
    setenv("ZARNISIM_LOCAL_CLOCK", std::to_string(StoppedClock()).c_str(), 1);
  }
  void TearDown() override { unsetenv("ZARNISIM_LOCAL_CLOCK"); }
};

TEST_F(SimIndexTest, NoDataBeforeBeginWork) {
  SimIniFile ini("[Sim]\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  MarketInfo info{};
  CategoryInfo cats[16]{};
  // Loading the library alone yields no market: without Begin the call returns the no-data code
  // instead of the category count, and the frame count is 0 rather than an error value.
  EXPECT_EQ(lib.getMarketInfo(&info, cats, 16), kDriverNoDataYet);
  EXPECT_EQ(lib.getDataFrameCount(10, 17, 0, 0), 0);
  DriverStatusRecord status{};
  lib.getDrvStatus(&status);
  EXPECT_EQ(status.running, 0);
}

TEST_F(SimIndexTest, MarketInfoOfTodayWithDefaults) {
  SimIniFile ini("; nothing set: every default\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  MarketInfo info{};
  CategoryInfo cats[16]{};
  // On success the return value is the number of categories filled in, here 3, and categoryCount
  // in the record repeats it.
  ASSERT_EQ(lib.getMarketInfo(&info, cats, 16), 3);
  // Unary plus yields a temporary value. The gtest macros take their arguments by reference, which
  // cannot bind directly to a member of a packed record; for small integer fields the plus also
  // makes failures print as numbers.
  EXPECT_EQ(+info.categoryCount, 3);
  EXPECT_EQ(+info.instrumentCount, 16);
  EXPECT_EQ(+info.marketDate, Today());
  // A lower bound only, because the market clock may already have moved on from 09:14:00 by the
  // time of this call.
  EXPECT_GE(+info.marketTime, 91400);
  EXPECT_EQ(+info.timeZone, 8);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(+cats[k].priceMagnification, 10) << k;
  EXPECT_EQ(std::memcmp(cats[1].name, kHuShen, 4), 0);
  // The array started zeroed, so a nonzero value here would mean that the driver wrote past its
  // three categories although the caller offered room for 16.
  for (int k = 3; k < 16; ++k) EXPECT_EQ(+cats[k].priceMagnification, 0) << "untouched " << k;
  EXPECT_TRUE(Recorder::Get().HasLog("settings in force: Market=index Seed=1 StartTime=091400"));
}

// Contract months: current, next, and the next two quarter months after
// next; the current month moves on after its third Friday (expiry).
struct MonthCase {
  // The market date as yyyymmdd, written into the settings file as it is.
  int32_t date;
  std::vector<std::string> months;  // yymm of rows 0-3
};

// The 16 rows are four products with four contract months each: row / 4 picks the product, row % 4
// the month. On 20270116, a day after the third Friday, the months are 2702, 2703, 2706 and 2709,
// so row 1 has code "300003" and row 5 has "IH2703".
TEST_F(SimIndexTest, NameTableCodesFollowTheContractMonths) {
  const MonthCase cases[] = {
      {20270115, {"2701", "2702", "2703", "2706"}},  // the expiry day itself
      {20270116, {"2702", "2703", "2706", "2709"}}, {20270219, {"2702", "2703", "2706", "2709"}},
      {20270228, {"2703", "2704", "2706", "2709"}}, {20270301, {"2703", "2704", "2706", "2709"}},
      {20270520, {"2705", "2706", "2709", "2712"}}, {20271120, {"2712", "2801", "2803", "2806"}},
      {20271215, {"2712", "2801", "2803", "2806"}}, {20271220, {"2801", "2802", "2803", "2806"}},
  };
  SimIniFile ini("[Sim]\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  for (const MonthCase& c : cases) {
    SCOPED_TRACE(c.date);
    // One loaded library serves all the cases. The settings are rewritten while the driver is
    // stopped, and the next Begin has to pick up the new date; the endWork at the bottom of the
    // loop keeps that order.
    ini.Rewrite("[Sim]\nMarketDate=" + std::to_string(c.date) + "\n");
    ASSERT_EQ(lib.Begin(), 1);
    MarketInfo info{};
    CategoryInfo cats[16]{};
    ASSERT_EQ(lib.getMarketInfo(&info, cats, 16), 3);
    EXPECT_EQ(+info.marketDate, c.date);
    std::vector<NameCodeEntry> table = lib.NameTable();
    ASSERT_EQ(table.size(), 16u);
    const char* products[] = {"IH", "IC", "IM"};
    for (int row = 0; row < 16; ++row) {
      const NameCodeEntry& e = table[row];
      const std::string& yymm = c.months[row % 4];
      if (row < 4) {
        EXPECT_EQ(e.category, 1) << row;
        // Only the month digits enter these codes, so "2712" and "2812" would both give "300012";
        // the year shows in the name alone.
        EXPECT_EQ(Code(e), "3000" + yymm.substr(2)) << row;
        EXPECT_EQ(Name(e), std::string(kHuShen) + yymm) << row;
      } else {
        EXPECT_EQ(e.category, 2) << row;
        EXPECT_EQ(Code(e), products[row / 4 - 1] + yymm) << row;
        // Only the length is checked for these rows: 8 bytes, the same as two GBK characters of
        // two bytes each plus four digits in category 1.
        EXPECT_EQ(Name(e).size(), 8u) << row;
      }
    }
    EXPECT_EQ(lib.endWork(), 1);
  }
}

TEST_F(SimIndexTest, SnapshotHoldsOneRecordPerRowInRowOrder) {
  // 08:00 lies before the opening, which keeps every row in its untraded state however long the
  // test takes to pull the snapshot.
  SimIniFile ini("[Sim]\nMarketDate=20270115\nStartTime=080000\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  std::vector<DecodedQuote> quotes = DecodeAll(lib.Pull(kFrameKindSnapshot));
  ASSERT_EQ(quotes.size(), 16u);
  for (uint16_t row = 0; row < 16; ++row) {
    const DecodedQuote& q = quotes[row];
    EXPECT_EQ(+q.row, row);
    // Before the open nothing has traded yet.
    EXPECT_EQ(+q.lastPrice, 0);
    EXPECT_EQ(+q.volume, 0.0);
    EXPECT_GT(+q.preSettle, 0);
    // Prices are in tenths of a point and the tick is 0.2 points, so a valid price is an even
    // number.
    EXPECT_EQ(+q.preSettle % 2, 0);
    EXPECT_EQ(+q.limitUp % 2, 0);
    EXPECT_EQ(+q.limitDown % 2, 0);
    EXPECT_LT(+q.limitDown, +q.preSettle);
    EXPECT_GT(+q.limitUp, +q.preSettle);
    // About ±10 % of the previous settlement.
    EXPECT_NEAR(+q.limitUp, +q.preSettle * 1.1, 2.0);
    // The tolerance of 2.0 is one tick, the room that rounding a limit to an even number needs:
    // 34568 * 0.9 is 31111.2, and both 31110 and 31112 would pass.
    EXPECT_NEAR(+q.limitDown, +q.preSettle * 0.9, 2.0);
    EXPECT_GT(+q.preOpenInterest, 0.0);
  }
}

TEST_F(SimIndexTest, PulledFramesRespectTheCallersBuffer) {
  SimIniFile ini("[Sim]\nMarketDate=20270115\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  ASSERT_EQ(lib.getDataFrameCount(10, 17, 0, 0), 1);
  // The 0xAA filling serves as a marker: a byte that still holds it was not written by the driver.
  std::vector<uint8_t> buffer(8000, 0xAA);
  // Name table: 2 + 16 * 15 bytes; one byte short is refused and untouched.
  EXPECT_EQ(lib.getDataFrame(10, 17, 0, 0, 0, buffer.data(), 241), -1);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(lib.getDataFrame(10, 17, 0, 0, 0, buffer.data(), 242), 242);
  // A frame of 242 bytes fills indexes 0 to 241, so index 242 is the first byte that must stay as
  // it was.
  EXPECT_EQ(buffer[242], 0xAA);
  EXPECT_EQ(lib.getDataFrame(10, 17, 0, 0, 1, buffer.data(), 8000), -1);  // bad index
  EXPECT_EQ(lib.getDataFrame(10, 16, 0, 0, 0, buffer.data(), 8000), -1);  // unknown kind
  EXPECT_EQ(lib.getDataFrame(11, 17, 0, 0, 0, buffer.data(), 8000), -1);  // unknown class
  EXPECT_EQ(lib.getDataFrame(10, 17, 0, 0, 0, nullptr, 8000), -1);
  EXPECT_EQ(lib.getDataFrameCount(11, 18, 0, 0), 0);
  EXPECT_EQ(lib.getDataFrameCount(10, 19, 0, 0), 0);

  ASSERT_EQ(lib.getDataFrameCount(10, 18, 0, 0), 1);
  // The snapshot's length is taken from a first successful call, then the same request is repeated
  // with one byte less to show that this kind obeys the buffer size too.
  int32_t length = lib.getDataFrame(10, 18, 0, 0, 0, buffer.data(), 8000);
  ASSERT_GT(length, 0);
  EXPECT_EQ(lib.getDataFrame(10, 18, 0, 0, 0, buffer.data(), static_cast<uint32_t>(length - 1)),
            -1);
}

TEST_F(SimIndexTest, DriverInfoStatusAndVersion) {
  SimIniFile ini("[Sim]\nSpeed=30\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  // The version carries 100 in the upper 16 bits and 1 in the lower 16, which makes 6553601.
  EXPECT_EQ(lib.getDllVersion(), (100u << 16) | 1u);
  ASSERT_EQ(lib.Begin(), 1);
  lib.putDrvUnitCode(7);
  DriverInfo info{};
  lib.getDrvinfo(&info);
  EXPECT_STREQ(info.name, "ZarniSim\xe8\x82\xa1\xe6\x8c\x87");  // ZarniSim股指, UTF-8
  EXPECT_GT(std::strlen(+info.description), 0u);
  DriverStatusRecord status{};
  lib.getDrvStatus(&status);
  EXPECT_EQ(status.running, 1);
  uint32_t speed;
  // memcpy reads the four bytes at offset 24 whatever their alignment, which a cast pointer would
  // not allow. The value must equal the Speed from the settings.
  std::memcpy(&speed, status.driverDefined + 24, 4);
  EXPECT_EQ(speed, 30u);
  EXPECT_EQ(lib.endWork(), 1);
  // The same record is passed again, so running can only become 0 if the stopped driver still
  // answers and overwrites the earlier 1.
  lib.getDrvStatus(&status);
  EXPECT_EQ(status.running, 0);
  EXPECT_TRUE(Recorder::Get().HasLog("stopped"));
}

TEST_F(SimIndexTest, StatusCommandPrintsToTheAskingConsole) {
  SimIniFile ini("[Sim]\nSpeed=60\nSeed=9\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  ICommandHandler* handler = nullptr;
  lib.getDrvControlClass(&handler);
  ASSERT_NE(handler, nullptr);
  // The handler takes words as char*, which a string literal cannot supply in C++, hence the local
  // arrays.
  char status[] = "status";
  char* words[] = {status};
  EXPECT_EQ(handler->OnCommand(5, words, 1), 1);
  auto printed = Recorder::Get().Printed();
  ASSERT_GE(printed.size(), 4u);
  // The lines are joined before searching, so the checks hold however the text is divided among
  // them; only the console number is checked line by line.
  std::string all;
  for (const auto& [console, text] : printed) {
    EXPECT_EQ(console, 5);
    all += text + "\n";
  }
  EXPECT_NE(all.find("market clock"), std::string::npos) << all;
  EXPECT_NE(all.find("speed 60x"), std::string::npos) << all;
  EXPECT_NE(all.find("seed 9"), std::string::npos) << all;
  EXPECT_NE(all.find("updates in"), std::string::npos) << all;
  char bogus[] = "bogus";
  char* other[] = {bogus};
  // An unknown word and an empty command are both answered with -1, against 1 for a command that
  // was carried out.
  EXPECT_EQ(handler->OnCommand(5, other, 1), -1);
  EXPECT_EQ(handler->OnCommand(5, nullptr, 0), -1);
}

TEST_F(SimIndexTest, BadSettingsAreLoggedAndReplaced) {
  // Each value is wrong in its own way: an unknown word, a number above the range, hour 25 with
  // minute 61, text for an integer, and month 13 with day 45. Begin must still succeed. Speed is
  // cut to the nearest bound, 600, while market, start time and date fall back to their defaults.
  SimIniFile ini(
      "[Sim]\nMarket=options\nSpeed=9999\nStartTime=256100\nMonths=x\nMarketDate=20271345\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  Recorder& r = Recorder::Get();
  EXPECT_TRUE(r.HasLog("2 <ZarniSim>setting Market=options"));
  EXPECT_TRUE(r.HasLog("setting Speed=9999 is outside 1..600, 600 used"));
  EXPECT_TRUE(r.HasLog("setting StartTime=256100"));
  EXPECT_TRUE(r.HasLog("setting Months=x is not an integer"));
  EXPECT_TRUE(r.HasLog("setting MarketDate=20271345"));
  EXPECT_TRUE(r.HasLog("Market=index Seed=1 StartTime=091400 Speed=600"));
  MarketInfo info{};
  CategoryInfo cats[16]{};
  EXPECT_EQ(lib.getMarketInfo(&info, cats, 16), 3);
  EXPECT_EQ(+info.marketDate, Today());
}

TEST_F(SimIndexTest, StartTimeNowFollowsTheLocalClock) {
  SimIniFile ini("[Sim]\nStartTime=now\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  MarketInfo info{};
  CategoryInfo cats[16]{};
  ASSERT_EQ(lib.getMarketInfo(&info, cats, 16), 3);
  // Started at the local 23:59:59; the market clock stops there.
  EXPECT_EQ(+info.marketTime, 235959);
  EXPECT_EQ(+info.marketDate, Today());
  EXPECT_TRUE(Recorder::Get().HasLog("StartTime=now"));
}

TEST_F(SimIndexTest, MissingSettingsFileMeansDefaults) {
  TempDir dir;
  // This test makes no SimIniFile and points the driver at a path where no file exists. setenv
  // copies the string, so the temporary path may end with the statement.
  setenv("ZARNISIM_INI", (dir / "absent.ini").c_str(), 1);
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  EXPECT_TRUE(Recorder::Get().HasLog("not found, defaults used"));
  // Falling back to defaults must not leave a settings file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.ini"));
  unsetenv("ZARNISIM_INI");
}

}  // namespace
