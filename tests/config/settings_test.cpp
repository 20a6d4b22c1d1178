// Loading zarnidcd.ini: defaults, the reading rules of each key kind, the export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "SrvUnit/config/config_io.h"
#include "foundation/file_flusher.h"
#include "foundation/system_info.h"
#include "support/temp_dir.h"

namespace {

// Runs LoadSettings with the program directory and the current directory inside
// a fresh temporary tree: <tmp>/app/unit/ holds zarnidcd.ini, the export lands
// in <tmp>/config/servicesystem/ZarniDCD.ini.
class SettingsTest : public ::testing::Test {
 protected:
  // The program directory sits two levels deep because the export is found at
  // ../../config/servicesystem from there. The old current directory is saved before the change so
  // that TearDown can restore it.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "app/unit");
    std::filesystem::create_directories(dir_ / "config/servicesystem");
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_ / "app/unit");
    MSystemInfo::SetProgramDirectory(dir_ / "app/unit/");
  }
  // Leaves the temporary tree before dir_ is destroyed; the current directory is shared by every
  // test in the process.
  void TearDown() override { std::filesystem::current_path(oldCwd_); }

  std::string SettingsFile() { return dir_ / "app/unit/zarnidcd.ini"; }
  std::string ExportFile() { return dir_ / "config/servicesystem/ZarniDCD.ini"; }

  // Drops the result of LoadSettings on purpose of use: several tests look at the record after a
  // refused start, when it still holds the values read and the defaults. The caller keeps the
  // config for further queries.
  ConfigRecord Load(MConfigIO& config) {
    config.LoadSettings();
    ConfigRecord record;
    config.GetConfigRecord(&record);
    return record;
  }

  TempDir dir_;
  std::filesystem::path oldCwd_;
};

// No settings file: the unit cannot run on defaults (it needs a driver and a
// data root), so the start stops with the place it looked in and nothing is
// created — no empty settings file, no export.
TEST_F(SettingsTest, AMissingFileIsRefusedWithThePlaceLookedInAndNothingIsCreated) {
  const char* before = std::getenv("ZARNI_INI");
  ASSERT_EQ(before, nullptr) << "the test expects ZARNI_INI unset";
  MConfigIO config;
  EXPECT_EQ(config.LoadSettings(), kSettingsMissing);
  ASSERT_EQ(config.GetSettingsProblems().size(), 1u);
  EXPECT_TRUE(config.GetSettingsProblems()[0].refused);
  EXPECT_EQ(config.GetSettingsProblems()[0].text,
            "<MConfigIO>找不到设置文件" + SettingsFile() + "：拒绝启动 (no settings file at " +
                SettingsFile() + "; without ZARNI_INI it is zarnidcd.ini beside the executable)");
  config.ExportSettings();  // as the shut-down does
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  EXPECT_FALSE(std::filesystem::exists(ExportFile()));

  const std::string named = dir_ / "etc/zarnidcd.ini";
  ::setenv("ZARNI_INI", named.c_str(), 1);
  MConfigIO elsewhere;
  EXPECT_EQ(elsewhere.LoadSettings(), kSettingsMissing);
  ::unsetenv("ZARNI_INI");
  ASSERT_EQ(elsewhere.GetSettingsProblems().size(), 1u);
  EXPECT_EQ(elsewhere.GetSettingsProblems()[0].text, "<MConfigIO>找不到设置文件" + named +
                                                         "：拒绝启动 (no settings file at " +
                                                         named + ", named by ZARNI_INI)");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "etc"));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(SettingsTest, EmptyExistingFileGivesEveryDefaultAndIsNotExported) {
  WriteFile(SettingsFile(), "");
  MConfigIO config;
  ConfigRecord r = Load(config);
  // Without a driver and a data root the unit cannot start; nothing is
  // created outside a data root.
  std::vector<std::string> problems;
  for (const SettingsProblem& p : config.GetSettingsProblems()) problems.push_back(p.text);
  EXPECT_EQ(problems,
            (std::vector<std::string>{"<MConfigIO>设置[DriverConfig] DriverPath为空：拒绝启动",
                                      "<MConfigIO>设置[KovoConfig] KovoPath为空：拒绝启动"}));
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
  EXPECT_EQ(config.GetHttpPort(), 0);  // the HTTP endpoint is off
  EXPECT_EQ(config.GetHttpAddress(), "127.0.0.1");
  EXPECT_EQ(+r.buySellNum[0], 5);
  EXPECT_EQ(+r.buySellNum[1], 1);
  EXPECT_EQ(+r.buySellNum[2], 1);
  EXPECT_EQ(+r.buySellNum[3], 1);
  EXPECT_EQ(+r.sendInitPacket, 1);
  EXPECT_EQ(+r.cacheMavnow, 0);
  EXPECT_EQ(ReadFile(SettingsFile()), "");
  EXPECT_FALSE(std::filesystem::exists(ExportFile()));
}

