// MDriverIO with real driver libraries (copies of the scripted test driver),
// the real frame queue and the real consumer thread.
#include "SrvUnit/driver/driver_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/process/dcd_process.h"
#include "SrvUnit/process/status_io.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/service_binding.h"
#include "SrvUnit/store/data_io.h"
#include "broadcast/broadcast_support.h"
#include "foundation/file_flusher.h"
#include "foundation/stopwatch.h"
#include "foundation/system_info.h"
#include "support/service_capture.h"
#include "support/temp_dir.h"
#include "support/test_market.h"
#include "support/wait_for.h"

namespace {

const std::string kBin = ZARNI_BIN_DIR;

class DriverIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceCapture::Install();
    ServiceCapture::Clear();
    ServiceCapture::refuseUnits = false;
    MSystemInfo::SetProgramDirectory(dir_.Path() + "/");
  }
  void TearDown() override {
    DriverIO().Stop();
    TheDataIO().Close();
  }

  // Installs a copy of a driver library with its script.
  std::string Driver(const std::string& name, const std::string& script,
                     const std::string& library = "libzarnitestdriver.so") {
    const std::string path = dir_ / name;
    std::filesystem::copy_file(kBin + "/" + library, path);
    WriteFile(path + ".script", script);
    return path;
  }

  void Settings(const std::string& main, const std::string& second = "", int mode = 0) {
    WriteFile(dir_ / "zarnidcd.ini", "[DriverConfig]\nDriverMode = " + std::to_string(mode) +
                                         "\nDriverPath = " + main + "\n2ndDriverPath = " + second +
                                         "\n[KovoConfig]\nKovoPath = " + dir_.Path() + "\n");
    ConfigIO().LoadSettings();
    TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  }

  TempDir dir_;
};

// Waits until the store's row holds the expected last price.
bool WaitForLastPrice(uint16_t row, int32_t price) {
  return WaitFor([&] {
    QuoteRecord record{};
    return TheDataIO().BaseData().CopyRow(row, &record, nullptr) && record.lastPrice == price;
  });
}

TEST_F(DriverIOTest, PushedFramesArriveDecodedInOrder) {
  const std::string release = dir_ / "go";
  std::string script = IndexMarketScript(4);
  script += "waitfor " + release + "\n";
  script += "push 19 " + QuotePayloadHex({MakeQuote(0, 36010, 3), MakeQuote(2, 36020, 4)}) + "\n";
  script += "push 15 " + ClockPayloadHex(LocalDateNow(), 93000) + "\n";
  script += "push 19 " + QuotePayloadHex({MakeQuote(0, 36012, 5)}) + "\n";
  script += "push 33 00ff\n";  // another kind: dropped
  script += "push 19 " + QuotePayloadHex({MakeQuote(1, 36030, 6)}) + "\n";
  Settings(Driver("main.so", script));
  ASSERT_EQ(DriverIO().Init(), 1);
  EXPECT_TRUE(ServiceCapture::Contains("启动流驱动[TestDriver-1 V1.00 B007 ]成功"));
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  WriteFile(release, "");
  ASSERT_TRUE(WaitForLastPrice(1, 36030));

  QuoteRecord record{};
  ASSERT_TRUE(TheDataIO().BaseData().CopyRow(0, &record, nullptr));
  EXPECT_EQ(+record.lastPrice, 36012);  // the later frame of the same row wins
  EXPECT_EQ(DecodeCount(record.volume), 5);
  ASSERT_TRUE(TheDataIO().BaseData().CopyRow(2, &record, nullptr));
  EXPECT_EQ(+record.lastPrice, 36020);
  MarketInfo info{};
  TheDataIO().MarketTable().CopyMarketInfo(&info);
  EXPECT_EQ(+info.marketTime, 93000);

  DecodedQuote quotes[8];
  EXPECT_EQ(DriverIO().GetDynamicData(quotes, 8), 4);
  EXPECT_EQ(+quotes[3].row, 3);
  EXPECT_EQ(+quotes[3].lastPrice, 36003);
  EXPECT_EQ(DriverIO().GetDynamicData(quotes, 3), MDriverIO::kMainFramesOverflow);
  NameCodeEntry names[8];
  EXPECT_EQ(DriverIO().GetNameTable(names, 8), 4);
  EXPECT_EQ(std::string(names[1].code, 6), "IF2702");
  EXPECT_EQ(DriverIO().GetNameTable(names, 3), MDriverIO::kMainFramesOverflow);
}

