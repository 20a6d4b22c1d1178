// Hostile clients against the HTTP endpoint of the real process: connections
// held open by the thousand across a close job, a header bomb, slow clients by
// two and by a hundred, TRACE/CONNECT/unknown methods. The endpoint holds its
// bound, the day's files are written, the console and /metrics answer.
#include <signal.h>

#include "support/day_time.h"
#include "support/hostile_clients.h"
#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

using Mode = HostileClients::Mode;
constexpr int kBound = 16;

class HostileMonitorTest : public MonitorProcessTest {
 protected:
  void SetUp() override { RaiseOwnFileLimit(); }

  // The scripted market of four rows, trading until the end of the day.
  void StartScripted() {
    Install(IndexMarketScript(4) + "push 19 " + QuotePayloadHex({MakeQuote(1, 36010, 3)}) + "\n",
            HttpSettings() + "MaxConnections = " + std::to_string(kBound) + "\n");
    StartTrading();
    ASSERT_TRUE(unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听")) << unit_.Stderr();
  }
  uint16_t Port() const { return httpPort_; }
  // A few answers of /metrics; every one 200 within a second.
  void ExpectMetricsAnswer(const char* during) {
    for (int i = 0; i < 5; ++i) {
      const TimedAnswer a = TimedGet(Port(), "/metrics", 5000);
      EXPECT_EQ(a.status, 200) << during;
      EXPECT_LT(a.millis, 1000.0) << during;
    }
  }
  std::map<std::string, std::string> HttpStatus() {
    return FlattenJson(unit_.Root(), Get("/status"));
  }
};

TEST_F(HostileMonitorTest, HeldOpenConnectionsCannotFailTheCloseJob) {
  const int32_t now = SecondsOfDay(LocalTimeNow());
  if (now > 86400 - 120) GTEST_SKIP() << "the close would fall on the next day";
  const int32_t closeTime = HhMmSs(now + 25);
  unit_.InstallServiceManager();
  unit_.InstallNetworkFiles(port_);
  std::filesystem::copy_file(kBin + "/libzarnisim.so", unit_.AppDir() + "/libzarnisim.so");
  WriteFile(unit_.AppDir() + "/zarnisim.ini", "[Sim]\nSeed = 5\nStartTime = 145900\nSpeed = 60\n");
  unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                      "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = " +
                      std::to_string(closeTime) + "\n[KovoConfig]\nKovoPath = " + unit_.DataRoot() +
                      "\n" + HttpSettings() + "MaxConnections = " + std::to_string(kBound) + "\n");
  // The unit starts with the usual soft limit; it raises its own.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit usual = own;
  usual.rlim_cur = std::min<rlim_t>(1024, own.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &usual);
  const bool started = unit_.Start({"test"});
  ::setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_TRUE(started);
  ASSERT_TRUE(unit_.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 30000))
      << unit_.Stderr();
  ASSERT_TRUE(unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听")) << unit_.Stderr();
  const int64_t baseline = OpenFilesOf(unit_.Pid());
  ASSERT_GT(baseline, 0);

  int64_t most = 0;
  {
    HostileClients held(Port(), 1200, Mode::kHeldOpen, 20);
    ASSERT_TRUE(UnitProcess::WaitFor([&] { return held.Connects() >= 1200; }, 20000));
    ASSERT_TRUE(UnitProcess::WaitFor(
        [&] {
          most = std::max(most, OpenFilesOf(unit_.Pid()));
          // The console answers within a second all along.
          const auto start = std::chrono::steady_clock::now();
          int status = -1;
          const std::string out = Ctl("status", &status);
          EXPECT_EQ(status, 0) << out;
          EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
          return unit_.Stderr().find("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。") !=
                 std::string::npos;
        },
        90000))
        << unit_.Stderr();
    ExpectMetricsAnswer("held open");
    EXPECT_GT(held.ClosedByServer(), 0u);
  }
  // The day's files take a few more descriptors than at the baseline; the
  // endpoint never more than its bound.
  RecordProperty("open_files_baseline", std::to_string(baseline));
  RecordProperty("open_files_most", std::to_string(most));
  EXPECT_LE(most, baseline + kBound + 16) << "baseline " << baseline;
  const auto s = Status();
  EXPECT_EQ(s.at("store.last_close.result"), "1");
  EXPECT_EQ(s.at("store.last_close.failed_files"), "0");
  EXPECT_GE(std::stoull(s.at("http.connections.accepted")), 1200u);
  EXPECT_GT(
      std::stoull(s.at("http.connections.evicted")) + std::stoull(s.at("http.connections.refused")),
      0u);
  EXPECT_EQ(unit_.Stderr().find("收盘作业失败"), std::string::npos);
  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

TEST_F(HostileMonitorTest, AHeaderBombStaysWithinItsBytes) {
  StartScripted();
  const int64_t baseline = ResidentKb(unit_.Pid());
  ASSERT_GT(baseline, 0);
  int64_t most = 0;
  {
    HostileClients bomb(Port(), 2, Mode::kHeaderBomb, 0);
    // Until many bombs have been cut off, the memory read all along.
    ASSERT_TRUE(UnitProcess::WaitFor(
        [&] {
          most = std::max(most, ResidentKb(unit_.Pid()));
          return bomb.ClosedByServer() >= 200;
        },
        30000));
    ExpectMetricsAnswer("header bomb");
  }
  most = std::max(most, ResidentKb(unit_.Pid()));
  RecordProperty("rss_baseline_kb", std::to_string(baseline));
  RecordProperty("rss_most_kb", std::to_string(most));
  EXPECT_LE(most, baseline + 32 * 1024) << "baseline " << baseline << " kB";
  const auto s = HttpStatus();
  EXPECT_GE(std::stoull(s.at("http.answers.4xx")), 200u);
  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

TEST_F(HostileMonitorTest, SlowClientsNeverHoldTheMetrics) {
  StartScripted();
  for (const int count : {2, 100}) {
    HostileClients slow(Port(), count, Mode::kSlowloris, 50);
    ASSERT_TRUE(UnitProcess::WaitFor(
        [&] { return slow.Connects() >= static_cast<uint64_t>(count); }, 10000));
    ExpectMetricsAnswer(count == 2 ? "2 slow clients" : "100 slow clients");
    if (count == 2) {
      // They drip past any per-read time-out: the deadline ends them.
      ASSERT_TRUE(UnitProcess::WaitFor([&] { return slow.ClosedByServer() >= 2; }, 10000));
    }
  }
  const auto s = HttpStatus();
  EXPECT_GE(std::stoull(s.at("http.connections.timed_out")), 2u);
  EXPECT_GT(std::stoull(s.at("http.connections.evicted")), 0u);
  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

// Sends each request as raw bytes and prints the status code of each answer.
constexpr char kMethods[] = R"(import socket, sys
port = int(sys.stdin.read().strip())
requests = [b'TRACE / HTTP/1.1\r\nHost: x\r\n\r\n',
            b'CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n',
            b'BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n',
            b'POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n',
            b'POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello',
            b'HEAD /status HTTP/1.1\r\nHost: x\r\n\r\n',
            b'GET /status?x=1 HTTP/1.1\r\nHost: x\r\n\r\n',
            b'GET / HTTP/1.1\r\n' + b''.join(b'X-%d: y\r\n' % i for i in range(100)) + b'\r\n',
            b'GET / HTTP/1.1\r\nX: ' + b'z' * 20000 + b'\r\n\r\n',
            b'GET /' + b'a' * 20000 + b' HTTP/1.1\r\n\r\n',
            b'POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n']
for request in requests:
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    try:
        s.sendall(request)
    except OSError:
        pass
    answer = b''
    while True:
        try:
            chunk = s.recv(65536)
        except OSError:
            break
        if not chunk: break
        answer += chunk
    s.close()
    head = answer.split(b'\r\n\r\n')[0].decode()
    line = head.split('\r\n')[0]
    code = line.split(' ')[1] if line.startswith('HTTP/') else 'none'
    extra = ''
    if code == '405':
        extra = ' ' + ('allow' if 'Allow: GET, HEAD' in head else 'noallow')
    if request.startswith(b'HEAD'):
        extra = ' body=%d' % len(answer.split(b'\r\n\r\n', 1)[1])
    print(code + extra)
)";

TEST_F(HostileMonitorTest, MethodsAndSizesGetTheirAnswers) {
  StartScripted();
  std::string codes;
  ASSERT_EQ(RunPython(unit_.Root(), kMethods, std::to_string(Port()), &codes), 0) << codes;
  EXPECT_EQ(codes,
            "405 allow\n405 allow\n405 allow\n405 allow\n405 allow\n200 body=0\n200\n431\n431\n"
            "414\n413\n");
  const auto s = HttpStatus();
  EXPECT_EQ(s.at("http.answers.4xx"), "9");
  EXPECT_EQ(s.at("http.answers.2xx"), "2");  // the /status just read is counted after
  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