// One file mixes the kinds of value: strings, integers, flags and keys in two encodings. Sections
// written in lower case, such as [driverconfig], are found as well.
TEST_F(SettingsTest, ReadingRulesOfEachKeyKind) {
  // Longer than the 79 characters the record keeps, so the cut copy and the whole path can be told
  // apart.
  const std::string longPath(100, 'p');
  // The data root lies in the temporary tree and does not exist: the start is
  // refused and nothing is created anywhere.
  const std::string root = dir_ / "data/root";
  // The escaped backslashes after the root put two of them into the file. Each hex-escaped key
  // ends at a space, which keeps the following characters out of the last escape.
  WriteFile(SettingsFile(),
            "; settings of the test\r\n"
            "[driverconfig]\r\nDriverPath = " +
                longPath +
                "\r\nDriverMode = 1\r\n"
                "[MarketConfig]\r\nOpenTime = +091500\r\nCloseTime =  151500 ; close\r\n"
                "NoCheckLocalDate =\r\nCacheMavnow = 1\r\n"
                "[KovoConfig]\r\nKovoPath = " +
                root +
                "\\\\\r\n"
                "[BroadCastConfig]\r\nSendIpxFlag = 0\r\nsendinitpkg = 0\r\n"
                "[TLData]\r\nUseTLData = false\r\nTlDataPort = 65535\r\n"
                "[buysellnum]\r\n股指 = 3\r\n\xC9\xCF\xBA\xA3 = 2\r\n大连 = 4\r\n");
  MConfigIO config;
  ConfigRecord r = Load(config);
  EXPECT_EQ(std::string(r.driverPath), longPath.substr(0, 79));
  EXPECT_EQ(+r.driverMode, 1);
  // A plus sign and leading zeros are accepted and the number is read as decimal: +091500 gives
  // 91500. Read as octal it would stop at the 9.
  EXPECT_EQ(+r.openTime, 91500);
  // The blanks before the number and the comment after the semicolon are not part of the value.
  EXPECT_EQ(+r.closeTime, 151500);
  // For a flag of this kind the word false gives 0, while an empty value and "0" both give 1. A
  // key that is absent altogether keeps its default, 0 in the first test.
  EXPECT_EQ(+r.noCheckLocalDate, 1);  // an empty value is true
  EXPECT_EQ(+r.cacheMavnow, 1);
  EXPECT_EQ(std::string(r.dataRoot), root + "\\");  // of two trailing backslashes one goes
  EXPECT_EQ(+r.sendIpx, 1);                         // "0" is not "false"
  // This setting is an integer from 0 to 1, so here "0" does mean 0, unlike SendIpxFlag in the
  // same section.
  EXPECT_EQ(+r.sendInitPacket, 0);
  EXPECT_EQ(+r.useTLData, 0);
  // The top of the port range comes back unchanged, so the record's field must not be a signed
  // 16-bit one, which would give -1.
  EXPECT_EQ(+r.tlPort, 65535);
  EXPECT_EQ(+r.buySellNum[0], 3);  // UTF-8 key
  EXPECT_EQ(+r.buySellNum[1], 2);  // GBK key
  EXPECT_EQ(+r.buySellNum[2], 4);
  EXPECT_EQ(+r.buySellNum[3], 1);  // default
  // The argument is not simply an index into the record. The four values above all differ, so the
  // result shows which one was picked: 7 gives the 4 held at index 2, and 12 gives 1, as at index
  // 3.
  EXPECT_EQ(config.GetBuySellNum(7), 4);
  EXPECT_EQ(config.GetBuySellNum(12), 1);
  EXPECT_EQ(config.GetDriverPath(1), "");
  // The index -1 returns the first driver's path, uncut, while the record above holds only 79
  // characters of it.
  EXPECT_EQ(config.GetDriverPath(-1), longPath);  // the whole path, for loading
  EXPECT_FALSE(std::filesystem::exists(ExportFile()));
  // Nothing is written back to the settings file.
  EXPECT_NE(ReadFile(SettingsFile()).find("; settings of the test"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
}

// Driver paths of any length the system allows are kept whole for loading;
// the fixed record holds a copy cut to its field.
TEST_F(SettingsTest, DriverPathsOfAnyLengthAreKeptWhole) {
  // The root has to exist, or LoadSettings would report it and the check for an empty problem list
  // would fail.
  const std::string root = dir_ / "data";
  std::filesystem::create_directories(root);
  // 79 is the longest path the record holds whole and 80 the first that is cut; 4095 is the
  // longest that fits the Linux limit of 4096 bytes with its terminating NUL.
  for (std::size_t length : {79u, 80u, 300u, 4095u}) {
    SCOPED_TRACE(length);
    // The slash counts towards the length. Different letters in the two paths would reveal a swap
    // of first and second driver.
    const std::string main = "/" + std::string(length - 1, 'm');
    const std::string second = "/" + std::string(length - 1, 's');
    // Mode 3 uses both drivers, so the second path is required and is checked along with the
    // first.
    WriteFile(SettingsFile(), "[DriverConfig]\nDriverMode = 3\nDriverPath = " + main +
                                  "\n2ndDriverPath = " + second +
                                  "\n[KovoConfig]\nKovoPath = " + root + "\n");
    MConfigIO config;
    ConfigRecord r = Load(config);
    // No files exist under these names, so loading the settings checks only that the paths are
    // given, not that a driver is there.
    EXPECT_TRUE(config.GetSettingsProblems().empty());
    // Comparing inside EXPECT_TRUE keeps thousands of characters out of a failure message; the
    // size is printed instead.
    EXPECT_TRUE(config.GetDriverPath(0) == main) << config.GetDriverPath(0).size();
    EXPECT_TRUE(config.GetDriverPath(1) == second) << config.GetDriverPath(1).size();
    EXPECT_EQ(std::string(r.driverPath), main.substr(0, 79));
    EXPECT_EQ(std::string(r.secondDriverPath), second.substr(0, 79));
  }
}

// A settings file that is there but cannot be read stops the start with one
// line naming the file and the reason; the defaults never stand in silently,
// and the file is left as it is.
TEST_F(SettingsTest, AnExistingSettingsFileThatCannotBeReadIsRefused) {
  std::filesystem::create_directory(SettingsFile());  // a directory by that name
  MConfigIO config;
  EXPECT_EQ(config.LoadSettings(), kSettingsRefused);
  const std::vector<SettingsProblem>& problems = config.GetSettingsProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].refused);
  EXPECT_EQ(problems[0].text,
            "<MConfigIO>设置文件" + SettingsFile() + "无法读取[<Linux>Is a directory.]：拒绝启动");
  EXPECT_TRUE(std::filesystem::is_directory(SettingsFile()));
  // The values in force (every default) are exported for the service manager.
  EXPECT_EQ(ReadFile(ExportFile()),
            "[DriverConfig]\r\nDriverPath = \r\n2ndDriverPath = \r\n"
            "[MarketConfig]\r\nOpenTime = 90000\r\nCloseTime = 160000\r\n"
            "[KovoConfig]\r\nKovoPath = \r\n"
            "[BroadCastConfig]\r\nSendIpxFlag = false\r\n"
            "[TLData]\r\nUseTLData = false\r\nTlDataIPAddr = 127.0.0.1\r\nTlDataPort = 8000\r\n"
            "TlDataFilePath = \r\n"
            "[servermanger]\r\nport = 6001\r\n");

  // Without the right to read it (not for root, who reads every file).
  if (geteuid() != 0) {
    std::filesystem::remove(SettingsFile());
    WriteFile(SettingsFile(), "[KovoConfig]\nKovoPath = /nowhere\n");
    std::filesystem::permissions(SettingsFile(), std::filesystem::perms::none);
    MConfigIO unreadable;
    EXPECT_EQ(unreadable.LoadSettings(), kSettingsRefused);
    ASSERT_EQ(unreadable.GetSettingsProblems().size(), 1u);
    EXPECT_EQ(
        unreadable.GetSettingsProblems()[0].text,
        "<MConfigIO>设置文件" + SettingsFile() + "无法读取[<Linux>Permission denied.]：拒绝启动");
  }
}