TEST_F(DriverIOTest, TwoDriversMergeAndShiftSecondaryRows) {
  const std::string release = dir_ / "go";
  std::string second = CommodityMarketScript(5);
  second += "waitfor " + release + "\n";
  second += "push 19 " + QuotePayloadHex({MakeQuote(3, 70100, 9)}) + "\n";
  Settings(Driver("main.so", IndexMarketScript(4)), Driver("second.so", second), 3);
  ASSERT_EQ(DriverIO().Init(), 1);

  MarketInfo info{};
  CategoryInfo categories[16]{};
  ASSERT_EQ(DriverIO().GetMarketInfo(&info, categories, 16), 12);
  EXPECT_EQ(+info.categoryCount, 12);
  EXPECT_EQ(+info.instrumentCount, 9);
  EXPECT_EQ(+info.checkCode, 77 + 5);
  EXPECT_EQ(+info.marketNumber, 1);
  EXPECT_EQ(std::string(categories[2].name), "IH");
  EXPECT_EQ(std::string(categories[3].name), "C3");
  EXPECT_EQ(std::string(categories[11].name), "C11");
  EXPECT_TRUE(ServiceCapture::Contains("<MDcdProcessIO>主驱动商品数[4] 辅驱动商品数[5]"));

  ASSERT_EQ(TheDataIO().InitDay(), 1);
  WriteFile(release, "");
  EXPECT_TRUE(WaitForLastPrice(7, 70100));  // the secondary's row 3 follows the main's 4 rows

  DecodedQuote quotes[16];
  ASSERT_EQ(DriverIO().GetDynamicData(quotes, 16), 9);
  EXPECT_EQ(+quotes[4].row, 4);
  EXPECT_EQ(DriverIO().GetDynamicData(quotes, 6), MDriverIO::kSecondFramesOverflow);
  NameCodeEntry names[16];
  EXPECT_EQ(DriverIO().GetNameTable(names, 16), 9);
  EXPECT_EQ(DriverIO().GetNameTable(names, 6), MDriverIO::kSecondFramesOverflow);

  // Status report: the unit's record and both drivers.
  ServiceCapture::Clear();
  StatusIO().ReportStatus(DcdProcessIO().GetDayStatus());
  int infos = 0;
  int statuses = 0;
  for (const std::string& line : ServiceCapture::Lines()) {
    infos += line.rfind("info ", 0) == 0;
    statuses += line.rfind("status ", 0) == 0;
  }
  EXPECT_EQ(infos, 3);
  EXPECT_EQ(statuses, 3);  // the unit's state with its record, and each driver's
}

TEST_F(DriverIOTest, CategoryCountsOtherThanThreeAndTwelveAreRefused) {
  std::string second = CommodityMarketScript(5);
  second.replace(second.find(" 12 8 "), 6, " 11 8 ");
  Settings(Driver("main.so", IndexMarketScript(4)), Driver("second.so", second), 3);
  ASSERT_EQ(DriverIO().Init(), 1);
  MarketInfo info{};
  CategoryInfo categories[16]{};
  EXPECT_EQ(DriverIO().GetMarketInfo(&info, categories, 16), MDriverIO::kCategoryCountsWrong);
  EXPECT_TRUE(ServiceCapture::Contains("主驱动分类数[3] 辅驱动分类数[11]"));
}

