// The close-of-day job cut short — by a crash, a full disk or a stop — and run
// again: the second run leaves exactly the files of an uninterrupted close,
// and the job's result and log say when it failed.
#include <filesystem>
#include <map>

#include "close_market.h"
#include "support/faultfs/fault_fs.h"

namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

class CloseRestartTest : public CloseFixture {
 protected:
  void TearDown() override {
    FaultFsClear();
    CloseFixture::TearDown();
  }

  std::string History() { return Root() + "/sysdata/history/zarni"; }
  std::string Backup() { return ConfigIO().GetDailyDataPath(); }

  // The day: row 0 trades in two minutes and closes; the trend file holds it.
  void TradeTheDay() {
    OpenDay("keep1mindays = 2\nkeep5mindays = 2");
    const int32_t date = Store().MarketTable().GetMarketDate();
    Store().UpdateMarketClock(date, 93000);
    Apply(RowZeroClose(400));
    Store().UpdateMarketClock(date, kCloseClock);
    Apply(RowZeroClose());
    Store().FlushMinute();
  }

  // A new start of the same day, the market clock where it was at the close.
  void StartAgain() {
    ASSERT_EQ(Store().InitDay(), 1);
    Store().UpdateMarketClock(Store().MarketTable().GetMarketDate(), kCloseClock);
  }

  static constexpr int32_t kCloseClock = 101000;

  // Every file of the history and the day's backup directory.
  Files Written() {
    Files files;
    for (const std::string& dir : {History(), Backup()}) {
      if (!fs::exists(dir)) continue;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
      }
    }
    return files;
  }

  // Removes the day's files, so that the next close writes all of them again.
  void ForgetTheDay() {
    fs::remove_all(Backup());
    for (const char* dir : {"/day", "/1mn", "/min"}) {
      for (const fs::directory_entry& entry : fs::directory_iterator(History() + dir)) {
        fs::remove(entry.path());
      }
    }
  }

  static void ExpectSame(const Files& actual, const Files& expected) {
    for (const auto& [path, bytes] : expected) {
      const auto found = actual.find(path);
      if (found == actual.end()) {
        ADD_FAILURE() << "missing " << path;
      } else {
        std::size_t at = 0;
        while (at < bytes.size() && at < found->second.size() && bytes[at] == found->second[at]) {
          ++at;
        }
        EXPECT_TRUE(found->second == bytes)
            << path << ": " << found->second.size() << " bytes, " << bytes.size()
            << " expected, first difference at " << at;
      }
    }
    for (const auto& [path, bytes] : actual) {
      EXPECT_TRUE(expected.count(path) == 1) << "left over: " << path;
    }
  }
};

// A crash part way through the job leaves history files partly written, a
// half copy under its temporary name and a half rewrite of the CDP file; the
// start that follows runs the close again and completes every file.
TEST_F(CloseRestartTest, ACloseCutShortByACrashIsCompletedByTheNextOne) {
  TradeTheDay();
  ASSERT_EQ(Store().CloseDay(), 1);
  const Files expected = Written();
  const std::string day = History() + "/day/IF2701.day";
  const std::string one = History() + "/1mn/IF2701.1mn";
  const std::string five = History() + "/min/IF2701.nmn";
  ASSERT_EQ(expected.at(one).size(), 270u * 40);

  // What the crash left: today's day bar torn, 146 of 240 one-minute bars,
  // 20 five-minute bars and a torn one, half copies that never got their name.
  WriteFile(day, expected.at(day).substr(0, 13));
  WriteFile(one, expected.at(one).substr(0, 146 * 40));
  WriteFile(five, expected.at(five).substr(0, 20 * 40 + 7));
  for (const char* name : {"/mavnow.kdt", "/mavtra.kdt"}) {
    const std::string copy = Backup() + name;
    fs::remove(copy);
    WriteFile(copy + ".tmp", expected.at(copy).substr(0, expected.at(copy).size() / 2));
  }
  WriteFile(ConfigIO().GetCdpPath() + ".tmp", "half");

  StartAgain();
  ASSERT_EQ(Store().CloseDay(), 1);
  ExpectSame(Written(), expected);
}

