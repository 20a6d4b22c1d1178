// The recovery service of the real zarnidcd on the simulated market, with
// zarnilisten --recover behind a lossy path: a UDP relay of the test's own
// between the unit and each receiver drops datagrams (1 %, 5 %, bursts of 50,
// a run longer than the ring), receivers join late (one during a burst), and
// at the end every receiver's table equals the unit's mavnow.kdt and
// mavnowex.kdt. And the service's answers to bad requests.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "SrvUnit/broadcast/broadcast_records.h"
#include "broadcast/broadcast_support.h"
#include "support/day_time.h"
#include "support/free_port.h"
#include "support/hostile_clients.h"
#include "support/unit_process.h"
#include "zarni/receive.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;
const char kKeyText[] = "0011223344556677";

// Which datagrams (by their index at the relay) one path drops.
using DropRule = std::function<bool(uint64_t index)>;

// Receives the unit's datagrams and forwards each to every path's port on
// 127.0.0.1 unless the path's rule drops it.
class Relay {
 public:
  Relay() {
    ok_ = in_.Open() == 1 && in_.Bind(0x7F000001, 0) == 1 && out_.Open() == 1;
    in_.SetReceiveBufferSize(4 << 20);
    in_.GetLocalAddress(nullptr, &port_);
  }
  ~Relay() { Stop(); }
  bool ok() const { return ok_; }
  uint16_t Port() const { return port_; }

  // Before Start.
  void AddPath(uint16_t port, DropRule rule) { paths_.push_back({port, std::move(rule), 0}); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Count() const { return count_.load(); }
  uint32_t Highest() const { return highest_.load(); }
  uint64_t Dropped(std::size_t path) const { return paths_[path].dropped; }
  // Milliseconds since the last datagram.
  int64_t QuietMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() -
           last_.load();
  }

 private:
  struct Path {
    uint16_t port;
    DropRule rule;
    uint64_t dropped;
  };
  void Run() {
    uint8_t buffer[2048];
    while (!stop_) {
      MDatagramInfo info;
      const int32_t got = in_.Receive(buffer, sizeof buffer, 50, &info);
      if (got <= 0) continue;
      const uint64_t index = count_.load();
      uint32_t seq = 0;
      std::memcpy(&seq, buffer, 4);
      if (got == 512 && (index == 0 || seq > highest_.load())) highest_ = seq;
      for (Path& path : paths_) {
        if (path.rule(index)) {
          ++path.dropped;
          continue;
        }
        out_.SendTo(0x7F000001, path.port, buffer, static_cast<uint32_t>(got));
      }
      last_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
      count_ = index + 1;
    }
  }

  MDatagramSocket in_;
  MDatagramSocket out_;
  uint16_t port_ = 0;
  bool ok_ = false;
  std::vector<Path> paths_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> count_{0};
  std::atomic<uint32_t> highest_{0};
  std::atomic<int64_t> last_{0};
};

DropRule Percent(double share, uint32_t seed) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [random, share](uint64_t) {
    return std::uniform_real_distribution<double>(0, 1)(*random) < share;
  };
}
// `length` datagrams in a row, every `every`, from `from` on.
DropRule Bursts(uint64_t from, uint64_t every, uint64_t length) {
  return [=](uint64_t i) { return i >= from && (i - from) % every < length; };
}
DropRule Never() {
  return [](uint64_t) { return false; };
}

// One zarnilisten --recover behind its own path.
struct Listener {
  std::string name;
  uint16_t port = 0;
  bool snapshot = false;
  ChildProcess process;
  std::string dir;

  void Start(uint16_t recoveryPort) {
    std::vector<std::string> args = {kBin + "/zarnilisten",
                                     "--port",
                                     std::to_string(port),
                                     "--address",
                                     "127.0.0.1",
                                     "--key",
                                     kKeyText,
                                     "--recover",
                                     "127.0.0.1:" + std::to_string(recoveryPort),
                                     "--table",
                                     dir + "/" + name + ".table"};
    if (snapshot) args.push_back("--snapshot");
    ASSERT_TRUE(process.Start(args, dir + "/" + name + ".out", dir + "/" + name + ".err"));
  }
  std::string Summary() const {
    const std::string err = process.Stderr();
    const std::size_t at = err.find("records live");
    return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
  }
  uint64_t Field(const std::string& label) const {
    const std::string s = Summary();
    const std::size_t at = s.find(label + " ");
    return at == std::string::npos ? ~0ull : std::stoull(s.substr(at + label.size() + 1));
  }
};