TEST_F(DriverIOTest, FaultyDriverFramesAreRefused) {
  struct Case {
    const char* extra;
    int32_t nameResult;
    int32_t snapshotResult;
  };
  const Case cases[] = {
      {"framelength 9000\n", MDriverIO::kMainFrameFaulty,
       MDriverIO::kMainFrameFaulty},  // a length above the buffer it was given
      {"namesize 0\n", MDriverIO::kMainFrameFaulty, 4},
      {"namesize 14\n", MDriverIO::kMainFrameFaulty, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    DriverIO().Stop();
    std::filesystem::remove(dir_ / "main.so");
    Settings(Driver("main.so", IndexMarketScript(4) + c.extra));
    ASSERT_EQ(DriverIO().Init(), 1);
    NameCodeEntry names[8];
    EXPECT_EQ(DriverIO().GetNameTable(names, 8), c.nameResult);
    DecodedQuote quotes[8];
    EXPECT_EQ(DriverIO().GetDynamicData(quotes, 8), c.snapshotResult);
  }
}

// Each slot answers with its own words and codes: the secondary driver's
// failures never read as the main driver's.
TEST_F(DriverIOTest, TheSecondaryDriversFailuresNameTheSecondaryDriver) {
  const std::string main = Driver("main.so", IndexMarketScript(4));
  Settings(main, dir_ / "missing.so", 3);
  EXPECT_EQ(DriverIO().Init(), MDriverIO::kInitFailed);
  EXPECT_TRUE(ServiceCapture::Contains("<MDriverIO>装载辅动态连接库" + (dir_ / "missing.so")));
  EXPECT_FALSE(ServiceCapture::Contains("<MDriverIO>装载主动态连接库"));

  Settings(main, Driver("second.so", CommodityMarketScript(5) + "framelength 9000\n"), 3);
  ASSERT_EQ(DriverIO().Init(), 1);
  NameCodeEntry names[16];
  EXPECT_EQ(DriverIO().GetNameTable(names, 16), MDriverIO::kSecondFrameFaulty);
  DecodedQuote quotes[16];
  EXPECT_EQ(DriverIO().GetDynamicData(quotes, 16), MDriverIO::kSecondFrameFaulty);
}

TEST_F(DriverIOTest, LoadFailures) {
  Settings(dir_ / "missing.so");
  EXPECT_EQ(DriverIO().Init(), MDriverIO::kInitFailed);
  EXPECT_TRUE(ServiceCapture::Contains("<MDriverIO>装载动态连接库" + (dir_ / "missing.so")));
  EXPECT_TRUE(ServiceCapture::Contains("<MDriverIO>装载主动态连接库"));

  ServiceCapture::Clear();
  Settings(Driver("nostatus.so", IndexMarketScript(4), "libzarnitestdriver_nostatus.so"));
  EXPECT_EQ(DriverIO().Init(), MDriverIO::kInitFailed);
  EXPECT_TRUE(ServiceCapture::Contains("<MDriverIO>映射动态连接库函数失败[没有匹配的函数]：" +
                                       (dir_ / "nostatus.so") + "中没有GetDrvStatus"));

  ServiceCapture::Clear();
  Settings(Driver("failing.so", IndexMarketScript(4) + "failbegin\n"));
  EXPECT_EQ(DriverIO().Init(), MDriverIO::kInitFailed);
  EXPECT_TRUE(ServiceCapture::Contains("<MDriverIO>初始化驱动发生错误"));

  ServiceCapture::Clear();
  ServiceCapture::refuseUnits = true;
  Settings(Driver("refused.so", IndexMarketScript(4)));
  EXPECT_EQ(DriverIO().Init(), MDriverIO::kInitFailed);
  EXPECT_TRUE(ServiceCapture::Contains("注册流驱动[TestDriver-1 V1.00 B007 ]失败,失败码[-7]"));
}

TEST_F(DriverIOTest, RandomFramesNeverHurtTheStore) {
  // Random bytes as update and clock frames, then one good frame: decoding
  // stops at the first record that does not fit, rows outside the table are
  // refused, and the good frame still arrives.
  std::string script = IndexMarketScript(4);
  const std::string release = dir_ / "go";
  script += "waitfor " + release + "\n";
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int frame = 0; frame < 300; ++frame) {
    std::vector<uint8_t> bytes(1 + next() % 600);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(next());
    script += std::string(frame % 3 == 0 ? "push 15 " : "push 19 ") +
              Hex(bytes.data(), bytes.size()) + "\n";
  }
  script += "push 19 " + QuotePayloadHex({MakeQuote(2, 36999, 2e12)}) + "\n";
  Settings(Driver("main.so", script));
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  WriteFile(release, "");
  EXPECT_TRUE(WaitForLastPrice(2, 36999));
  EXPECT_EQ(TheDataIO().BaseData().Count(), 4);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "sysdata/realtime/zarni/mavnow.kdt"), 4u * 128);
}

TEST_F(DriverIOTest, StopWhileTheDriverKeepsPushing) {
  std::string script = IndexMarketScript(4);
  script += "flood 19 " + QuotePayloadHex({MakeQuote(0, 36010, 3)}) + "\n";
  Settings(Driver("main.so", script));
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  ASSERT_TRUE(WaitForLastPrice(0, 36010));
  DriverIO().Stop();  // closes the queue while the callbacks keep writing
  // The driver, the consumer and the queue all ended: the module starts
  // afresh and the new driver's frames arrive.
  const std::string release = dir_ / "go";
  Settings(Driver("again.so", IndexMarketScript(4) + "waitfor " + release + "\npush 19 " +
                                  QuotePayloadHex({MakeQuote(0, 36020, 4)}) + "\n"));
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  WriteFile(release, "");
  EXPECT_TRUE(WaitForLastPrice(0, 36020));
}

