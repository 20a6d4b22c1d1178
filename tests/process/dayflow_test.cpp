// The market-day controller on a clock of the test's own: a whole trading day,
// a rest day and a start after the close pass in seconds. The store, the
// driver module (with the scripted driver) and the broadcast are the real ones.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "SrvUnit/monitor/unit_status.h"
#include "SrvUnit/process/dcd_process.h"
#include "support/day_time.h"
#include "support/store_fixture.h"
#include "support/wait_for.h"
#include "zarni/unit_heartbeat.h"

namespace {

// Local date and time are set by the test; every Sleep advances the tick
// counter by the time asked for and yields briefly, so that 5-second retries
// and 6-second reports take a hundred-odd passes, not seconds.
class TestClock : public DayClock {
 public:
  int32_t LocalDate() override { return date.load(); }
  int32_t LocalTime() override { return time.load(); }
  uint32_t Tick() override { return tick.load(); }
  void Sleep(uint32_t milliseconds) override {
    tick += milliseconds;
    ++passes;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  // Waits until the controller has made `count` more passes.
  void WaitPasses(int count) {
    const int target = passes.load() + count;
    while (passes.load() < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::atomic<int32_t> date{0};
  std::atomic<int32_t> time{80000};
  std::atomic<uint32_t> tick{1000};
  std::atomic<int> passes{0};
};

int CountLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : ServiceCapture::Lines()) n += line.find(text) != std::string::npos;
  return n;
}

class DayFlowTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    clock_.date = LocalDateNow();
    WriteFile(Root() + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
    std::string info(64, '\0');
    info[16] = static_cast<char>(0xB7);  // port 47001, big-endian
    info[17] = static_cast<char>(0x99);
    WriteFile(Root() + "/sysdata/realtime/dcdinfo.dat", info);
    DcdProcessIO().SetClock(&clock_);
    // Every date is a trading day unless a test asks for the calendar, so that
    // the tests do not depend on the weekday they run on.
    ConfigIO().SetTestMode(1);
  }
  void TearDown() override {
    DcdProcessIO().Stop();
    DcdProcessIO().SetClock(nullptr);
    ConfigIO().SetTestMode(0);
    StoreFixture::TearDown();
  }

  void StartDay(const std::string& marketConfig, const std::string& script) {
    Settings("OpenTime = 90000\nCloseTime = 160000\n" + marketConfig);
    StartDriver(script);
    ASSERT_EQ(DcdProcessIO().Start(), 1);
  }

  TestClock clock_;
};

TEST_F(DayFlowTest, AWholeTradingDay) {
  StartDay("", IndexMarketScript(4));
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kInit);

  clock_.time = 85959;
  clock_.WaitPasses(150);  // well past the 5-second retry wait, but before the open
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kInit);
  EXPECT_EQ(CountLines("<DataIO>转码开始初始化..."), 0);
  EXPECT_EQ(DcdProcessIO().GetInitStep(), kInitStepWaitingForOpen);  // STATUS says so

  clock_.time = 90000;
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>初始化流程结束，进入行情状态。"));
  EXPECT_TRUE(ServiceCapture::Contains("<MDcdProcessIO>开始进入初始化流程..."));
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kQuote);

  // A trade, then the local minute advances: the minute flush writes the trend.
  Store().UpdateMarketClock(LocalDateNow(), 93000);
  ASSERT_EQ(Store().UpdateQuote(MakeQuote(1, 36111, 7)), 1);
  clock_.time = 93100;
  clock_.WaitPasses(5);
  const std::string trend = ReadFile(Realtime("mavhisn.kdt"));
  ASSERT_EQ(trend.size(), 4u * 7588);
  TrendRecord record{};
  std::memcpy(&record, trend.data() + (1 * 271 + 15) * sizeof(TrendRecord), sizeof record);
  EXPECT_EQ(+record.price, 36111);

  // The status report comes every 6 seconds of ticks.
  const int reports = CountLines("info ");
  clock_.WaitPasses(125);
  EXPECT_GE(CountLines("info "), reports + 1);

  clock_.time = 155959;
  clock_.WaitPasses(5);
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kQuote);
  clock_.time = 160000;
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。"));
  EXPECT_TRUE(ServiceCapture::Contains("<MDcdProcessIO>开始进入收盘作业流程..."));
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>收盘作业结束..."));
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kAfterMarket);
  EXPECT_TRUE(std::filesystem::is_directory(Realtime(std::to_string(LocalDateNow()) + ".dat")));

  // The rest of the day: nothing more happens.
  clock_.WaitPasses(50);
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kAfterMarket);
  EXPECT_EQ(CountLines("<MDcdProcessIO>盘后状态结束"), 0);
}

TEST_F(DayFlowTest, NoDataYetIsRetriedEveryFiveSeconds) {
  clock_.time = 100000;
  StartDay("", IndexMarketScript(4) + "nodata 3\n");
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>初始化流程结束，进入行情状态。"));
  EXPECT_EQ(CountLines("<MDcdProcessIO>无法从驱动获得数据，等待5秒继续该流程。"), 3);
}

TEST_F(DayFlowTest, AStartAfterTheCloseInitialisesThenClosesAtOnce) {
  clock_.time = 170000;
  StartDay("", IndexMarketScript(4));
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。"));
  EXPECT_TRUE(ServiceCapture::Contains("<MDcdProcessIO>初始化流程结束，进入行情状态。"));
}

