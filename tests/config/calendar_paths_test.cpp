// The trading calendar and the data file paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "SrvUnit/config/config_io.h"
#include "foundation/date_time.h"
#include "foundation/system_info.h"
#include "support/temp_dir.h"

namespace {

// Fixture in which the temporary directory is the data root: zarnidcd.ini in <tmp>/app names it as
// KovoPath, so the holiday file is read from <tmp>/system/cfg. A test without that file has an
// empty calendar.
class CalendarTest : public ::testing::Test {
 protected:
  // The old directory is saved before anything changes, and app has to exist before it can become
  // the current directory.
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::current_path(dir_ / "app");
    MSystemInfo::SetProgramDirectory(dir_ / "app/");
    WriteFile(dir_ / "app/zarnidcd.ini", "[KovoConfig]\nKovoPath = " + dir_.Path() + "\n");
  }
  // The current directory belongs to the whole process, so it is put back before the next test and
  // before dir_ is destroyed.
  void TearDown() override { std::filesystem::current_path(oldCwd_); }

  // Takes effect at the next LoadSettings or LoadHolidays; dates already loaded stay as they are.
  void Holidays(const std::string& text) { WriteFile(dir_ / "system/cfg/Holiday.ini", text); }

  TempDir dir_;
  std::filesystem::path oldCwd_;
};

TEST_F(CalendarTest, WeekendsAndTestMode) {
  MConfigIO config;
  config.LoadSettings();
  EXPECT_TRUE(config.IsHoliday(20101002));   // Saturday
  EXPECT_TRUE(config.IsHoliday(20101003));   // Sunday
  EXPECT_FALSE(config.IsHoliday(20101004));  // Monday
  // Test mode overrides the weekend too: the same Saturday that was a holiday above is now a
  // trading day, with no reload.
  config.SetTestMode(1);
  EXPECT_FALSE(config.IsHoliday(20101002));
}

TEST_F(CalendarTest, HolidayFileRules) {
  Holidays(
      "[Zarni.2010]\n10 = 1,4,5,6,7\n1 = 1\n05 = 3,4,\n"
      "[Old Zarni.2010]\n06 = 14\n"
      "[Zarni.]\n01 = 4\n"
      "[Other]\n01 = 5\n");
  MConfigIO config;
  config.LoadSettings();
  EXPECT_TRUE(config.IsHoliday(20101001));
  EXPECT_TRUE(config.IsHoliday(20101007));
  EXPECT_FALSE(config.IsHoliday(20101008));
  // The sum is 20100104, a Monday that [Zarni.] lists under 01: a section without a year adds
  // nothing to 2010.
  EXPECT_FALSE(config.IsHoliday(20100101 + 3));  // one-digit month key "1" is not found
  EXPECT_TRUE(config.IsHoliday(20100503));       // trailing comma
  EXPECT_TRUE(config.IsHoliday(20100504));
  EXPECT_TRUE(config.IsHoliday(20100614));  // a second section of the same year
  // October gives 5 dates, May 2 and June 1. The trailing comma, the key "1", [Zarni.] and [Other]
  // add none.
  EXPECT_EQ(config.GetHolidayCount(), 8);
}

TEST_F(CalendarTest, AtMostOneHundredDatesAndReload) {
  // Twelve months of ten days are 120 dates, 20 over the limit. Months are padded to two digits
  // because a one-digit key is not found.
  std::string text = "[Zarni.2011]\n";
  for (int month = 1; month <= 12; ++month) {
    text += (month < 10 ? "0" : "") + std::to_string(month) + " = ";
    for (int day = 1; day <= 10; ++day) text += std::to_string(day) + ",";
    text += "\n";
  }
  Holidays(text);
  MConfigIO config;
  config.LoadSettings();
  EXPECT_EQ(config.GetHolidayCount(), 100);
  EXPECT_TRUE(config.IsHoliday(20111010));   // the hundredth, a Monday
  EXPECT_FALSE(config.IsHoliday(20111101));  // beyond the hundredth, a Tuesday
  Holidays("[Zarni.2011]\n11 = 1\n");
  // Reloading replaces the table: the count falls from 100 to 1, and a date that was cut off
  // before is now found.
  config.LoadHolidays();
  EXPECT_EQ(config.GetHolidayCount(), 1);
  EXPECT_TRUE(config.IsHoliday(20111101));
}

TEST_F(CalendarTest, UnreadableHolidayFileMeansWeekendsOnly) {
  std::filesystem::create_directories(dir_ / "system/cfg/Holiday.ini");  // a directory
  MConfigIO config;
  config.LoadSettings();
  EXPECT_EQ(config.GetHolidayCount(), 0);
  EXPECT_FALSE(config.IsHoliday(20101004));
}

TEST_F(CalendarTest, DataPaths) {
  MConfigIO config;
  config.LoadSettings();
  const std::string root = dir_.Path();
  // KovoPath was written without a final slash; the root gets one.
  EXPECT_EQ(config.GetRootPath(), root + "/");
  EXPECT_EQ(config.GetMavnowPath(), root + "/sysdata/realtime/zarni/mavnow.kdt");
  EXPECT_EQ(config.GetMavtlPath(), root + "/sysdata/realtime/zarni/mavtl.kdt");
  EXPECT_EQ(config.GetNametblPath(), root + "/sysdata/history/zarni/nametbl.kdt");
  EXPECT_EQ(config.GetCdpPath(), root + "/sysdata/history/zarni/cdptbp.kdt");
  EXPECT_EQ(config.GetInfoFilePath(), root + "/sysdata/realtime/dcdinfo.dat");
  EXPECT_EQ(config.GetInfoTmpPath(), root + "/sysdata/realtime/dcdinfo.tmp");
  // File names use at most six characters of the code, so the G is dropped, while the shorter IF01
  // below stays whole.
  EXPECT_EQ(config.GetDayLinePath("ABCDEFG"), root + "/sysdata/history/zarni/day/ABCDEF.day");
  EXPECT_EQ(config.GetOneMinutePath("IF01"), root + "/sysdata/history/zarni/1mn/IF01.1mn");
  EXPECT_EQ(config.GetNMinutePath("IF2701"), root + "/sysdata/history/zarni/min/IF2701.nmn");
  // A separator in a driver's code never leads out of the history directory.
  EXPECT_EQ(config.GetDayLinePath("../x/y"), root + "/sysdata/history/zarni/day/.._x_y.day");
  const std::string daily = config.GetDailyDataPath();
  EXPECT_EQ(daily, root + "/sysdata/realtime/zarni/" + std::to_string(LocalDateNow()) + ".dat");
}

TEST(DataPathsEmptyRoot, EveryPathStartsWithASlash) {
  MConfigIO config;  // never loaded: empty data root
  EXPECT_EQ(config.GetMavnowPath(), "/sysdata/realtime/zarni/mavnow.kdt");
  EXPECT_EQ(config.GetRealtimeDir(), "/sysdata/realtime/zarni/");
}

}  // namespace