// The service manager's default filter (INFO and above, detail 0), with the
// warning lines recorded apart so that their level shows.
std::mutex g_warningsMutex;
std::vector<std::string> g_warnings;
int32_t RecordWarning(uint16_t, int32_t, const char* text) {
  std::lock_guard<std::mutex> hold(g_warningsMutex);
  g_warnings.push_back(text);
  return 1;
}
int32_t DefaultFilter(int32_t level, int32_t detail) { return level >= 1 && detail <= 0; }
std::vector<std::string> Warnings(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_warningsMutex);
  std::vector<std::string> found;
  for (const std::string& line : g_warnings) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A driver floods a queue that nobody reads: once it is full every frame
// waits 100 ms and is dropped. The drops are counted and reported as warnings
// (shown by default), the first at once and then at most once per second,
// each with the number since the last report; the per-frame line stays at
// VIEW, which the default filter drops unformatted.
TEST_F(DriverIOTest, FramesDroppedOnAFullQueueAreCountedAndReportedOncePerSecondAtMost) {
  ServiceEntryPoints entries = g_Service;
  entries.writeWarning = RecordWarning;
  entries.isLogEnabled = DefaultFilter;
  ServiceBinding::Install(entries);
  {
    std::lock_guard<std::mutex> hold(g_warningsMutex);
    g_warnings.clear();
  }
  const std::string release = dir_ / "go";
  std::string script = IndexMarketScript(4);
  script += "waitfor " + release + "\n";
  script += "flood 19 " + QuotePayloadHex({MakeQuote(0, 36010, 3)}) + "\n";
  Settings(Driver("main.so", script));
  ASSERT_EQ(DriverIO().Init(), 1);
  DriverIO().Consumer().Stop(500);  // nobody reads the queue any more
  const uint64_t before = DriverIO().FrameDrops().Total();
  const auto start = std::chrono::steady_clock::now();
  WriteFile(release, "");

  const std::string kReport = "<MDriverIO>帧队列已满，丢弃";
  WaitFor([&] { return Warnings(kReport).size() >= 2; }, 30000);
  DriverIO().Stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<std::string> reports = Warnings(kReport);
  ASSERT_GE(reports.size(), 2u);
  // Never more than one report per second (plus the first, at once).
  EXPECT_LE(reports.size(), static_cast<size_t>(seconds) + 1) << seconds;
  EXPECT_NE(
      reports[0].find("丢弃1帧（自上次报告以来），累计丢弃" + std::to_string(before + 1) + "帧"),
      std::string::npos)
      << reports[0];
  // Each report carries the drops since the one before, and the running total.
  uint64_t sum = before;
  for (const std::string& line : reports) {
    unsigned long long dropped = 0;
    unsigned long long total = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("丢弃") + std::strlen("丢弃"), "%llu", &dropped),
              1)
        << line;
    ASSERT_EQ(
        std::sscanf(line.c_str() + line.find("累计丢弃") + std::strlen("累计丢弃"), "%llu", &total),
        1)
        << line;
    sum += dropped;
    EXPECT_EQ(total, sum) << line;
  }
  EXPECT_LE(sum, DriverIO().FrameDrops().Total());
  EXPECT_FALSE(ServiceCapture::Contains("期货转码存缓存"));
}