// A stop request ends the job between two files; wherever it came, the store
// stays initialised and the next close finishes the day exactly.
TEST_F(CloseRestartTest, AStopBetweenAnyTwoFilesLeavesADayTheNextCloseCompletes) {
  TradeTheDay();
  ASSERT_EQ(Store().CloseDay(), 1);
  const Files expected = Written();
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    ForgetTheDay();
    StartAgain();
    int asked = 0;
    const int32_t result = Store().CloseDay([&] { return ++asked > allowed; });
    if (result == 1) break;  // the stop came after the last file
    ASSERT_EQ(result, DataIO::kCloseStopped);
    EXPECT_TRUE(Store().IsInitialised());
    EXPECT_EQ(Store().GetLastClose().result, DataIO::kCloseStopped);
    EXPECT_TRUE(ServiceCapture::Contains("<DataIO>收盘作业被停止"));
    ASSERT_EQ(Store().CloseDay(), 1);
    ExpectSame(Written(), expected);
    ASSERT_LT(allowed, 100);
  }
}

// A disk that fills up during the job: writes come up short, then fail. Each
// failed file is logged, the job says it failed, the good CDP file and name
// table stay, no half copy carries a final name; once there is room again,
// the next close writes the day whole.
TEST_F(CloseRestartTest, AFullDiskFailsTheJobLoudlyAndTheNextCloseRepairsIt) {
  TradeTheDay();
  ASSERT_EQ(Store().CloseDay(), 1);
  const Files expected = Written();
  const std::string cdp = ConfigIO().GetCdpPath();
  const std::string names = ConfigIO().GetNametblPath();

  ForgetTheDay();
  StartAgain();
  ServiceCapture::Clear();
  FaultFsSet(kFaultQuota, (Root() + "/sysdata/").c_str(), 1500);
  EXPECT_EQ(Store().CloseDay(), DataIO::kCloseFilesFailed);
  FaultFsClear();

  EXPECT_GT(FaultFsRefusals(), 0);
  const DataIO::CloseOutcome outcome = Store().GetLastClose();
  EXPECT_EQ(outcome.result, DataIO::kCloseFilesFailed);
  EXPECT_EQ(outcome.date, LocalDateNow());
  EXPECT_GT(outcome.failedFiles, 5);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>收盘作业失败[" +
                                       std::to_string(outcome.failedFiles) + "个文件未能写入"));
  EXPECT_FALSE(ServiceCapture::Contains("<DataIO>收盘作业结束..."));
  const std::string failedCopy = "发生错误[<Linux>No space left on device.]";
  for (const std::string& line :
       {"<DataIO>写入CDP文件" + cdp + failedCopy, "<DataIO>写入名称代码表文件" + names + failedCopy,
        "<DataIO>写入日线文件" + History() + "/day/IF2701.day" + failedCopy,
        "<DataIO>写入5分钟文件" + History() + "/min/IF2701.nmn" + failedCopy,
        "<DataIO>写入1分钟文件" + History() + "/1mn/IF2703.1mn" + failedCopy,
        "到" + Backup() + "/mavtra.kdt" + failedCopy}) {
    EXPECT_TRUE(ServiceCapture::Contains(line)) << line;
  }
  EXPECT_EQ(ReadFile(cdp), expected.at(cdp));
  EXPECT_EQ(ReadFile(names), expected.at(names));
  // Every file there is whole: a backup copy complete, a history file as it
  // was before the day (no bars); nothing half written.
  for (const auto& [path, bytes] : Written()) {
    EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
    if (path.rfind(Backup(), 0) == 0) {
      EXPECT_EQ(bytes, expected.at(path)) << path;
    } else if (path != cdp && path != names) {
      EXPECT_EQ(bytes, "") << path;
    }
  }

  StartAgain();
  ServiceCapture::Clear();
  ASSERT_EQ(Store().CloseDay(), 1) << ::testing::PrintToString(ServiceCapture::Lines());
  ExpectSame(Written(), expected);
  EXPECT_EQ(Store().GetLastClose().result, 1);
}

}  // namespace
