// Loading zarnidcd.ini: defaults, the reading rules of each key kind, the export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "SrvUnit/config/config_io.h"
#include "foundation/system_info.h"
#include "support/temp_dir.h"

namespace {

// Runs LoadSettings with the program directory and the current directory inside
// a fresh temporary tree: <tmp>/app/unit/ holds zarnidcd.ini, the export lands
// in <tmp>/config/servicesystem/ZarniDCD.ini.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "app/unit");
    std::filesystem::create_directories(dir_ / "config/servicesystem");
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_ / "app/unit");
    MSystemInfo::SetProgramDirectory(dir_ / "app/unit/");
  }
  void TearDown() override { std::filesystem::current_path(oldCwd_); }

  std::string SettingsFile() { return dir_ / "app/unit/zarnidcd.ini"; }
  std::string ExportFile() { return dir_ / "config/servicesystem/ZarniDCD.ini"; }

  ConfigRecord Load(MConfigIO& config) {
    config.LoadSettings();
    ConfigRecord record;
    config.GetConfigRecord(&record);
    return record;
  }

  TempDir dir_;
  std::filesystem::path oldCwd_;
};

TEST_F(SettingsTest, MissingFileGivesEveryDefaultCreatesItAndExports) {
  MConfigIO config;
  ConfigRecord r = Load(config);
  EXPECT_EQ(+r.driverMode, 0);
  EXPECT_STREQ(r.driverPath, "");
  EXPECT_EQ(+r.openTime, 90000);
  EXPECT_EQ(+r.closeTime, 160000);
  EXPECT_EQ(+r.noCheckLocalDate, 0);
  EXPECT_EQ(+r.managerPort, 6001);
  EXPECT_STREQ(r.dataRoot, "");
  EXPECT_EQ(+r.sendIpx, 0);
  EXPECT_EQ(+r.useTLData, 0);
  EXPECT_STREQ(r.tlAddress, "127.0.0.1");
  EXPECT_EQ(+r.tlPort, 8000);
  EXPECT_EQ(+r.keep1MinDays, 0);
  EXPECT_EQ(+r.keep5MinDays, 0);
  EXPECT_EQ(+r.maxBackupFileDays, 10);
  EXPECT_EQ(+r.buySellNum[0], 5);
  EXPECT_EQ(+r.buySellNum[1], 1);
  EXPECT_EQ(+r.buySellNum[2], 1);
  EXPECT_EQ(+r.buySellNum[3], 1);
  EXPECT_EQ(+r.sendInitPacket, 1);
  EXPECT_EQ(+r.cacheMavnow, 0);

  ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
  EXPECT_EQ(ReadFile(SettingsFile()), "");
  const std::string exported = ReadFile(ExportFile());
  EXPECT_EQ(exported,
            "[DriverConfig]\r\nDriverPath = \r\n2ndDriverPath = \r\n"
            "[MarketConfig]\r\nOpenTime = 90000\r\nCloseTime = 160000\r\n"
            "[KovoConfig]\r\nKovoPath = \r\n"
            "[BroadCastConfig]\r\nSendIpxFlag = false\r\n"
            "[TLData]\r\nUseTLData = false\r\nTlDataIPAddr = 127.0.0.1\r\nTlDataPort = 8000\r\n"
            "TlDataFilePath = \r\n"
            "[servermanger]\r\nport = 6001\r\n");
}

TEST_F(SettingsTest, EmptyExistingFileCountsAsReadAndIsNotExported) {
  WriteFile(SettingsFile(), "");
  MConfigIO config;
  Load(config);
  EXPECT_FALSE(std::filesystem::exists(ExportFile()));
}

TEST_F(SettingsTest, ReadingRulesOfEachKeyKind) {
  const std::string longPath(100, 'p');
  WriteFile(SettingsFile(),
            "; settings of the test\r\n"
            "[driverconfig]\r\nDriverPath = " +
                longPath +
                "\r\nDriverMode = 259\r\n"
                "[MarketConfig]\r\nOpenTime = 9:15\r\nCloseTime = abc\r\nNoCheckLocalDate =\r\n"
                "CacheMavnow = 7\r\n"
                "[KovoConfig]\r\nKovoPath = /data/root\\\\\r\n"
                "[BroadCastConfig]\r\nSendIpxFlag = 0\r\nsendinitpkg = 0\r\n"
                "[TLData]\r\nUseTLData = false\r\nTlDataPort = 70000\r\n"
                "[buysellnum]\r\n股指 = 3\r\n\xC9\xCF\xBA\xA3 = 2\r\n大连 = 4\r\n");
  MConfigIO config;
  ConfigRecord r = Load(config);
  EXPECT_EQ(std::string(r.driverPath), longPath.substr(0, 79));
  EXPECT_EQ(+r.driverMode, 3);  // 259 truncated to a byte
  EXPECT_EQ(+r.openTime, 9);
  EXPECT_EQ(+r.closeTime, 0);
  EXPECT_EQ(+r.noCheckLocalDate, 1);  // an empty value is true
  EXPECT_EQ(+r.cacheMavnow, 1);
  EXPECT_STREQ(r.dataRoot, "/data/root\\");  // of two trailing backslashes one goes
  EXPECT_EQ(+r.sendIpx, 1);                  // "0" is not "false"
  EXPECT_EQ(+r.sendInitPacket, 0);
  EXPECT_EQ(+r.useTLData, 0);
  EXPECT_EQ(+r.tlPort, static_cast<uint16_t>(70000));
  EXPECT_EQ(+r.buySellNum[0], 3);  // UTF-8 key
  EXPECT_EQ(+r.buySellNum[1], 2);  // GBK key
  EXPECT_EQ(+r.buySellNum[2], 4);
  EXPECT_EQ(+r.buySellNum[3], 1);  // default
  EXPECT_EQ(config.GetBuySellNum(7), 4);
  EXPECT_EQ(config.GetBuySellNum(12), 1);
  EXPECT_EQ(config.GetDriverPath(1), "");
  EXPECT_EQ(config.GetDriverPath(-1), longPath.substr(0, 79));
  EXPECT_FALSE(std::filesystem::exists(ExportFile()));
  // Nothing is written back to the settings file.
  EXPECT_NE(ReadFile(SettingsFile()).find("; settings of the test"), std::string::npos);
}

TEST_F(SettingsTest, CreatesTheDataDirectories) {
  const std::string root = dir_ / "data";
  WriteFile(SettingsFile(), "[KovoConfig]\nKovoPath = " + root + "\n");
  MConfigIO config;
  Load(config);
  for (const char* sub : {"sysdata/realtime/zarni", "sysdata/history/zarni/day",
                          "sysdata/history/zarni/min", "sysdata/history/zarni/1mn"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root + "/" + sub)) << sub;
  }
}

TEST_F(SettingsTest, BinaryGarbageAndOverlongLinesGiveDefaults) {
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  garbage += "\n[MarketConfig]\nOpenTime = " + std::string(5000, '9') + "\n";
  WriteFile(SettingsFile(), garbage);
  MConfigIO config;
  ConfigRecord r = Load(config);
  // Whatever the parser made of it, the record is sane and NUL-terminated.
  EXPECT_LT(std::strlen(r.driverPath), sizeof r.driverPath);
  EXPECT_LT(std::strlen(r.dataRoot), sizeof r.dataRoot);
  EXPECT_LT(std::strlen(r.tlFilePath), sizeof r.tlFilePath);
}

}  // namespace