// The root itself must be there beforehand, while the folders below it are created by
// LoadSettings. The result 1 means the start may go on.
TEST_F(SettingsTest, CreatesTheDataDirectories) {
  const std::string root = dir_ / "data";
  std::filesystem::create_directories(root);
  WriteFile(SettingsFile(),
            "[DriverConfig]\nDriverPath = /opt/driver.so\n[KovoConfig]\nKovoPath = " + root + "\n");
  MConfigIO config;
  EXPECT_EQ(config.LoadSettings(), 1);
  EXPECT_TRUE(config.GetSettingsProblems().empty());
  for (const char* sub : {"sysdata/realtime/zarni", "sysdata/history/zarni/day",
                          "sysdata/history/zarni/min", "sysdata/history/zarni/1mn"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root + "/" + sub)) << sub;
  }
}

// A settings file that starts with a UTF-8 byte-order mark, as some editors
// write it, keeps its first section.
TEST_F(SettingsTest, AByteOrderMarkKeepsTheFirstSection) {
  // If the mark stayed in front of the bracket, the first line would not be a section header:
  // DriverMode would fall back to 0 and the second path would be empty.
  WriteFile(SettingsFile(),
            "\xEF\xBB\xBF[DriverConfig]\r\nDriverMode = 3\r\n"
            "DriverPath = /opt/a.so\r\n2ndDriverPath = /opt/b.so\r\n");
  MConfigIO config;
  ConfigRecord r = Load(config);
  EXPECT_EQ(+r.driverMode, 3);
  EXPECT_STREQ(r.secondDriverPath, "/opt/b.so");
}