uint16_t FreeUdpPort() {
  MDatagramSocket socket;
  uint16_t port = 0;
  if (socket.Open() == 1 && socket.Bind(0x7F000001, 0) == 1) socket.GetLocalAddress(nullptr, &port);
  return port;
}

class RecoveryProcessTest : public ::testing::Test {
 protected:
  // The unit on the simulated index market from 15:05 at sixty times real
  // speed: about ten seconds of trading, then the close and its final
  // records, then nothing.
  void Install(UnitProcess& unit, uint16_t broadcastPort, const std::string& recovery,
               int32_t closeTime = 235959) {
    unit.InstallServiceManager();
    fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
    WriteFile(unit.AppDir() + "/zarnisim.ini",
              "[Sim]\nSeed = 5\nStartTime = 150500\nSpeed = 60\nLimitChangeEvery = 500\n");
    WriteFile(unit.DataRoot() + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
    WriteFile(unit.DataRoot() + "/sysdata/realtime/dcdinfo.dat", InfoFileBytes(broadcastPort));
    recoveryPort_ = FreeTcpPort();
    unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                       "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = " +
                       std::to_string(closeTime) + "\n[KovoConfig]\nKovoPath = " + unit.DataRoot() +
                       "\n[BroadCastConfig]\nInstallKey = " + kKeyText +
                       "\n[Recovery]\nPort = " + std::to_string(recoveryPort_) + "\n" + recovery);
  }

  uint16_t recoveryPort_ = 0;
};

// Checks a receiver's table against the unit's files: every quote row, and
// every daily reference (all of them after a snapshot, else those it got).
void ExpectTableEqualsFiles(const std::string& table, const UnitProcess& unit, bool allReferences) {
  const std::string mavnow = ReadFile(unit.DataRoot() + "/sysdata/realtime/zarni/mavnow.kdt");
  const std::string mavnowex = ReadFile(unit.DataRoot() + "/sysdata/realtime/zarni/mavnowex.kdt");
  ASSERT_EQ(mavnow.size() % 128, 0u);
  const std::size_t rows = mavnow.size() / 128;
  ASSERT_EQ(mavnowex.size(), rows * sizeof(QuoteExRecord));
  std::map<std::string, const uint8_t*> quotes;
  std::map<std::string, const uint8_t*> references;
  ASSERT_EQ(table.size() % 128, 0u);
  for (std::size_t at = 0; at < table.size(); at += 128) {
    const uint8_t* r = reinterpret_cast<const uint8_t*>(table.data()) + at;
    const std::string code(reinterpret_cast<const char*>(r + 9), 6);
    if (IsBroadcastQuoteKind(r[6])) quotes[code] = r;
    if (r[6] == kBroadcastDailyReference) references[code] = r;
  }
  std::size_t referencesCompared = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    QuoteRecord quote;
    QuoteExRecord ex;
    std::memcpy(&quote, mavnow.data() + 128 * row, sizeof quote);
    std::memcpy(&ex, mavnowex.data() + sizeof ex * row, sizeof ex);
    const std::string code(quote.code, 6);
    SCOPED_TRACE("row " + std::to_string(row) + " " + code);
    // Bytes 9–126: the code and every field; the position and head aside.
    const BroadcastRecord expected = BuildQuoteRecord(RecordHead{0, 0, 0}, quote);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expected);
    ASSERT_EQ(quotes.count(code), 1u);
    EXPECT_EQ(std::vector<uint8_t>(quotes[code] + 9, quotes[code] + 127),
              std::vector<uint8_t>(e + 9, e + 127));
    const BroadcastRecord reference =
        BuildDailyReferenceRecord(RecordHead{0, 0, 0}, quote.code, ex);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(&reference);
    if (references.count(code) == 0) {
      EXPECT_FALSE(allReferences);
      continue;
    }
    ++referencesCompared;
    EXPECT_EQ(std::vector<uint8_t>(references[code] + 9, references[code] + 127),
              std::vector<uint8_t>(d + 9, d + 127));
  }
  EXPECT_GT(referencesCompared, 0u);
}

