// A simulated day through the real process, recorded by libzarnirecord.so
// around the simulated market, then replayed by libzarnireplay.so into a
// fresh data root with the same settings: the real-time files after the
// close, the day's backup and the history files are the same bytes.
//
// The trend files (mavhisn.kdt, mavhisn2.kdt and the backup mavhis.kdt) are
// the image of the last minute flush, which runs when the local minute
// advances while the market trades; the close-of-day job does not write them
// again. So each run closes only after a local minute has begun since its
// last frame was due, and the last flush holds the whole day in both.
//
// One field legitimately differs: the market minute in the header of
// mavinfo.kdt (bytes 4-5, in the real-time file and in its backup copy). The
// simulated market clock runs on after the close of the market, and the unit
// keeps applying clock frames while its close-of-day job runs, so the minute
// written last depends on how long the job took, in the recording run as in
// any other. The test compares every other byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "drivers/replay/capture_reader.h"
#include "foundation/date_time.h"
#include "support/day_time.h"
#include "support/unit_process.h"
#include "zarni/records.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;

// Every file below dir, by its path relative to dir.
std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string content = ReadFile(entry.path().string());
    if (entry.path().filename() == "mavinfo.kdt" && content.size() >= sizeof(MarketFileHeader)) {
      content[offsetof(MarketFileHeader, marketMinute)] = 0;
      content[offsetof(MarketFileHeader, marketMinute) + 1] = 0;
    }
    files[fs::relative(entry.path(), dir).string()] = content;
  }
  return files;
}

void ExpectSameFiles(UnitProcess& original, UnitProcess& replay);

class DeterminismProcessTest : public ::testing::Test {
 protected:
  // The unit's settings, the same for both runs but for the paths and the
  // close time (a local time of day, so it moves with the run).
  void WriteUnitSettings(UnitProcess& unit, const std::string& driver, int32_t closeTime) {
    unit.InstallServiceManager();
    unit.InstallNetworkFiles(47003);
    unit.WriteSettings(
        "[DriverConfig]\nDriverPath = " + unit.AppDir() + "/" + driver +
        "\n[MarketConfig]\nOpenTime = 0\nCloseTime = " + std::to_string(closeTime) +
        "\nkeep1mindays = 2\nkeep5mindays = 5\n[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n");
  }

  // A close time 3 s into the first local minute that begins at least
  // `seconds` from now: a minute flush then lies between the day's last
  // frames and the close.
  static int32_t CloseAfterAMinuteFlush(int32_t seconds) {
    const int32_t due = SecondsOfDay(LocalTimeNow()) + seconds;
    return HhMmSs((due / 60 + 1) * 60 + 3);
  }

  // Runs the unit until its close-of-day job has ended, then stops it.
  void RunDay(UnitProcess& unit) {
    ASSERT_TRUE(unit.Start({"test"}));
    ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000))
        << unit.Stderr();
    ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 180000))
        << unit.Stderr();
    unit.Signal(SIGTERM);
    ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  }
};

TEST_F(DeterminismProcessTest, AReplayedDayWritesTheRecordedDaysFiles) {
  // The recording run: 07:45 to 15:15 market time at 600x is about 45 s; the
  // unit initialises its day some 5 s after the start, well before the open.
  UnitProcess original;
  const std::string capture = original.Root() + "/day.zcap";
  fs::copy_file(kBin + "/libzarnisim.so", original.AppDir() + "/libzarnisim.so");
  fs::copy_file(kBin + "/libzarnirecord.so", original.AppDir() + "/libzarnirecord.so");
  WriteFile(original.AppDir() + "/zarnisim.ini",
            "[Sim]\nSeed = 11\nStartTime = 074500\nSpeed = 600\n");
  WriteFile(original.AppDir() + "/zarnirecord.ini",
            "[Record]\nDriver = libzarnisim.so\nCaptureFile = " + capture + "\nCompress = 1\n");
  WriteUnitSettings(original, "libzarnirecord.so", CloseAfterAMinuteFlush(52));
  RunDay(original);
  ASSERT_TRUE(fs::exists(capture)) << original.Stderr();
  EXPECT_NE(original.Stderr().find("<ZarniRecord>capture " + capture + " closed"),
            std::string::npos)
      << original.Stderr();

  CaptureReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(capture, error)) << error;
  CaptureRecord record;
  while (reader.Next(record)) {
  }
  EXPECT_EQ(reader.Stop(), CaptureStop::kClean) << reader.StopReason();
  EXPECT_EQ(original.Stderr().find("capture buffer full"), std::string::npos);

  // The replay runs: four times as fast as the recording (some 5 s until the
  // unit's first pull, then about 40 s of the recording in 10 s), and as fast
  // as the unit takes the frames, where the frames recorded after the day's
  // initialisation pulls would reach the unit before its initialisation has
  // ended unless the driver holds them.
  for (const char* speed : {"4", "max"}) {
    SCOPED_TRACE(std::string("Speed = ") + speed);
    UnitProcess replay;
    fs::copy_file(kBin + "/libzarnireplay.so", replay.AppDir() + "/libzarnireplay.so");
    WriteFile(replay.AppDir() + "/zarnireplay.ini",
              "[Replay]\nCaptureFile = " + capture + "\nSpeed = " + speed + "\n");
    WriteUnitSettings(replay, "libzarnireplay.so",
                      CloseAfterAMinuteFlush(std::string(speed) == "max" ? 12 : 26));
    RunDay(replay);
    EXPECT_NE(replay.Stderr().find("<ZarniReplay>capture replayed"), std::string::npos);
    EXPECT_EQ(replay.Stderr().find("no status call within"), std::string::npos) << replay.Stderr();
    ExpectSameFiles(original, replay);
  }
}

void ExpectSameFiles(UnitProcess& original, UnitProcess& replay) {
  for (const char* dir : {"/sysdata/realtime/zarni", "/sysdata/history/zarni"}) {
    const auto recorded = FilesBelow(original.DataRoot() + dir);
    const auto replayed = FilesBelow(replay.DataRoot() + dir);
    ASSERT_FALSE(recorded.empty()) << dir;
    std::vector<std::string> recordedNames, replayedNames;
    for (const auto& [name, content] : recorded) recordedNames.push_back(name);
    for (const auto& [name, content] : replayed) replayedNames.push_back(name);
    ASSERT_EQ(recordedNames, replayedNames) << dir;
    for (const auto& [name, content] : recorded) {
      const std::string& other = replayed.at(name);
      if (content == other) continue;
      size_t at = 0;
      while (at < content.size() && at < other.size() && content[at] == other[at]) ++at;
      ADD_FAILURE() << dir << "/" << name << " differs at byte " << at << " (sizes "
                    << content.size() << " and " << other.size() << ")";
    }
  }
}

}  // namespace