// Every integer setting against its range. A refused value stops the start;
// any other wrong value gives way to its default, with a warning. Either way
// the line names the setting, the value as written and the range.
struct RangeCase {
  std::string lines;  // within their section header
  // Reads the setting back through the public getters after the load. std::function takes the
  // plain functions below as well as the lambdas of the test.
  std::function<int64_t(MConfigIO&)> inForce;
  int64_t expected;
  // Only a part of the message is needed; it is searched for in the reported text.
  const char* problem;  // "" when the value is taken
  // Also decides the expected result of LoadSettings: kSettingsRefused when set, otherwise 1.
  bool refused;
};

// Passes null for the time that is not wanted; Close does the same the other way round.
int64_t Open(MConfigIO& c) {
  int32_t open = 0;
  c.GetOpenCloseTime(&open, nullptr);
  return open;
}
int64_t Close(MConfigIO& c) {
  int32_t close = 0;
  c.GetOpenCloseTime(nullptr, &close);
  return close;
}
// Copies the record and lets get pick one field, for settings read here from the record. As get is
// a plain function pointer, only lambdas without captures can be passed.
int64_t Field(MConfigIO& c, int64_t (*get)(const ConfigRecord&)) {
  ConfigRecord r;
  c.GetConfigRecord(&r);
  return get(r);
}