TEST_F(RecoveryProcessTest, EveryReceiverEndsWithTheUnitsTable) {
  Relay relay;
  ASSERT_TRUE(relay.ok());
  UnitProcess unit;
  // A ring of 1,024 records: a run of 3,000 lost datagrams is older than it.
  Install(unit, relay.Port(), "RingRecords = 1024\n");

  std::vector<std::unique_ptr<Listener>> listeners;
  const auto add = [&](const std::string& name, DropRule rule, bool snapshot) {
    auto l = std::make_unique<Listener>();
    l->name = name;
    l->port = FreeUdpPort();
    l->snapshot = snapshot;
    l->dir = unit.Root();
    relay.AddPath(l->port, std::move(rule));
    listeners.push_back(std::move(l));
  };
  add("loss1", Percent(0.01, 1), false);
  add("loss5", Percent(0.05, 2), false);
  add("burst50", Bursts(500, 1000, 50), false);
  // Dropped while its receiver is stopped, so that it cannot ask in time.
  auto cutOff = std::make_shared<std::atomic<bool>>(false);
  add(
      "beyondring", [cutOff](uint64_t) { return cutOff->load(); }, false);
  add("late", Never(), true);
  add("lateinburst", Bursts(7000, 1000000, 50), true);
  relay.Start();

  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000))
      << unit.Stderr();
  for (std::size_t i = 0; i < 4; ++i) listeners[i]->Start(recoveryPort_);
  // The late joiners: one at a random moment, one inside its path's burst.
  std::mt19937 random(static_cast<uint32_t>(std::time(nullptr)));
  const uint64_t lateAt = 1500 + random() % 4000;
  ASSERT_TRUE(WaitFor([&] { return relay.Count() >= lateAt; }, 60000));
  listeners[4]->Start(recoveryPort_);
  ASSERT_TRUE(WaitFor([&] { return relay.Count() >= 7020; }, 60000)) << relay.Count();
  listeners[5]->Start(recoveryPort_);
  // Records older than the ring: 2,500 lost while the receiver cannot ask.
  listeners[3]->process.Signal(SIGSTOP);
  cutOff->store(true);
  const uint64_t stoppedAt = relay.Count();
  ASSERT_TRUE(WaitFor([&] { return relay.Count() >= stoppedAt + 2500; }, 60000));
  cutOff->store(false);
  listeners[3]->process.Signal(SIGCONT);

  // The market closes; once nothing more is sent, every receiver names the
  // last number.
  ASSERT_TRUE(unit.WaitForLog("market closed at", 60000)) << unit.Stderr();
  ASSERT_TRUE(WaitFor([&] { return relay.QuietMs() > 1500; }, 30000));
  const std::string last = "caught up to record " + std::to_string(relay.Highest()) + " ";
  for (const auto& l : listeners) {
    EXPECT_TRUE(WaitFor([&] { return l->process.Stderr().find(last) != std::string::npos; }, 30000))
        << l->name << ": " << l->process.Stderr();
  }
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  relay.Stop();

  for (std::size_t i = 0; i < listeners.size(); ++i) {
    Listener& l = *listeners[i];
    SCOPED_TRACE(l.name);
    l.process.Signal(SIGTERM);
    ASSERT_EQ(l.process.WaitExit(), 0) << l.process.Stderr();
    std::printf("%-12s dropped %5llu  %s\n", l.name.c_str(),
                static_cast<unsigned long long>(relay.Dropped(i)), l.Summary().c_str());
    EXPECT_EQ(l.Field("lost"), 0u) << l.Summary();
    ExpectTableEqualsFiles(ReadFile(l.dir + "/" + l.name + ".table"), unit, l.snapshot);
  }
  // The paths that only resend filled what their relay dropped (a record
  // dropped twice, by the relay and then late, is still filled once).
  EXPECT_GT(listeners[0]->Field("filled"), 0u);
  EXPECT_GE(listeners[1]->Field("filled"), relay.Dropped(1) * 9 / 10);
  EXPECT_GE(listeners[2]->Field("filled"), 50u);
  // Beyond the ring: gone, then a snapshot.
  EXPECT_GE(listeners[3]->Field("snapshots"), 1u) << listeners[3]->Summary();
  EXPECT_GE(listeners[3]->Field("covered by snapshot"), 1u) << listeners[3]->Summary();
}

