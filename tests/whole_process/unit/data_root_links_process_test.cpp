// Links planted in the data root while the real process trades a simulated
// day: the close-of-day job writes nothing through them (a history file that
// is a link, a linked history directory, a linked backup directory), says so
// and reports the failure; a start later that day, with the backup directory
// real again but holding a damaged copy and a link, makes the backup whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "foundation/date_time.h"
#include "support/day_time.h"
#include "support/unit_process.h"
#include "zarni/records.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;
const std::string kCloseEnd = "<MDcdProcessIO>收盘作业流程";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The instrument codes of a mavnow.kdt.
std::set<std::string> Codes(const std::string& mavnow) {
  std::set<std::string> codes;
  for (std::size_t at = 0; at + sizeof(QuoteRecord) <= mavnow.size(); at += sizeof(QuoteRecord)) {
    QuoteRecord record;
    std::memcpy(&record, mavnow.data() + at, sizeof record);
    codes.insert(std::string(record.code, strnlen(record.code, sizeof record.code)));
  }
  return codes;
}

TEST(DataRootLinksProcessTest, TheCloseWritesNothingThroughAPlantedLinkAndMendsTheBackup) {
  const int32_t now = SecondsOfDay(LocalTimeNow());
  const int32_t closeTime = HhMmSs(now + 50);  // 09:14 to 15:16 at 600× is about 37 s
  UnitProcess unit;
  unit.InstallServiceManager();
  fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
  WriteFile(unit.AppDir() + "/zarnisim.ini", "[Sim]\nSeed = 11\nStartTime = 091400\nSpeed = 600\n");
  unit.InstallNetworkFiles(47004);
  unit.WriteSettings(
      "[DriverConfig]\nDriverPath = " + unit.AppDir() +
      "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nkeep1mindays = 2\nCloseTime = " +
      std::to_string(closeTime) + "\n[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n");
  const std::string realtime = unit.DataRoot() + "/sysdata/realtime/zarni/";
  const std::string history = unit.DataRoot() + "/sysdata/history/zarni/";
  const std::string backup = realtime + std::to_string(LocalDateNow()) + ".dat";
  const std::string outside = unit.Root() + "/outside/";
  fs::create_directories(outside + "min");
  fs::create_directories(outside + "backup");
  const std::string planted = "13 bytes left";  // what the files outside hold
  for (const char* name : {"day", "1mn", "backup/mavnow.kdt"}) WriteFile(outside + name, planted);

  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 30000))
      << unit.Stderr();
  ASSERT_TRUE(UnitProcess::WaitFor([&] { return fs::exists(realtime + "mavnow.kdt"); }, 20000));
  // Before the close: every history file a link, the five-minute directory and
  // the day's backup directory links to directories outside.
  const std::set<std::string> codes = Codes(ReadFile(realtime + "mavnow.kdt"));
  ASSERT_FALSE(codes.empty());
  for (const std::string& code : codes) {
    fs::create_symlink(outside + "day", history + "day/" + code + ".day");
    fs::create_symlink(outside + "1mn", history + "1mn/" + code + ".1mn");
  }
  fs::remove(history + "min");
  fs::create_symlink(outside + "min", history + "min");
  fs::create_symlink(outside + "backup", backup);

  ASSERT_TRUE(unit.WaitForLog(kCloseEnd + "失败[-3]，进入盘后状态。", 120000)) << unit.Stderr();
  std::string log = unit.Stderr();
  EXPECT_EQ(Count(log, "<DataIO>目录" + history + "min是符号链接，不在其中写入文件"), 1u) << log;
  EXPECT_EQ(Count(log, "<DataIO>目录" + backup + "是符号链接，不在其中写入文件"), 1u) << log;
  EXPECT_NE(log.find("<DataIO>创建日线文件" + history + "day/"), std::string::npos) << log;
  EXPECT_NE(log.find("<DataIO>创建1分钟文件" + history + "1mn/"), std::string::npos) << log;
  EXPECT_NE(log.find("<DataIO>收盘作业失败["), std::string::npos) << log;
  // Nothing outside changed; the name table and the CDP file, written beside
  // and renamed, are there.
  for (const char* name : {"day", "1mn", "backup/mavnow.kdt"}) {
    EXPECT_EQ(ReadFile(outside + name), planted) << name;
  }
  EXPECT_TRUE(fs::is_empty(outside + "min"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside + "backup"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(history + "nametbl.kdt"));
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();

  // The links taken away, the backup directory real but holding a copy cut
  // short and a link: the next start's close replaces both.
  for (const std::string& code : codes) {
    fs::remove(history + "day/" + code + ".day");
    fs::remove(history + "1mn/" + code + ".1mn");
  }
  fs::remove(history + "min");
  fs::create_directory(history + "min");
  fs::remove(backup);
  fs::create_directory(backup);
  WriteFile(backup + "/mavnow.kdt", planted);
  fs::create_symlink(outside + "backup/mavnow.kdt", backup + "/mavinfo.kdt");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog(kCloseEnd + "结束，进入盘后状态。", 60000)) << unit.Stderr();
  log = unit.Stderr();
  EXPECT_NE(log.find("<DataIO>备份文件" + backup + "/mavnow.kdt不完整或不是普通文件，重新备份"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("<DataIO>备份文件" + backup + "/mavinfo.kdt不完整或不是普通文件，重新备份"),
            std::string::npos)
      << log;
  const std::pair<const char*, const char*> copies[] = {{"mavinfo.kdt", "mavinfo.kdt"},
                                                        {"mavnow.kdt", "mavnow.kdt"},
                                                        {"mavnowex.kdt", "mavnowex.kdt"},
                                                        {"mavhis.kdt", "mavhisn.kdt"},
                                                        {"mavtra.kdt", "mavtran.kdt"}};
  for (const auto& [copy, source] : copies) {
    const std::string path = backup + "/" + copy;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << copy;
    const std::string saved = ReadFile(path);
    const std::string live = ReadFile(realtime + source);
    if (std::string(copy) == "mavinfo.kdt") {
      // The market information keeps taking the simulated market's clock
      // after the close: the copy is whole and of the same day.
      EXPECT_EQ(saved.size(), live.size());
      EXPECT_EQ(saved.substr(0, 4), live.substr(0, 4)) << "the market date";
    } else {
      EXPECT_EQ(saved, live) << copy;
    }
  }
  EXPECT_FALSE(fs::exists(backup + "/mavnow.kdt.tmp"));
  EXPECT_EQ(ReadFile(outside + "backup/mavnow.kdt"), planted);
  int dayFiles = 0;
  for (const auto& entry : fs::directory_iterator(history + "day")) {
    ++dayFiles;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << entry.path();
    EXPECT_EQ(fs::file_size(entry.path()), sizeof(DayBar)) << entry.path();
  }
  EXPECT_GT(dayFiles, 0);
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

}  // namespace
