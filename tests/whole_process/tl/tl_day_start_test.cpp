// The start of the day with a TL server that answers too slowly, through the
// real zarnidcd on the simulated market: the TL fetch ends at its time limit
// while the status reports go on (their age, as the service manager shows it,
// stays under two report intervals whatever the server does), a stop during
// the fetch is answered and leaves the broadcast info file in place, and a
// crash during it (which leaves the info file hidden) is mended by the next
// start.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "foundation/date_time.h"
#include "foundation/stopwatch.h"
#include "support/unit_process.h"
#include "tl/tl_server_process.h"
#include "tl_content.h"
#include "zarni/tl.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;

const std::string kFetchBegins = "<MDcdProcessIO>开始进入套利数据初始化流程...";
const std::string kFetchEnds = "<MDcdProcessIO>套利数据初始化流程结束。";
const std::string kQuoteState = "<MDcdProcessIO>初始化流程结束，进入行情状态。";

TLFile ServedFile(uint32_t seed) {
  TLFile file;
  file.header = tlcontent::MakeHeader(seed);
  for (int i = 0; i < kTLEntryCount; ++i) file.entries[i] = tlcontent::MakeEntry(seed, i);
  return file;
}

std::string Bytes(const TLFile& file) {
  return std::string(reinterpret_cast<const char*>(&file), sizeof file);
}