// A restart of the unit mid-day starts a new run, its numbers back at 0: the
// receiver asks the hello again, takes a snapshot and follows the new run.
TEST_F(RecoveryProcessTest, TheReceiverFollowsARestartOfTheUnit) {
  Relay relay;
  ASSERT_TRUE(relay.ok());
  UnitProcess unit;
  Install(unit, relay.Port(), "");
  Listener listener;
  listener.name = "restart";
  listener.port = FreeUdpPort();
  listener.dir = unit.Root();
  relay.AddPath(listener.port, Percent(0.02, 3));
  relay.Start();
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000))
      << unit.Stderr();
  listener.Start(recoveryPort_);
  ASSERT_TRUE(WaitFor([&] { return relay.Count() >= 3000; }, 60000));
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();

  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("market closed at", 90000)) << unit.Stderr();
  ASSERT_TRUE(WaitFor([&] { return relay.QuietMs() > 1500; }, 30000));
  const std::string last = "caught up to record " + std::to_string(relay.Highest()) + " ";
  EXPECT_TRUE(
      WaitFor([&] { return listener.process.Stderr().find(last) != std::string::npos; }, 30000))
      << listener.process.Stderr();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  relay.Stop();
  listener.process.Signal(SIGTERM);
  ASSERT_EQ(listener.process.WaitExit(), 0) << listener.process.Stderr();
  std::printf("restart      dropped %5llu  %s\n", static_cast<unsigned long long>(relay.Dropped(0)),
              listener.Summary().c_str());
  EXPECT_EQ(listener.Field("lost"), 0u) << listener.Summary();
  EXPECT_GE(listener.Field("new runs"), 1u) << listener.Summary();
  EXPECT_GE(listener.Field("snapshots"), 1u) << listener.Summary();
  ExpectTableEqualsFiles(ReadFile(listener.dir + "/restart.table"), unit, false);
}

// After the close of the day the store is no longer initialised, but it
// holds the day's rows: a receiver joining then still gets every quote and
// every daily reference, also those never sent in the run.
TEST_F(RecoveryProcessTest, AReceiverJoiningAfterTheCloseGetsEveryRow) {
  // The close about ten seconds after the trading (it begins 5 s after the
  // start and lasts 10 s); the close's rows are the same whenever it comes.
  const int32_t closeTime = HhMmSs(SecondsOfDay(LocalTimeNow()) + 25);
  UnitProcess unit;
  Install(unit, FreeUdpPort(), "", closeTime);
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 120000))
      << unit.Stderr();
  Listener listener;
  listener.name = "afterclose";
  listener.port = FreeUdpPort();
  listener.snapshot = true;
  listener.dir = unit.Root();
  listener.Start(recoveryPort_);
  EXPECT_TRUE(WaitFor(
      [&] { return listener.process.Stderr().find("caught up to record ") != std::string::npos; },
      30000))
      << listener.process.Stderr();
  listener.process.Signal(SIGTERM);
  ASSERT_EQ(listener.process.WaitExit(), 0) << listener.process.Stderr();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  EXPECT_EQ(listener.Field("lost"), 0u) << listener.Summary();
  ExpectTableEqualsFiles(ReadFile(listener.dir + "/afterclose.table"), unit, true);
}