// Each row is loaded from a fresh file whose driver path and data root are in order, so the row's
// own lines are the single source of problems.
TEST_F(SettingsTest, IntegerSettingsOutsideTheirRangeAreReported) {
  auto mode = [](MConfigIO& c) -> int64_t { return c.GetDriverMode(); };
  auto manager = [](MConfigIO& c) {
    return Field(c, [](const ConfigRecord& r) -> int64_t { return r.managerPort; });
  };
  auto tlPort = [](MConfigIO& c) {
    return Field(c, [](const ConfigRecord& r) -> int64_t { return r.tlPort; });
  };
  auto keep1 = [](MConfigIO& c) -> int64_t { return c.GetKeep1MinDays(); };
  auto keep5 = [](MConfigIO& c) -> int64_t { return c.GetKeep5MinDays(); };
  auto backups = [](MConfigIO& c) -> int64_t { return c.GetMaxBackupFileDays(); };
  auto levels0 = [](MConfigIO& c) -> int64_t { return c.GetBuySellNum(0); };
  auto levels3 = [](MConfigIO& c) -> int64_t { return c.GetBuySellNum(3); };
  auto init = [](MConfigIO& c) -> int64_t { return c.GetSendInitPacket(); };
  auto cache = [](MConfigIO& c) -> int64_t { return c.GetCacheMavnow(); };
  auto sync = [](MConfigIO& c) -> int64_t { return c.GetSyncIntervalMs(); };
  auto fetch = [](MConfigIO& c) -> int64_t { return c.GetTLFetchTimeout(); };
  auto records = [](MConfigIO& c) -> int64_t { return c.GetRecordsPerDatagram(); };
  auto http = [](MConfigIO& c) -> int64_t { return c.GetHttpPort(); };
  // Several values are chosen to catch a check that comes too late or is too coarse. 91560 and
  // 96000 lie between 0 and 235959, yet have second 60 and minute 60. 259 would become the valid
  // mode 3 if cut to a byte, and 70000 would become port 4464 in 16 bits. The twenty nines do not
  // fit 64 bits and still count as out of range, not as a malformed number. A wrong HttpAddress
  // sets the port to 0 even though 9100 itself is valid.
  const RangeCase cases[] = {
      // Times of day: refused.
      {"[MarketConfig]\nOpenTime = 99999999999999999999", Open, 90000,
       "[MarketConfig] OpenTime的值\"99999999999999999999\"超出范围，应为0..235959", true},
      {"[MarketConfig]\nOpenTime = 91560", Open, 90000, "OpenTime的值\"91560\"超出范围", true},
      {"[MarketConfig]\nOpenTime = 96000", Open, 90000, "OpenTime的值\"96000\"超出范围", true},
      {"[MarketConfig]\nOpenTime = 9:15", Open, 90000, "OpenTime的值\"9:15\"不是十进制整数", true},
      {"[MarketConfig]\nOpenTime =", Open, 90000, "OpenTime的值\"\"不是十进制整数", true},
      {"[MarketConfig]\nCloseTime = 240000", Close, 160000, "CloseTime的值\"240000\"超出范围",
       true},
      {"[MarketConfig]\nCloseTime = -1", Close, 160000, "CloseTime的值\"-1\"超出范围", true},
      {"[MarketConfig]\nOpenTime = 0", Open, 0, "", false},
      {"[MarketConfig]\nCloseTime = 235959", Close, 235959, "", false},
      // The driver mode: refused.
      {"[DriverConfig]\nDriverMode = 4", mode, 0,
       "[DriverConfig] DriverMode的值\"4\"超出范围，应为0..3", true},
      {"[DriverConfig]\nDriverMode = 259", mode, 0, "DriverMode的值\"259\"超出范围", true},
      {"[DriverConfig]\nDriverMode = -1", mode, 0, "DriverMode的值\"-1\"超出范围", true},
      {"[DriverConfig]\nDriverMode = 2", mode, 2, "", false},
      // Ports: the TL port is refused while TL data is used.
      {"[TLData]\nUseTLData = true\nTlDataPort = 70000", tlPort, 8000,
       "[TLData] TlDataPort的值\"70000\"超出范围，应为1..65535：拒绝启动", true},
      {"[TLData]\nTlDataPort = 0", tlPort, 8000,
       "TlDataPort的值\"0\"超出范围，应为1..65535：改用默认值8000", false},
      {"[servermanger]\nport = 65536", manager, 6001,
       "[servermanger] port的值\"65536\"超出范围，应为1..65535：改用默认值6001", false},
      {"[servermanger]\nport = 1", manager, 1, "", false},
      // Day counts and levels: the default.
      {"[MarketConfig]\nkeep1mindays = -1", keep1, 0,
       "keep1mindays的值\"-1\"超出范围，应为0..10000：改用默认值0", false},
      {"[MarketConfig]\nkeep5mindays = 10001", keep5, 0, "keep5mindays的值\"10001\"超出范围",
       false},
      {"[MarketConfig]\nmaxbackupfiledays = -3", backups, 10,
       "maxbackupfiledays的值\"-3\"超出范围，应为0..10000：改用默认值10", false},
      {"[MarketConfig]\nmaxbackupfiledays = 0", backups, 0, "", false},
      {"[BuySellNum]\n股指 = 6", levels0, 5,
       "[BuySellNum] 股指的值\"6\"超出范围，应为1..5：改用默认值5", false},
      {"[BuySellNum]\n\xC9\xCF\xBA\xA3 = 0", levels3, 1, "[BuySellNum] 上海的值\"0\"超出范围",
       false},
      {"[BroadCastConfig]\nsendinitpkg = 2", init, 1,
       "sendinitpkg的值\"2\"超出范围，应为0..1：改用默认值1", false},
      {"[MarketConfig]\nCacheMavnow = 7", cache, 0,
       "CacheMavnow的值\"7\"超出范围，应为0..1：改用默认值0", false},
      // The settings kept beside the record.
      {"[MarketConfig]\nSyncIntervalMs = 60001", sync, 100,
       "[MarketConfig] SyncIntervalMs的值\"60001\"超出范围，应为0..60000：改用默认值100", false},
      {"[MarketConfig]\nSyncIntervalMs = 0", sync, 0, "", false},
      {"[TLData]\nTlFetchTimeout = 0", fetch, 30,
       "[TLData] TlFetchTimeout的值\"0\"超出范围，应为1..3600：改用默认值30", false},
      {"[TLData]\nTlFetchTimeout = 3600", fetch, 3600, "", false},
      {"[BroadCastConfig]\nRecordsPerDatagram = 5", records, 1,
       "[BroadCastConfig] RecordsPerDatagram的值\"5\"超出范围，应为1..4：改用默认值1", false},
      {"[BroadCastConfig]\nRecordsPerDatagram = four", records, 1,
       "RecordsPerDatagram的值\"four\"不是十进制整数，应为1..4：改用默认值1", false},
      {"[BroadCastConfig]\nRecordsPerDatagram = 4", records, 4, "", false},
      // The monitor's HTTP endpoint: a wrong value keeps it off.
      {"[Monitor]\nHttpPort = 65536", http, 0,
       "[Monitor] HttpPort的值\"65536\"超出范围，应为0..65535：改用默认值0", false},
      {"[Monitor]\nHttpPort = 9100", http, 9100, "", false},
      {"[Monitor]\nHttpPort = 9100\nHttpAddress = 0.0.0.0", http, 9100, "", false},
      {"[Monitor]\nHttpPort = 9100\nHttpAddress = localhost", http, 0,
       "[Monitor] HttpAddress的值\"localhost\"不是IPv4地址", false},
      {"[Monitor]\nHttpPort = 9100\nHttpAddress = 127.0.0.256", http, 0,
       "HttpAddress的值\"127.0.0.256\"不是IPv4地址", false},
      {"[Monitor]\nHttpPort = 9100\nHttpAddress = 127.0.0.1 8080", http, 0,
       "HttpAddress的值\"127.0.0.1 8080\"不是IPv4地址", false},
      {"[Monitor]\nHttpPort = 9100\nHttpAddress = 127.00.0.1", http, 0,
       "HttpAddress的值\"127.00.0.1\"不是IPv4地址", false},
  };
  const std::string root = dir_ / "data";
  // Created once for all rows; a missing root would add a second problem to each of them.
  std::filesystem::create_directories(root);
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.lines);
    // Rows for the driver mode repeat the [DriverConfig] header. Both parts are read, so the path
    // from the first and the mode from the second apply together.
    WriteFile(SettingsFile(), "[KovoConfig]\nKovoPath = " + root +
                                  "\n[DriverConfig]\nDriverPath = /opt/driver.so\n" + c.lines +
                                  "\n");
    MConfigIO config;
    const int32_t result = config.LoadSettings();
    EXPECT_EQ(result, c.refused ? kSettingsRefused : 1);
    // Checked for refused rows too: the default is in force even when the start is stopped.
    EXPECT_EQ(c.inForce(config), c.expected);
    const std::vector<SettingsProblem>& problems = config.GetSettingsProblems();
    if (*c.problem == '\0') {
      // The streamed text is evaluated only when the check fails, and then the list has a first
      // element.
      EXPECT_TRUE(problems.empty()) << problems.front().text;
      continue;
    }
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].refused, c.refused);
    EXPECT_NE(problems[0].text.find(c.problem), std::string::npos) << problems[0].text;
    // Searching backwards from position 0 can match only at the very start, so this is a test of
    // the prefix.
    EXPECT_EQ(problems[0].text.rfind("<MConfigIO>设置[", 0), 0u) << problems[0].text;
  }
}