int CountOf(const std::string& text, const std::string& part, std::size_t from = 0,
            std::size_t to = std::string::npos) {
  int n = 0;
  for (std::size_t at = text.find(part, from); at != std::string::npos && at < to;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class TLDayStartTest : public ::testing::Test {
 protected:
  // The unit on the simulated market, initialising at once, with the TL
  // server's port, the fetch bound in seconds, and yesterday's TL file.
  void Install(UnitProcess& unit, uint16_t tlPort, int fetchTimeout) {
    fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
    WriteFile(unit.AppDir() + "/zarnisim.ini", "[Sim]\nSeed = 3\nStartTime = 100000\nSpeed = 1\n");
    unit.InstallNetworkFiles(47011);
    info_ = ReadFile(InfoPath(unit));
    WriteFile(TLPath(unit), Bytes(previous_));
    unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                       "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                       "[KovoConfig]\nKovoPath = " +
                       unit.DataRoot() +
                       "\n[BroadCastConfig]\nsendinitpkg = 1\n"
                       "[TLData]\nUseTLData = true\nTlDataIPAddr = 127.0.0.1\nTlDataPort = " +
                       std::to_string(tlPort) + "\nTlDataFilePath = " + TLPath(unit) +
                       "\nTlFetchTimeout = " + std::to_string(fetchTimeout) + "\n");
  }

  static std::string InfoPath(UnitProcess& unit) {
    return unit.DataRoot() + "/sysdata/realtime/dcdinfo.dat";
  }
  static std::string HiddenInfoPath(UnitProcess& unit) {
    return unit.DataRoot() + "/sysdata/realtime/dcdinfo.tmp";
  }
  static std::string TLPath(UnitProcess& unit) {
    return unit.DataRoot() + "/sysdata/realtime/zarni/tldata.dat";
  }

  const TLFile previous_ = ServedFile(99);
  std::string info_;
};

TEST_F(TLDayStartTest, ASlowServerHoldsTheDayStartOnlyUntilTheFetchBound) {
  TLServerProcess server({"--fault", "slow", "--scope", "files"});
  ASSERT_NE(server.Port(), 0) << server.Output();
  UnitProcess unit;
  unit.SetEnv("LD_LIBRARY_PATH", kBin + "/../testdouble");
  const std::string calls = unit.Root() + "/calls.txt";
  unit.SetEnv("ZARNI_DOUBLE_LOG", calls);
  Install(unit, server.Port(), 10);
  ASSERT_TRUE(unit.Start({"test"}));

  ASSERT_TRUE(unit.WaitForLog(kFetchBegins, 40000)) << unit.Stderr();
  // Unbounded, 300 entries of three 200 ms tries would hold the day for three
  // minutes and more.
  ASSERT_TRUE(unit.WaitForLog(kQuoteState, 90000)) << unit.Stderr();
  const std::string log = ReadFile(calls);
  const std::size_t begin = log.find(kFetchBegins);
  const std::size_t end = log.find(kFetchEnds);
  ASSERT_NE(end, std::string::npos) << log;
  // At least ten seconds went by inside the fetch: the 6-second status report
  // came all the same.
  EXPECT_GE(CountOf(log, "ReportStatusInfo unit=", begin, end), 1) << log.substr(begin);
  EXPECT_EQ(CountOf(log, "<MTLClient>请求套利文件超过时限(10000毫秒)", begin, end), 1) << log;
  // Nothing came: every entry and the header keep what they held.
  EXPECT_EQ(ReadFile(TLPath(unit)), Bytes(previous_));
  EXPECT_EQ(ReadFile(InfoPath(unit)), info_);
  EXPECT_FALSE(fs::exists(HiddenInfoPath(unit)));

  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

// The ages, in seconds, of what the service manager last heard from the unit
// as `zarnictl status` shows them: its state ("running (reported N s ago)", the
// first line the unit's entry shows) and its status report; -1 where one
// cannot be read.
struct ReportAges {
  int state = -1;
  int report = -1;
};

int AgeAfter(const std::string& text, const std::string& mark, const std::string& next) {
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) return -1;
  const std::size_t from = next.empty() ? at + mark.size() : text.find(next, at + mark.size());
  if (from == std::string::npos) return -1;
  return std::atoi(text.c_str() + from + next.size());
}

ReportAges ReadReportAges(UnitProcess& unit) {
  std::string text;
  if (UnitProcess::RunCommand(kBin + "/zarnictl --socket " + unit.SocketPath() + " status",
                              &text) != 0) {
    return {};
  }
  // The unit registers first, before its drivers: its lines come first.
  return {AgeAfter(text, ": running (reported ", ""),
          AgeAfter(text, "status report: kind 0, ", ", ")};
}

// However the server fails to answer, the fetch hands the thread back often
// enough that the status report keeps its 6-second rhythm: from the fetch's
// start to its end (30 s, the default bound) the age of the unit's report and
// of its state, as the service manager shows them, stays under two report
// intervals.
TEST_F(TLDayStartTest, TheStatusReportKeepsItsRhythmDuringAFetchThatNeverEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> server;
    bool freeze;  // the whole server stops once the fetch has begun
    // The log line that ends the fetch: its bound, or the connection lost
    // for good (a frozen server's queue fills, the next connect times out).
    std::string end;
  };
  const std::string bound = "<MTLClient>请求套利文件超过时限(30000毫秒)";
  const Case cases[] = {
      {"no entry answered",
       {"--fault", "slow", "--scope", "files", "--slow-ms", "60000"},
       false,
       bound},
      {"every reply cut short, the connection left open",
       {"--fault", "short", "--scope", "files"},
       false,
       bound},
      {"stalled mid-file, then the server frozen",
       {"--fault", "slow", "--scope", "entries:150-299", "--slow-ms", "60000"},
       true,
       "项套利文件内容未能从服务器取得，保留原有内容"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLServerProcess server(c.server);
    ASSERT_NE(server.Port(), 0) << server.Output();
    UnitProcess unit;
    unit.InstallServiceManager();
    Install(unit, server.Port(), 30);
    ASSERT_TRUE(unit.Start({"test"}));
    ASSERT_TRUE(unit.WaitForLog(kFetchBegins, 40000)) << unit.Stderr();
    if (c.freeze) server.Freeze();
    ReportAges highest;
    int read = 0;
    std::string ages;
    const MStopwatch watch;
    while (unit.Stderr().find(kFetchEnds) == std::string::npos && watch.Elapsed() < 90000) {
      const ReportAges age = ReadReportAges(unit);
      ages += std::to_string(age.state) + "/" + std::to_string(age.report) + " ";
      if (age.state >= 0 && age.report >= 0) ++read;
      highest.state = std::max(highest.state, age.state);
      highest.report = std::max(highest.report, age.report);
      MSleep(500);
    }
    EXPECT_NE(unit.Stderr().find(c.end), std::string::npos) << unit.Stderr();
    // Read all through the fetch (state/report ages), never two intervals old.
    EXPECT_GE(read, c.end == bound ? 40 : 4) << ages;
    EXPECT_LT(highest.report, 12) << ages << "\n" << unit.Stderr();
    EXPECT_LT(highest.state, 12) << ages << "\n" << unit.Stderr();
    unit.Signal(SIGTERM);
    EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  }
}

TEST_F(TLDayStartTest, AStopDuringTheFetchIsAnsweredAndTheInfoFileComesBack) {
  TLServerProcess server({"--fault", "slow", "--scope", "files"});
  ASSERT_NE(server.Port(), 0) << server.Output();
  UnitProcess unit;
  unit.InstallServiceManager();
  Install(unit, server.Port(), 600);
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog(kFetchBegins, 40000)) << unit.Stderr();
  EXPECT_FALSE(fs::exists(InfoPath(unit)));  // hidden while the day starts

  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  const std::string log = unit.Stderr();
  EXPECT_NE(log.find("<MTLClient>请求套利文件因停止请求而中断"), std::string::npos) << log;
  EXPECT_EQ(log.find(kQuoteState), std::string::npos) << log;
  EXPECT_EQ(ReadFile(InfoPath(unit)), info_);
  EXPECT_FALSE(fs::exists(HiddenInfoPath(unit)));
  EXPECT_EQ(ReadFile(TLPath(unit)), Bytes(previous_));
}

TEST_F(TLDayStartTest, ACrashDuringTheFetchIsMendedByTheNextStart) {
  TLServerProcess server({"--fault", "slow", "--scope", "files"});
  ASSERT_NE(server.Port(), 0) << server.Output();
  UnitProcess unit;
  unit.InstallServiceManager();
  Install(unit, server.Port(), 600);
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog(kFetchBegins, 40000)) << unit.Stderr();
  unit.Kill();
  ASSERT_FALSE(fs::exists(InfoPath(unit)));
  ASSERT_EQ(ReadFile(HiddenInfoPath(unit)), info_);

  server.SetControl("fault = none\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog(kQuoteState, 60000)) << unit.Stderr();
  const std::string log = unit.Stderr();
  EXPECT_EQ(CountOf(log, "<BroadCast>广播信息文件" + HiddenInfoPath(unit)), 1) << log;
  EXPECT_EQ(ReadFile(InfoPath(unit)), info_);
  EXPECT_FALSE(fs::exists(HiddenInfoPath(unit)));
  EXPECT_EQ(ReadFile(TLPath(unit)), Bytes(ServedFile(server.Seed())));
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

}  // namespace