TEST_F(DayFlowTest, ARestDayIsNotedOnceThenTheNextTradingDayStarts) {
  // A Saturday and the Monday after it, both after today (the store keeps the
  // real date of earlier days: neither may be it). The driver's market date is
  // the real date, so the store is told to take it as today.
  const int32_t saturday = NextWeekday(DaysAfter(LocalDateNow(), 2), 6);
  const int32_t monday = DaysAfter(saturday, 2);
  ConfigIO().SetTestMode(0);
  clock_.date = saturday;
  clock_.time = 100000;
  StartDay("NoCheckLocalDate = true\n", IndexMarketScript(4));
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kAfterMarket);
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>今日为休息日。"));
  clock_.WaitPasses(50);
  EXPECT_EQ(CountLines("<MDcdProcessIO>今日为休息日。"), 1);

  clock_.date = monday;
  clock_.time = 80000;
  clock_.WaitPasses(20);
  EXPECT_EQ(DcdProcessIO().GetState(), MDcdProcessIO::kAfterMarket);
  clock_.time = 90000;
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>盘后状态结束，进入初始化状态。"));
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>初始化流程结束，进入行情状态。"));
}

// The process's open descriptors, each with what it refers to.
std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    open.push_back(entry.path().filename().string() + " " +
                   std::filesystem::read_symlink(entry.path(), error).string());
  }
  return open;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(DayFlowTest, DayAfterDayKeepsNoFilesOpen) {
  // The store takes the driver's (real) date as today, the controller's clock
  // says another date: after every close the store's date differs from the
  // controller's "today", so each pass after 17:00 starts a new day at once —
  // initialisation, quote state, close job — many days in a few seconds.
  clock_.date = DaysAfter(LocalDateNow(), 2);
  clock_.time = 170000;
  StartDay("NoCheckLocalDate = true\n", IndexMarketScript(4));
  auto closes = [] { return CountLines("<DataIO>收盘作业结束..."); };
  ASSERT_TRUE(WaitFor([&] { return closes() >= 2; }, 20000));
  const std::vector<std::string> descriptors = OpenDescriptors();
  ASSERT_TRUE(WaitFor([&] { return closes() >= 22; }, 60000));
  DcdProcessIO().Stop();
  Store().Close();  // the day that was running when the controller stopped
  const std::vector<std::string> after = OpenDescriptors();
  EXPECT_LE(after.size(), descriptors.size())
      << "during the days:\n" << Listed(descriptors) << "after them:\n" << Listed(after);
  const int days = CountLines("<MDcdProcessIO>初始化流程结束，进入行情状态。");
  EXPECT_TRUE(closes() == days || closes() == days - 1) << closes() << " of " << days;
}

}  // namespace

namespace {

// The heartbeat: one line at each new minute of the quote state, with the
// rates of the minute since the previous line; none outside the quote state.
TEST_F(DayFlowTest, AHeartbeatLineEachMinuteWhileTrading) {
  const char kBeat[] = "<MDcdProcessIO>运行状态: ";
  StartDay("", IndexMarketScript(4));
  clock_.time = 90000;
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>初始化流程结束，进入行情状态。"));
  clock_.WaitPasses(3);
  // The first quote pass flushes at once, too soon for a rate: no line.
  const int first = CountLines(kBeat);
  EXPECT_EQ(first, 0);

  Store().UpdateMarketClock(LocalDateNow(), 90030);
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(Store().UpdateQuote(MakeQuote(1, 36100 + i, i)), 1);
  clock_.WaitPasses(3);
  EXPECT_EQ(CountLines(kBeat), first);  // the same minute: no line
  clock_.tick += 60000;
  clock_.time = 90100;
  ASSERT_TRUE(WaitFor([&] { return CountLines(kBeat) == first + 1; }));
  std::string line;
  for (const std::string& l : ServiceCapture::Lines()) {
    if (l.find(kBeat) != std::string::npos) line = l;
  }
  // Six updates in a minute (and a few passes).
  EXPECT_NE(line.find("行情更新0.1笔/秒"), std::string::npos) << line;
  EXPECT_NE(line.find("帧队列0帧0KB"), std::string::npos) << line;
  EXPECT_NE(line.find("市场时钟滞后"), std::string::npos) << line;
  EXPECT_EQ(line.find("市场时钟滞后未知"), std::string::npos) << line;
  EXPECT_NE(line.find("丢帧0(累计0)"), std::string::npos) << line;

  clock_.time = 160000;
  ASSERT_TRUE(ServiceCapture::WaitFor("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。"));
  const int afterClose = CountLines(kBeat);
  // The status reading of the day: the state, the flushes, the close job.
  const UnitStatus status = CollectUnitStatus();
  EXPECT_EQ(status.stateName, "after_market");
  EXPECT_GE(status.minuteFlushes, 2u);
  EXPECT_GE(status.closeJobs, 1u);
  EXPECT_EQ(status.lastCloseResult, 1);
  EXPECT_EQ(status.lastCloseDate, LocalDateNow());
  EXPECT_GE(status.heartbeats, 1u);
  clock_.time = 160100;
  clock_.WaitPasses(20);
  EXPECT_EQ(CountLines(kBeat), afterClose);
}

}  // namespace
