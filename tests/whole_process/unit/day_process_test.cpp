// A whole simulated trading day through the real process: the real service
// manager, the real simulated market at 600× speed, the real state machine,
// the close-of-day job and its history files; then a second start on the same
// day that runs the close job again without writing a second bar.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "foundation/date_time.h"
#include "support/day_time.h"
#include "support/unit_process.h"
#include "zarni/records.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;

class DayProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int32_t now = SecondsOfDay(LocalTimeNow());
    // 09:14 to 15:16 market time at 600× is about 37 seconds.
    closeTime_ = HhMmSs(now + 50);
  }

  void Install(UnitProcess& unit) {
    unit.InstallServiceManager();
    fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
    WriteFile(unit.AppDir() + "/zarnisim.ini",
              "[Sim]\nSeed = 11\nStartTime = 091400\nSpeed = 600\nStartDelaySeconds = 7\n");
    unit.InstallNetworkFiles(47002);
    unit.WriteSettings(
        "[DriverConfig]\nDriverPath = " + unit.AppDir() +
        "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = " + std::to_string(closeTime_) +
        "\nkeep1mindays = 2\nkeep5mindays = 5\n[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n");
  }

  std::string Realtime(UnitProcess& unit, const std::string& name) {
    return unit.DataRoot() + "/sysdata/realtime/zarni/" + name;
  }
  std::string History(UnitProcess& unit, const std::string& name) {
    return unit.DataRoot() + "/sysdata/history/zarni/" + name;
  }

  int32_t closeTime_ = 0;
};

TEST_F(DayProcessTest, AWholeSimulatedDay) {
  UnitProcess unit;
  Install(unit);
  ASSERT_TRUE(unit.Start({"test"}));

  // The driver holds its data back for 7 seconds: the first attempt is retried.
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>无法从驱动获得数据，等待5秒继续该流程。", 30000))
      << unit.Stderr();
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 30000))
      << unit.Stderr();

  // During trading: the real-time files have the sizes of 16 instruments.
  const std::size_t n = 16;
  EXPECT_TRUE(UnitProcess::WaitFor(
      [&] {
        return fs::exists(Realtime(unit, "mavtran.kdt")) &&
               fs::file_size(Realtime(unit, "mavnow.kdt")) == n * 128;
      },
      20000));
  EXPECT_EQ(fs::file_size(Realtime(unit, "mavinfo.kdt")), 1040u);
  EXPECT_EQ(fs::file_size(Realtime(unit, "mavnowex.kdt")), n * 24);
  EXPECT_EQ(fs::file_size(Realtime(unit, "mavhisn.kdt")), n * 7588);
  EXPECT_EQ(fs::file_size(Realtime(unit, "mavhisn2.kdt")), n * 3252);
  EXPECT_EQ(fs::file_size(Realtime(unit, "mavtl.kdt")), n * 19512);
  EXPECT_GE(fs::file_size(Realtime(unit, "mavtran.kdt")), n * 28006);

  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 120000))
      << unit.Stderr();
  const std::string log = unit.Stderr();
  EXPECT_NE(log.find("<MDcdProcessIO>开始进入收盘作业流程..."), std::string::npos);
  EXPECT_NE(log.find("<DataIO>开始收盘作业..."), std::string::npos);
  EXPECT_NE(log.find("<DataIO>收盘作业结束..."), std::string::npos);

  const std::string backup = Realtime(unit, std::to_string(LocalDateNow()) + ".dat");
  for (const char* copy :
       {"mavinfo.kdt", "mavnow.kdt", "mavnowex.kdt", "mavhis.kdt", "mavtra.kdt"}) {
    EXPECT_TRUE(fs::exists(backup + "/" + copy)) << copy;
  }
  EXPECT_TRUE(fs::exists(History(unit, "cdptbp.kdt")));
  EXPECT_EQ(fs::file_size(History(unit, "nametbl.kdt")), n * 16);
  int dayFiles = 0;
  for (const auto& entry : fs::directory_iterator(History(unit, "day"))) {
    ++dayFiles;
    EXPECT_EQ(fs::file_size(entry.path()), sizeof(DayBar)) << entry.path();
  }
  EXPECT_GT(dayFiles, 0);
  int oneMinute = 0;
  for (const auto& entry : fs::directory_iterator(History(unit, "1mn"))) {
    ++oneMinute;
    EXPECT_EQ(fs::file_size(entry.path()), 270 * sizeof(MinuteBar)) << entry.path();
  }
  EXPECT_EQ(oneMinute, dayFiles);
  int fiveMinute = 0;
  for (const auto& entry : fs::directory_iterator(History(unit, "min"))) {
    ++fiveMinute;
    EXPECT_EQ(fs::file_size(entry.path()), 54 * sizeof(MinuteBar)) << entry.path();
  }
  EXPECT_EQ(fiveMinute, dayFiles);

  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();

  // A second start on the same day, after the close time: it initialises from
  // the day's files and closes at once; no day file gets a second bar.
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 60000))
      << unit.Stderr();
  for (const auto& entry : fs::directory_iterator(History(unit, "day"))) {
    EXPECT_EQ(fs::file_size(entry.path()), sizeof(DayBar)) << entry.path();
  }
  for (const auto& entry : fs::directory_iterator(History(unit, "1mn"))) {
    EXPECT_EQ(fs::file_size(entry.path()), 270 * sizeof(MinuteBar)) << entry.path();
  }
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

}  // namespace
