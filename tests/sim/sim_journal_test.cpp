// The driver's journals: the record of every pushed quote (PushLog) and the
// state that lets a later BeginWork continue the market (StateFile).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "sim_harness.h"

namespace {

// One record line of the push log: the quote's identity along the walk.
struct LogRecord {
  // Dates are yyyymmdd and times hhmmss, both read as plain integers, so 09:30:00 becomes 93000
  // without its leading zero.
  int32_t date = 0;
  int32_t time = 0;
  int row = 0;
  int32_t last = 0;
  double volume = 0;
  double openInterest = 0;
  // Leaves out date and time on purpose: two runs may push the same update at different clock
  // times, yet row, price, volume and open interest must agree exactly.
  auto Walk() const { return std::make_tuple(row, last, volume, openInterest); }
};

struct PushLogFile {
  std::vector<LogRecord> records;
  std::vector<std::string> comments;
};

// Can be called while the driver is still appending. A last line without its line end sets eof and
// is dropped, whereas a finished last line ends at its newline and is kept. Lines starting with #
// go to comments, and a line with fewer than six readable fields fails the test.
PushLogFile ReadPushLog(const std::string& path) {
  PushLogFile out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;  // no line end yet: the driver is still writing it
    if (!line.empty() && line[0] == '#') {
      out.comments.push_back(line);
      continue;
    }
    LogRecord r;
    std::istringstream fields(line);
    fields >> r.date >> r.time >> r.row >> r.last >> r.volume >> r.openInterest;
    EXPECT_FALSE(fields.fail()) << line;
    out.records.push_back(r);
  }
  return out;
}

// Builds a saved state by hand. Here start counts seconds since midnight, so 09:30 is 9 * 3600 +
// 30 * 60 = 34200, unlike the hhmmss form of StartTime in the settings. The casts match the 64-bit
// values to the printf formats on every platform.
std::string StateLine(int32_t date, uint64_t seed, int64_t originMs, int32_t start, double speed,
                      uint64_t steps) {
  char text[256];
  std::snprintf(text, sizeof text,
                "zarnisim-state 1 date=%d seed=%llu market=0 origin_ms=%lld start=%d speed=%f "
                "steps=%llu closed=0\n",
                date, static_cast<unsigned long long>(seed), static_cast<long long>(originMs),
                start, speed, static_cast<unsigned long long>(steps));
  return text;
}

// Uses the system clock because a saved origin has to keep its meaning from one run to the next,
// which a steady clock does not promise.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SimJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::Get().Reset(20000); }

  // Runs the driver until the push log holds at least n records.
  static void RunUntil(SimLib& lib, const std::string& pushLog, size_t n) {
    ASSERT_EQ(lib.Begin(), 1);
    EXPECT_TRUE(Recorder::Get().WaitFor(
        [&](const auto&) { return ReadPushLog(pushLog).records.size() >= n; }));
    ASSERT_EQ(lib.endWork(), 1);
  }
};