// Each case leaves one requirement unmet and expects one refusal about it. A root that is too long
// is not reported as missing as well.
TEST_F(SettingsTest, DriversAndTheDataRootTheStartNeedsAreRefusedWhenMissing) {
  const std::string root = dir_ / "data";
  std::filesystem::create_directories(root);
  // Ends inside [DriverConfig], so a case can append DriverMode directly, without a new header.
  const std::string drivers = "[DriverConfig]\nDriverPath = /opt/a.so\n";
  struct Case {
    std::string text;
    std::string problem;
  };
  // Covers a second driver that mode 3 needs, no driver, no root, and roots that are missing, not
  // a directory or too long. The last differs from the driver paths: those are kept at any length,
  // whereas a root of more than 79 characters is refused, not cut.
  const Case cases[] = {
      {drivers + "DriverMode = 3\n[KovoConfig]\nKovoPath = " + root + "\n",
       "[DriverConfig] DriverMode = 3需要第二个驱动，但[DriverConfig] 2ndDriverPath为空：拒绝启动"},
      {"[KovoConfig]\nKovoPath = " + root + "\n", "[DriverConfig] DriverPath为空：拒绝启动"},
      {drivers, "[KovoConfig] KovoPath为空：拒绝启动"},
      {drivers + "[KovoConfig]\nKovoPath = " + root + "/missing\n",
       "[KovoConfig] KovoPath的目录" + root +
           "/missing不能使用[<Linux>No such file or directory.]：拒绝启动"},
      {drivers + "[KovoConfig]\nKovoPath = " + root + "/file\n",
       "[KovoConfig] KovoPath的目录" + root + "/file不能使用[<Linux>Not a directory.]：拒绝启动"},
      {drivers + "[KovoConfig]\nKovoPath = " + root + "/" + std::string(80, 'r') + "\n",
       "[KovoConfig] KovoPath\"" + root + "/" + std::string(80, 'r') + "\"长于79个字符：拒绝启动"},
  };
  // Gives the "Not a directory" case a regular file to run into; it has to exist before the loop
  // starts.
  WriteFile(root + "/file", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(SettingsFile(), c.text);
    MConfigIO config;
    EXPECT_EQ(config.LoadSettings(), kSettingsRefused);
    const std::vector<SettingsProblem>& problems = config.GetSettingsProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].refused);
    EXPECT_NE(problems[0].text.find(c.problem), std::string::npos) << problems[0].text;
  }
  // No tree was built in place of a root that was refused.
  EXPECT_FALSE(std::filesystem::exists(root + "/missing"));
  // The refused file was neither removed nor replaced by a directory.
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/file"));
}