// With [BroadCastConfig] RecordsPerDatagram = 4 the records of one pushed frame
// leave together, slots filled from the first, when the consumer has decoded
// the frame; the next frame starts a datagram of its own.
TEST_F(DriverIOTest, TheRecordsOfOneFrameShareADatagram) {
  Receiver receiver(kLoopbackAddress);
  ASSERT_TRUE(receiver.ok());
  const std::string root = dir_.Path();
  WriteFile(root + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
  WriteFile(root + "/sysdata/realtime/dcdinfo.dat", InfoFileBytes(receiver.Port()));
  const std::string release = dir_ / "go";
  std::string script = IndexMarketScript(4);
  script += "waitfor " + release + "\n";
  // The same limits as the snapshot: quote records only, no daily references.
  script +=
      "push 19 " +
      QuotePayloadHex({MakeQuote(0, 36000, 3), MakeQuote(1, 36001, 3), MakeQuote(2, 36002, 3)}) +
      "\n";
  script += "push 19 " + QuotePayloadHex({MakeQuote(3, 36003, 4)}) + "\n";
  WriteFile(dir_ / "zarnidcd.ini", "[DriverConfig]\nDriverPath = " + Driver("main.so", script) +
                                       "\n[KovoConfig]\nKovoPath = " + root +
                                       "\n[BroadCastConfig]\nRecordsPerDatagram = 4\n");
  ConfigIO().LoadSettings();
  TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  ASSERT_EQ(TheBroadCast().Init(), 1);
  ASSERT_EQ(TheBroadCast().RecordsPerDatagram(), 4);
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  const uint64_t sentBefore = TheBroadCast().DatagramsSent();
  ASSERT_TRUE(receiver.WaitForCount(sentBefore));
  SetHopLatencyEnabled(true);
  ResetHopLatency();
  WriteFile(release, "");
  ASSERT_TRUE(WaitForLastPrice(3, 36003));
  ASSERT_TRUE(receiver.WaitForCount(sentBefore + 2));
  TheBroadCast().Close();

  // Each frame's datagram left at the frame's end and counts its send and
  // total hops: per datagram, total = queue + send.
  const HopReading hops = ReadHopLatency(MonotonicNs());
  const auto hop = [&](Hop h) { return hops.sinceStart[static_cast<int>(h)]; };
  EXPECT_EQ(hop(Hop::kQueue).count, 2u);
  EXPECT_EQ(hop(Hop::kSend).count, 2u);
  EXPECT_EQ(hop(Hop::kTotal).count, 2u);
  EXPECT_EQ(hop(Hop::kStore).count, 4u);
  EXPECT_EQ(hop(Hop::kTotal).sumNs, hop(Hop::kQueue).sumNs + hop(Hop::kSend).sumNs);

  const std::vector<Datagram> got = receiver.Taken();
  ASSERT_EQ(got.size(), sentBefore + 2);
  const auto used = [](const Datagram& d) {
    int n = 0;
    while (n < kBroadcastSlots && !BroadcastSlotIsEmpty(&d.bytes[n * kBroadcastRecordSize])) ++n;
    for (int slot = n; slot < kBroadcastSlots; ++slot) {
      EXPECT_TRUE(BroadcastSlotIsEmpty(&d.bytes[slot * kBroadcastRecordSize]));
    }
    return n;
  };
  const Datagram& first = got[sentBefore];
  const Datagram& second = got[sentBefore + 1];
  EXPECT_EQ(used(first), 3);
  EXPECT_EQ(used(second), 1);
  uint32_t sequence = first.Sequence();
  for (int slot = 0; slot < 3; ++slot) {
    uint32_t s = 0;
    std::memcpy(&s, &first.bytes[slot * kBroadcastRecordSize], 4);
    EXPECT_EQ(s, sequence + slot);
    EXPECT_EQ(first.bytes[slot * kBroadcastRecordSize + 6], 0x41);  // quotes of category 1
  }
  EXPECT_EQ(second.Sequence(), sequence + 3);
}

int CountLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : ServiceCapture::Lines()) n += line.find(text) != std::string::npos;
  return n;
}

TEST_F(DriverIOTest, StopDoesNotFloodTheLogWithAClosedQueue) {
  // Neither the consumer thread nor a driver that keeps pushing may log a
  // line for every turn on the queue that Stop is closing.
  std::string script = IndexMarketScript(4);
  script += "flood 19 " + QuotePayloadHex({MakeQuote(0, 36010, 3)}) + "\n";
  Settings(Driver("main.so", script));
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  ASSERT_TRUE(WaitForLastPrice(0, 36010));
  ServiceCapture::Clear();
  DriverIO().Stop();
  EXPECT_LE(CountLines("期货转码取缓存"), 1);
  EXPECT_LE(CountLines("期货转码存缓存"), 5);
}

}  // namespace

namespace {

const HopHistogram& HopOf(const HopReading& r, Hop hop) {
  return r.sinceStart[static_cast<int>(hop)];
}

}  // namespace