// What the service answers to requests that are wrong, too slow or too many;
// the day goes on meanwhile.
TEST_F(RecoveryProcessTest, BadRequestsAreAnsweredOrRefused) {
  Relay relay;
  ASSERT_TRUE(relay.ok());
  relay.Start();
  UnitProcess unit;
  Install(unit, relay.Port(),
          "MaxConnections = 4\nRequestDeadlineMs = 300\nMaxResendRecords = 1000\n"
          "SnapshotsPerSecond = 1\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000))
      << unit.Stderr();
  ASSERT_TRUE(WaitFor([&] { return relay.Count() >= 200; }, 60000));

  zarni::RecoveryClient client;
  std::string error;
  ASSERT_TRUE(client.Connect("127.0.0.1", recoveryPort_, 5000, &error)) << error;
  zarni::HelloAnswer hello;
  ASSERT_TRUE(client.Hello(&hello));
  EXPECT_NE(hello.run, 0u);
  EXPECT_TRUE(hello.any);
  EXPECT_GE(hello.newest, 199u);

  // Ranges: each refused with its reason, none with a record.
  struct Case {
    uint64_t run;
    uint32_t first, last;
    uint8_t status, reason;
  };
  const Case cases[] = {
      {hello.run + 1, 0, 0, zarni::kStatusRefused, zarni::kRefusedUnknownRun},
      {hello.run, 10, 5, zarni::kStatusRefused, zarni::kRefusedReversed},
      {hello.run, 0, 0xFFFFFFF0u, zarni::kStatusRefused, zarni::kRefusedTooLarge},
      {hello.run, 0xFFFFFF00u, 0xFFFFFF01u, zarni::kStatusRefused, zarni::kRefusedNotYetSent},
      {hello.run, 0, 9, zarni::kStatusOk, zarni::kRefusedNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
    zarni::StatusAnswer status;
    int records = 0;
    ASSERT_TRUE(client.Resend(
        c.run, c.first, c.last, [&](const uint8_t*) { ++records; }, &status));
    EXPECT_EQ(status.status, c.status);
    EXPECT_EQ(status.reason, c.reason);
    EXPECT_EQ(records, c.status == zarni::kStatusOk ? 10 : 0);
  }
  // Two snapshots in a row: the second is over SnapshotsPerSecond.
  zarni::StatusAnswer first;
  zarni::StatusAnswer second;
  int rows = 0;
  ASSERT_TRUE(
      client.Snapshot([](uint64_t, uint32_t) {}, [&](const uint8_t*, bool) { ++rows; }, &first));
  ASSERT_TRUE(client.Snapshot([](uint64_t, uint32_t) {}, [&](const uint8_t*, bool) {}, &second));
  EXPECT_EQ(first.status, zarni::kStatusOk);
  EXPECT_GE(rows, 16);
  EXPECT_EQ(second.status, zarni::kStatusRefused);
  EXPECT_EQ(second.reason, zarni::kRefusedBusy);

  // Garbage: a length beyond any frame, an unknown type, a wrong length.
  const auto refusedThenClosed = [&](const std::vector<uint8_t>& bytes, uint8_t reason) {
    zarni::RecoveryClient raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", recoveryPort_, 5000, &error)) << error;
    ASSERT_TRUE(raw.SendFrame(bytes[0], bytes.data() + 1, static_cast<uint32_t>(bytes.size() - 1)));
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(raw.ReadFrame(&type, &payload));
    EXPECT_EQ(type, zarni::kFrameStatus);
    ASSERT_GE(payload.size(), 6u);
    EXPECT_EQ(payload[5], reason);
    EXPECT_FALSE(raw.ReadFrame(&type, &payload));  // closed
  };
  refusedThenClosed({0x55}, zarni::kRefusedBadFrame);
  refusedThenClosed({zarni::kFrameHello, 1, 2, 3}, zarni::kRefusedBadFrame);
  refusedThenClosed({zarni::kFrameResend, 1}, zarni::kRefusedBadFrame);
  {
    // A length no frame has: refused at once, before any payload.
    const int fd = ConnectLoopback(recoveryPort_, true);
    ASSERT_GE(fd, 0);
    const uint8_t huge[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    ASSERT_EQ(::send(fd, huge, sizeof huge, MSG_NOSIGNAL), 5);
    uint8_t answer[64];
    const ssize_t got = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
    ASSERT_GE(got, 11);
    EXPECT_EQ(answer[4], zarni::kFrameStatus);
    EXPECT_EQ(answer[10], zarni::kRefusedBadFrame);
    ::close(fd);
  }
  // A slow client: half a frame, then nothing; the deadline ends it.
  {
    const int fd = ConnectLoopback(recoveryPort_, true);
    ASSERT_GE(fd, 0);
    const uint8_t half[3] = {17, 0, 0};
    ASSERT_EQ(::send(fd, half, sizeof half, MSG_NOSIGNAL), 3);
    uint8_t answer[64];
    const ssize_t got = ::recv(fd, answer, sizeof answer, MSG_WAITALL);  // until closed
    ASSERT_GE(got, 11);
    EXPECT_EQ(answer[10], zarni::kRefusedDeadline);
    ::close(fd);
  }
  // More clients than the bound: `client` holds one place, three more fill
  // it, the fifth is refused and closed.
  {
    std::vector<std::unique_ptr<zarni::RecoveryClient>> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<zarni::RecoveryClient>());
      ASSERT_TRUE(held.back()->Connect("127.0.0.1", recoveryPort_, 5000, &error));
      zarni::HelloAnswer h;
      ASSERT_TRUE(held.back()->Hello(&h));  // admitted and answered
    }
    zarni::RecoveryClient extra;
    ASSERT_TRUE(extra.Connect("127.0.0.1", recoveryPort_, 5000, &error));
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(extra.ReadFrame(&type, &payload));
    EXPECT_EQ(type, zarni::kFrameStatus);
    ASSERT_GE(payload.size(), 6u);
    EXPECT_EQ(payload[5], zarni::kRefusedConnections);
    EXPECT_FALSE(extra.ReadFrame(&type, &payload));
  }
  // The first connection still works, and the day went on throughout.
  zarni::HelloAnswer later;
  ASSERT_TRUE(client.Hello(&later));
  EXPECT_EQ(later.run, hello.run);
  EXPECT_GT(later.newest, hello.newest);
  const uint64_t before = relay.Count();
  ASSERT_TRUE(WaitFor([&] { return relay.Count() > before + 100; }, 30000));
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

}  // namespace