TEST_F(SettingsTest, BinaryGarbageAndOverlongLinesGiveDefaults) {
  std::string garbage;
  // 7919 is odd, so the products modulo 256 pass through all 256 byte values before repeating.
  // NUL, line breaks, brackets and bytes that are not valid UTF-8 are all among them.
  for (int i = 0; i < 20000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  // The leading line break ends the garbage line, so the section header starts a line of its own.
  // The value has 5000 digits, far more than an integer can hold.
  garbage += "\n[MarketConfig]\nOpenTime = " + std::string(5000, '9') + "\n";
  WriteFile(SettingsFile(), garbage);
  MConfigIO config;
  ConfigRecord r = Load(config);
  // Whatever the parser made of it, the record is sane and NUL-terminated.
  EXPECT_LT(std::strlen(r.driverPath), sizeof r.driverPath);
  // A length below the size of the field means that the terminating NUL lies inside it.
  EXPECT_LT(std::strlen(r.dataRoot), sizeof r.dataRoot);
  EXPECT_LT(std::strlen(r.tlFilePath), sizeof r.tlFilePath);
}

// [DriverConfig] ConsumerWait is one of two words, in any case; any other
// keeps the consumer sleeping, with a warning.
TEST_F(SettingsTest, ConsumerWaitIsSleepOrPoll) {
  const struct {
    const char* lines;
    bool polls;
    const char* warning;  // "" for none
  } cases[] = {
      {"", false, ""},
      {"ConsumerWait = POLL", true, ""},
      {"ConsumerWait = Sleep", false, ""},
      {"ConsumerWait = spin", false,
       "<MConfigIO>设置[DriverConfig] ConsumerWait的值\"spin\"不是sleep或poll：使用sleep"},
  };
  const std::string root = dir_ / "data";
  std::filesystem::create_directories(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteFile(SettingsFile(), "[DriverConfig]\nDriverPath = /opt/a.so\n" + std::string(c.lines) +
                                  "\n[KovoConfig]\nKovoPath = " + root + "\n");
    MConfigIO config;
    EXPECT_EQ(config.LoadSettings(), 1);
    EXPECT_EQ(config.GetConsumerPolls(), c.polls);
    const std::vector<SettingsProblem>& problems = config.GetSettingsProblems();
    if (c.warning[0] == '\0') {
      EXPECT_TRUE(problems.empty());
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_FALSE(problems[0].refused);
      EXPECT_EQ(problems[0].text, c.warning);
    }
  }
}

// Loading the settings only reads them: the start-up hands the flush interval
// to the file flusher as a step of its own.
TEST_F(SettingsTest, LoadingLeavesTheFileFlusherAlone) {
  const int32_t before = TheFileFlusher().Interval();
  TheFileFlusher().SetInterval(4321);
  WriteFile(SettingsFile(), "[MarketConfig]\nSyncIntervalMs = 0\n");
  MConfigIO config;
  config.LoadSettings();
  EXPECT_EQ(config.GetSyncIntervalMs(), 0);
  EXPECT_EQ(TheFileFlusher().Interval(), 4321);
  TheFileFlusher().SetInterval(before);
}

}  // namespace