TEST_F(DriverIOTest, AConsumerHeldUpShowsInTheQueueHopOfTheFramesBehindIt) {
  SetHopLatencyEnabled(true);
  ResetHopLatency();
  const std::string release = dir_ / "go";
  std::string script = IndexMarketScript(4);
  script += "waitfor " + release + "\n";
  script += "push 19 " + QuotePayloadHex({MakeQuote(0, 36010, 3), MakeQuote(1, 36011, 3)}) + "\n";
  script += "push 19 " + QuotePayloadHex({MakeQuote(2, 36020, 4)}) + "\n";
  Settings(Driver("main.so", script));
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  DriverIO().HoldConsumerAfterNextFrame(200);
  WriteFile(release, "");
  ASSERT_TRUE(WaitForLastPrice(2, 36020));

  const HopReading r = ReadHopLatency(MonotonicNs());
  const HopHistogram& queue = HopOf(r, Hop::kQueue);
  EXPECT_EQ(queue.count, 2u);
  // The second frame waited in the queue while the consumer was held.
  EXPECT_GE(queue.maxNs, 150u * 1000000);
  EXPECT_LT(queue.QuantileNs(0.5), 150u * 1000000);  // the first did not
  EXPECT_EQ(HopOf(r, Hop::kStore).count, 3u);        // one per quote
  EXPECT_LT(HopOf(r, Hop::kStore).maxNs, 150u * 1000000);
}

TEST_F(DriverIOTest, HopLatencyOffReadsNoClockAndCountsNothing) {
  const std::string release = dir_ / "go";
  std::string script = IndexMarketScript(4);
  script += "waitfor " + release + "\n";
  script += "push 19 " + QuotePayloadHex({MakeQuote(0, 36010, 3)}) + "\n";
  WriteFile(dir_ / "zarnidcd.ini", "[DriverConfig]\nDriverPath = " + Driver("main.so", script) +
                                       "\n[KovoConfig]\nKovoPath = " + dir_.Path() +
                                       "\n[Monitor]\nHopLatency = 0\n");
  ConfigIO().LoadSettings();
  TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  ResetHopLatency();
  ASSERT_EQ(DriverIO().Init(), 1);
  EXPECT_FALSE(HopLatencyEnabled());
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  WriteFile(release, "");
  ASSERT_TRUE(WaitForLastPrice(0, 36010));
  const HopReading r = ReadHopLatency(MonotonicNs());
  for (const HopHistogram& h : r.sinceStart) EXPECT_EQ(h.count, 0u);
  SetHopLatencyEnabled(true);
}

TEST_F(DriverIOTest, APollingConsumerNeverWaitsOnTheQueueInQuoteButParksElsewhere) {
  const std::string release = dir_ / "go";
  std::string script = IndexMarketScript(4);
  script += "waitfor " + release + "\n";
  script += "push 19 " + QuotePayloadHex({MakeQuote(0, 36010, 3)}) + "\n";
  WriteFile(dir_ / "zarnidcd.ini",
            "[DriverConfig]\nDriverPath = " + Driver("main.so", script) +
                "\nConsumerWait = poll\n[KovoConfig]\nKovoPath = " + dir_.Path() + "\n");
  ConfigIO().LoadSettings();
  TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  ASSERT_TRUE(ConfigIO().GetConsumerPolls());
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(TheDataIO().InitDay(), 1);
  EXPECT_FALSE(DriverIO().ConsumerPolls());  // not in QUOTE: it parks as before
  ASSERT_TRUE(WaitFor([] { return DriverIO().Queue().WaitsBegun() > 0; }));

  DriverIO().SetQuoteState(true);
  EXPECT_TRUE(DriverIO().ConsumerPolls());
  // A pass that began asleep ends within one queue wait; from then on no wait.
  const uint32_t passes = DriverIO().ConsumerPasses();
  ASSERT_TRUE(WaitFor([&] { return DriverIO().ConsumerPasses() - passes >= 2; }));
  const uint32_t waits = DriverIO().Queue().WaitsBegun();
  WriteFile(release, "");
  ASSERT_TRUE(WaitForLastPrice(0, 36010));
  const uint32_t later = DriverIO().ConsumerPasses();
  ASSERT_TRUE(WaitFor([&] { return DriverIO().ConsumerPasses() - later >= 2; }));
  EXPECT_EQ(DriverIO().Queue().WaitsBegun(), waits);

  DriverIO().SetQuoteState(false);
  ASSERT_TRUE(WaitFor([&] { return DriverIO().Queue().WaitsBegun() > waits; }));
}