TEST_F(SimJournalTest, PushLogHoldsEveryPushedQuoteInOrder) {
  SimIniFile ini("[Sim]\nMarketDate=20270115\nStartTime=093000\nSpeed=600\nPushLog=pushed.txt\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  RunUntil(lib, ini.Dir() / "pushed.txt", 2000);

  // Both sides are read after endWork, when nothing more is pushed or written; otherwise the exact
  // count below could not hold.
  std::vector<DecodedQuote> pushed = PushedQuotes(Recorder::Get().Frames());
  PushLogFile log = ReadPushLog(ini.Dir() / "pushed.txt");
  ASSERT_EQ(log.comments.size(), 1u);
  EXPECT_NE(log.comments[0].find("begin market 20270115 clock 09:30:00 steps 0 fresh"),
            std::string::npos)
      << log.comments[0];
  ASSERT_EQ(log.records.size(), pushed.size()) << "one line per pushed record, none more";
  int32_t previousTime = 0;
  for (size_t i = 0; i < pushed.size(); ++i) {
    const LogRecord& r = log.records[i];
    const DecodedQuote& q = pushed[i];
    ASSERT_EQ(r.Walk(), std::make_tuple(int{q.row}, int32_t{q.lastPrice}, double{q.volume},
                                        double{q.openInterest}))
        << "record " << i;
    EXPECT_EQ(r.date, 20270115);
    EXPECT_GE(r.time, 93000);
    // At speed 600 the two trading hours from 09:30 pass in twelve real seconds, so the 2000
    // records have to arrive before the lunch break at 11:30.
    EXPECT_LT(r.time, 113000);
    // Equal times are allowed, since several updates can fall within one market second.
    EXPECT_GE(r.time, previousTime);
    previousTime = r.time;
  }
}

TEST_F(SimJournalTest, StateFileContinuesTheWalkAndTheClock) {
  const std::string settings = "[Sim]\nMarketDate=20270115\nStartTime=093000\nSpeed=600\nSeed=9\n";
  std::vector<LogRecord> interrupted;
  int32_t lastTimeBefore = 0;
  {
    SimIniFile ini(settings + "StateFile=state.txt\nPushLog=pushed.txt\n");
    SimLib lib;
    ASSERT_TRUE(lib.Loaded());
    RunUntil(lib, ini.Dir() / "pushed.txt", 1500);
    lastTimeBefore = ReadPushLog(ini.Dir() / "pushed.txt").records.back().time;
    EXPECT_NE(ReadFile(ini.Dir() / "state.txt").find("date=20270115 seed=9"), std::string::npos);

    Recorder::Get().Reset(20000);
    // The second run appends to the same log, so 3000 includes the first run's records, and the
    // two comment lines checked below mark the two starts.
    RunUntil(lib, ini.Dir() / "pushed.txt", 3000);
    EXPECT_TRUE(Recorder::Get().HasLog("market of 20270115 continued at"));
    PushLogFile log = ReadPushLog(ini.Dir() / "pushed.txt");
    ASSERT_EQ(log.comments.size(), 2u);
    EXPECT_NE(log.comments[1].find(" continued"), std::string::npos) << log.comments[1];
    // The records are copied out because the log's settings object and library end with this
    // block, before the uninterrupted market starts.
    interrupted = log.records;
  }
  // The second run's clock goes on from the first's, never back to StartTime.
  bool second = false;
  for (size_t i = 1; i < interrupted.size(); ++i) {
    if (interrupted[i].time < interrupted[i - 1].time) ADD_FAILURE() << "clock back at " << i;
    // A record later than the first run's last one proves that the continued run really pushed
    // something.
    if (interrupted[i].time > lastTimeBefore) second = true;
  }
  EXPECT_TRUE(second);

  // Both runs together pushed exactly what one uninterrupted market pushes.
  SimIniFile ini(settings + "PushLog=pushed.txt\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  RunUntil(lib, ini.Dir() / "pushed.txt", interrupted.size());
  std::vector<LogRecord> whole = ReadPushLog(ini.Dir() / "pushed.txt").records;
  ASSERT_GE(whole.size(), interrupted.size());
  for (size_t i = 0; i < interrupted.size(); ++i) {
    ASSERT_EQ(interrupted[i].Walk(), whole[i].Walk()) << "record " << i;
  }
}

TEST_F(SimJournalTest, TheClockRunsOnWhileTheDriverIsDown) {
  // Saved ten real seconds ago at 09:30:00, speed 60: the market now stands
  // at 09:40 or a little later.
  SimIniFile ini("[Sim]\nMarketDate=20270115\nSpeed=60\nSeed=3\nStateFile=state.txt\n");
  // Ten real seconds at speed 60 are 600 market seconds: 34200 + 600 = 34800, which is 09:40.
  // Without StartTime a fresh market would stand near the default 09:14, so the lower bound below
  // tells a continued clock from a new one.
  WriteFile(ini.Dir() / "state.txt", StateLine(20270115, 3, WallMs() - 10000, 34200, 60, 0));
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  MarketInfo info{};
  CategoryInfo cats[16]{};
  ASSERT_EQ(lib.getMarketInfo(&info, cats, 16), 3);
  ASSERT_EQ(lib.endWork(), 1);
  const int32_t time = info.marketTime;
  EXPECT_GE(time, 94000);
  // The upper bound leaves 20 market minutes, or 20 real seconds at this speed, for a slow
  // machine.
  EXPECT_LT(time, 100000);
}

TEST_F(SimJournalTest, AStateOfAnotherDaySeedOrNoStateStartsAfresh) {
  struct Case {
    const char* what;
    std::string state;
  };
  const int64_t now = WallMs();
  // Each state line departs from the settings in one respect and matches otherwise, so each reason
  // for rejecting it is tested alone. In the last one date and seed agree, and only the five
  // billion steps stand in the way.
  const Case cases[] = {
      {"another day", StateLine(20270114, 3, now, 34200, 60, 5000)},
      {"another seed", StateLine(20270115, 4, now, 34200, 60, 5000)},
      {"not a state line", "steps=5000\n"},
      {"too many steps to replay", StateLine(20270115, 3, now, 34200, 60, 5000000000ULL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder::Get().Reset(20000);
    SimIniFile ini(
        "[Sim]\nMarketDate=20270115\nStartTime=100000\nSpeed=60\nSeed=3\nStateFile=state.txt\n");
    WriteFile(ini.Dir() / "state.txt", c.state);
    SimLib lib;
    ASSERT_TRUE(lib.Loaded());
    ASSERT_EQ(lib.Begin(), 1);
    EXPECT_TRUE(Recorder::Get().HasLog("starting afresh"));
    MarketInfo info{};
    CategoryInfo cats[16]{};
    ASSERT_EQ(lib.getMarketInfo(&info, cats, 16), 3);
    const int32_t time = info.marketTime;
    // Ten market minutes after the 10:00 start are ten real seconds at speed 60.
    EXPECT_LT(time, 101000);
    ASSERT_EQ(lib.endWork(), 1);
    // The file now describes the fresh market.
    EXPECT_NE(ReadFile(ini.Dir() / "state.txt").find("date=20270115 seed=3"), std::string::npos);
  }
}

}  // namespace
