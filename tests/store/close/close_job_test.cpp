// The close-of-day job as the market-day thread runs it: the final snapshot,
// pruning of earlier backup directories, the day's backup and every table's
// close of day.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "close_market.h"
#include "foundation/text.h"

namespace {

namespace fs = std::filesystem;

class CloseJobTest : public CloseFixture {
 protected:
  std::string RealtimeDir() { return Root() + "/sysdata/realtime/zarni/"; }
  std::string TodayName() { return FormatText("%08d.dat", LocalDateNow()); }

  std::set<std::string> SubDirectories() {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(RealtimeDir())) {
      if (entry.is_directory()) names.insert(entry.path().filename().string());
    }
    return names;
  }

  void ClearSubDirectories() {
    for (const std::string& name : SubDirectories()) fs::remove_all(RealtimeDir() + name);
  }

  // A backup directory of an earlier day with content, nested directories too.
  void MakeBackup(const std::string& name) {
    WriteFile(RealtimeDir() + name + "/mavnow.kdt", "old");
    WriteFile(RealtimeDir() + name + "/nested/deeper/file", "old");
  }
};

std::vector<std::string> Dated(int first, int last) {
  std::vector<std::string> names;
  for (int day = first; day <= last; ++day) names.push_back(FormatText("202001%02d.dat", day));
  return names;
}

TEST_F(CloseJobTest, PruningKeepsTheHighestNamesThenAddsToday) {
  Settings();
  StartDriver(CloseMarketScript());
  struct Case {
    const char* name;
    int keep;
    std::vector<std::string> before;
    std::vector<std::string> survivors;  // besides today's
  };
  // A close that runs again on the same day (after a crash, or a restart
  // after the close time) finds the day's own directory already there.
  std::vector<std::string> again = Dated(1, 12);
  again.push_back(TodayName());
  const Case cases[] = {
      {"ten of twelve days", 10, Dated(1, 12), Dated(3, 12)},
      {"none kept", 0, Dated(1, 3), {}},
      // Byte order, unsigned: "备份" (bytes from 0xE5) > "zzz" > dates > "000".
      {"other names sort with the dates",
       3,
       {"20200101.dat", "20200102.dat", "zzz", "000", "备份"},
       {"备份", "zzz", "20200102.dat"}},
      {"no sub-directories", 0, {}, {}},
      {"a repeated close does not count the day's own", 10, again, Dated(3, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearSubDirectories();
    for (const std::string& name : c.before) MakeBackup(name);
    Settings("maxbackupfiledays = " + std::to_string(c.keep));
    ASSERT_EQ(Store().InitDay(), 1);
    const std::string mavnow = ReadFile(Realtime("mavnow.kdt"));
    ASSERT_EQ(Store().CloseDay(), 1);

    std::set<std::string> expected(c.survivors.begin(), c.survivors.end());
    expected.insert(TodayName());
    EXPECT_EQ(SubDirectories(), expected);
    // The real-time files themselves are never pruned.
    EXPECT_EQ(ReadFile(Realtime("mavnow.kdt")), mavnow);
  }
}

TEST_F(CloseJobTest, JobWritesHistoryAndARunOnTheSameDayKeepsTheFirstCopies) {
  OpenDay();
  Apply(RowZeroClose());
  ASSERT_EQ(Store().CloseDay(), 1);
  EXPECT_FALSE(Store().IsInitialised());
  EXPECT_EQ(Store().GetStoreDate(), LocalDateNow());

  // The day's directory holds a copy of each real-time file.
  const std::string backup = RealtimeDir() + TodayName() + "/";
  const std::pair<const char*, const char*> copies[] = {{"mavinfo.kdt", "mavinfo.kdt"},
                                                        {"mavnow.kdt", "mavnow.kdt"},
                                                        {"mavnowex.kdt", "mavnowex.kdt"},
                                                        {"mavhisn.kdt", "mavhis.kdt"},
                                                        {"mavtran.kdt", "mavtra.kdt"}};
  for (const auto& [from, to] : copies) {
    SCOPED_TRACE(to);
    ASSERT_TRUE(fs::exists(backup + to));
    EXPECT_EQ(ReadFile(backup + to), ReadFile(Realtime(from)));
  }
  // The quote table's history: the bar survives the job's final snapshot
  // (whose smaller volume is refused), the CDP file and the name table.
  const std::vector<DayBar> bars = ReadBars(DayFile("IF2701"));
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(+bars[0].closePrice, 1000);
  EXPECT_EQ(ReadCdp().records.size(), 2u);
  EXPECT_EQ(ReadFile(ConfigIO().GetNametblPath()).size(), 3u * 16);

  // A second run later that day: whole copies stay, no second bar. A copy
  // cut short and a link in the backup directory are replaced by whole
  // copies; the file the link points to is left as it was.
  std::map<std::string, std::string> first;
  for (const auto& [from, to] : copies) {
    first[to] = std::string(ReadFile(backup + to).size(), 'F');
    WriteFile(backup + to, first[to]);
  }
  WriteFile(backup + "mavnow.kdt", "16 bytes of data");
  const std::string outside = RealtimeDir() + "../outside.kdt";
  WriteFile(outside, "not a copy");
  fs::remove(backup + "mavhis.kdt");
  fs::create_symlink(outside, backup + "mavhis.kdt");
  ASSERT_EQ(Store().InitDay(), 1);
  Apply(RowZeroClose(900));
  ASSERT_EQ(Store().CloseDay(), 1);
  for (const auto& [from, to] : copies) {
    const bool replaced = std::string(to) == "mavnow.kdt" || std::string(to) == "mavhis.kdt";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(backup + to))) << to;
    EXPECT_EQ(ReadFile(backup + to), replaced ? ReadFile(Realtime(from)) : first[to]) << to;
  }
  EXPECT_EQ(ReadFile(outside), "not a copy");
  EXPECT_FALSE(fs::exists(backup + "mavnow.kdt.tmp"));
  EXPECT_EQ(ReadBars(DayFile("IF2701")).size(), 1u);
}

}  // namespace
