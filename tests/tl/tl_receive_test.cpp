// The TL receive thread against the real TL server over loopback: items of
// every pass, the stamp rule, each fault mode switched on and off while the
// thread runs, and Close with its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SrvUnit/tl/tl_client.h"
#include "SrvUnit/tl/tl_counters.h"
#include "SrvUnit/tl/tl_exchange.h"
#include "tl/tl_server_process.h"
#include "tl_content.h"

namespace {

constexpr uint32_t kPollMs = 300;
// The server's --verbose line for a request answered with a fault.
constexpr char kOlderReply[] = "item (fault older)";
constexpr char kSlowReply[] = "item (fault slow)";

std::string CodeOf(const TLDataRecord& record) { return std::string(record.code, 6); }

std::vector<std::string> AllCodes() {
  std::vector<std::string> codes;
  for (int i = 0; i < kTLItemCodeCount; ++i) {
    char code[6];
    TLItemCode(i, code);
    codes.emplace_back(code, 6);
  }
  return codes;
}

class TLReceiveTest : public ::testing::Test {
 protected:
  void Start(TLServerProcess& server, uint32_t pollMs = kPollMs) {
    ASSERT_NE(server.Port(), 0) << server.Output();
    client_.Configure("127.0.0.1", server.Port());
    client_.SetPollPeriod(pollMs);
    ASSERT_EQ(client_.StartReceive(), 0);
    ASSERT_TRUE(client_.IsRunning());
  }

  // Pops everything queued now.
  std::vector<TLDataRecord> Drain() {
    std::vector<TLDataRecord> out;
    TLDataRecord record;
    while (client_.Pop(&record) == 0) out.push_back(record);
    return out;
  }

  // Pops until every one of the 24 codes has come, or the time is up.
  std::vector<TLDataRecord> DrainUntilAllCodes(int timeoutMs = 20000) {
    std::vector<TLDataRecord> out;
    std::set<std::string> seen;
    WaitFor(
        [&] {
          for (const TLDataRecord& r : Drain()) {
            out.push_back(r);
            seen.insert(CodeOf(r));
          }
          return seen.size() == static_cast<std::size_t>(kTLItemCodeCount);
        },
        timeoutMs);
    return out;
  }

  // Close ended the thread itself (it did not have to give up on it).
  void CloseAndExpectEnded() {
    client_.Close();
    EXPECT_FALSE(client_.IsRunning());
    EXPECT_EQ(MTLClient::LiveReceiveThreads(), 0);
  }

  MTLClient client_;
};

// Every record is the server's value of its code at the tick its stamp names.
void ExpectServed(const TLDataRecord& record, uint32_t seed, uint32_t stepMs) {
  const int64_t tick = static_cast<int64_t>(record.stamp * 1000.0 / stepMs + 0.5);
  const TLDataRecord want = tlcontent::MakeItem(seed, record.code, tick, stepMs);
  EXPECT_EQ(std::memcmp(&record, &want, sizeof want), 0) << CodeOf(record);
}

TEST_F(TLReceiveTest, EachPassQueuesTheItemsInOrder) {
  TLServerProcess server({"--step-ms", "100"});
  Start(server);
  // The thread starts without a connection: the first code of the first pass
  // fails and brings the connect, the other 23 arrive in order.
  std::vector<TLDataRecord> records = DrainUntilAllCodes();
  CloseAndExpectEnded();
  const std::vector<std::string> codes = AllCodes();
  ASSERT_GE(records.size(), 24u);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(CodeOf(records[i]), codes[i + 1]) << i;
  EXPECT_EQ(CodeOf(records[23]), codes[0]);
  std::map<std::string, double> last;
  for (const TLDataRecord& record : records) {
    ExpectServed(record, server.Seed(), 100);
    const std::string code = CodeOf(record);
    const double stamp = record.stamp;  // the record is packed
    if (last.count(code) != 0) {
      EXPECT_GE(stamp, last[code]);
    }
    last[code] = record.stamp;
  }
}

TEST_F(TLReceiveTest, OlderStampsAreDroppedEqualOnesQueuedAgain) {
  // One tick per hour: the stamps stay the same from pass to pass.
  TLServerProcess server({"--step-ms", "3600000", "--verbose"});
  Start(server);
  std::map<std::string, double> first;
  for (const TLDataRecord& r : DrainUntilAllCodes()) first[CodeOf(r)] = r.stamp;
  // The next pass brings the same stamps (unless the hour turned): queued again.
  std::set<std::string> again;
  for (const TLDataRecord& r : DrainUntilAllCodes()) {
    const double stamp = r.stamp;
    EXPECT_GE(stamp, first[CodeOf(r)]);
    again.insert(CodeOf(r));
  }
  EXPECT_EQ(again.size(), 24u);

  server.SetControl("fault = older\n");
  // The thread sends a request only after it has queued the previous reply:
  // once the server has answered one request with older stamps, every reply
  // from before the switch is queued, and dropped here.
  ASSERT_TRUE(server.WaitForOutputCount(kOlderReply, 1)) << server.Output();
  Drain();
  // A whole pass and one more request answered with older stamps: all of the
  // pass's replies were handled, and none was queued.
  ASSERT_TRUE(server.WaitForOutputCount(kOlderReply, 1 + kTLItemCodeCount + 1)) << server.Output();
  EXPECT_TRUE(Drain().empty());

  server.SetControl("fault = none\n");
  EXPECT_GE(DrainUntilAllCodes().size(), 24u);
  CloseAndExpectEnded();
}

// A fault switched on before the thread starts and off while it runs: while
// it lasts it costs items (and, with scope, only those it hits); afterwards
// every code arrives again on the running thread, reconnecting where the
// connection was lost.
struct ReceiveFault {
  const char* mode;
  const char* scope;
  const char* lost;  // what must not arrive while the fault lasts: "all", one code, or "none"
  bool others;       // other codes arrive while it lasts
};

void PrintTo(const ReceiveFault& f, std::ostream* out) { *out << f.mode << " " << f.scope; }

class TLReceiveFaultTest : public TLReceiveTest,
                           public ::testing::WithParamInterface<ReceiveFault> {};

TEST_P(TLReceiveFaultTest, CostsItemsUntilItEnds) {
  const ReceiveFault fault = GetParam();
  TLServerProcess server;
  server.SetControl(std::string("fault = ") + fault.mode + "\nscope = " + fault.scope +
                    "\nslow-ms = 2500\n");
  if (std::string(fault.mode) == "refuse") {
    ASSERT_TRUE(server.WaitForOutput("refusing connections")) << server.Output();
  }
  Start(server);
  std::vector<TLDataRecord> during;
  WaitFor(
      [&] {
        for (const TLDataRecord& r : Drain()) during.push_back(r);
        return false;
      },
      fault.others ? 6000 : 1500);
  for (const TLDataRecord& record : during) {
    EXPECT_TRUE(IsPolledTLItemCode(record.code)) << CodeOf(record);
    if (std::string(fault.lost) == "all") {
      ADD_FAILURE() << "a record came through: " << CodeOf(record);
    } else {
      EXPECT_NE(CodeOf(record), fault.lost);
    }
  }
  if (fault.others) {
    EXPECT_FALSE(during.empty());
  }

  server.SetControl("fault = none\n");
  std::set<std::string> seen;
  for (const TLDataRecord& record : DrainUntilAllCodes(30000)) {
    ExpectServed(record, server.Seed(), 1000);
    seen.insert(CodeOf(record));
  }
  EXPECT_EQ(seen.size(), 24u);
  EXPECT_TRUE(client_.IsRunning());
  CloseAndExpectEnded();
}

INSTANTIATE_TEST_SUITE_P(Faults, TLReceiveFaultTest,
                         ::testing::Values(ReceiveFault{"refuse", "all", "all", false},
                                           ReceiveFault{"close", "items", "all", false},
                                           ReceiveFault{"direction", "items", "all", false},
                                           ReceiveFault{"length", "items", "all", false},
                                           ReceiveFault{"short", "item:010300", "010300", true},
                                           ReceiveFault{"slow", "item:010300", "none", true}),
                         [](const auto& info) { return std::string(info.param.mode); });

// A reply declaring more payload than the message holds is a protocol error:
// counted, logged once, the connection dropped and made anew at once. While
// no item arrives the state says "reconnecting", never "connected".
TEST_F(TLReceiveTest, ADeclaredLengthBeyondTheMessageDropsTheConnection) {
  TLCounters& counters = TheTLCounters();
  const uint64_t errorsBefore = counters.protocolErrors.load();
  const uint64_t connectsBefore = counters.connects.load();
  TLServerProcess server({"--fault", "length"});
  Start(server, 50);
  ASSERT_TRUE(WaitFor([&] { return counters.protocolErrors.load() >= errorsBefore + 5; }, 10000));
  EXPECT_GE(counters.connects.load(), connectsBefore + 5);  // one new connection for each
  EXPECT_STREQ(TLStateName(counters.state.load()), "reconnecting");
  EXPECT_TRUE(Drain().empty());

  server.SetControl("fault = none\n");
  EXPECT_TRUE(WaitFor([&] { return !Drain().empty(); }, 10000));
  EXPECT_TRUE(WaitFor([&] { return counters.state.load() == TLCounters::kConnected; }, 5000));
  CloseAndExpectEnded();
}

TEST_F(TLReceiveTest, GarbageRepliesCostItemsNeverTheProcess) {
  TLServerProcess server({"--fault", "garbage"});
  Start(server, 50);
  std::vector<TLDataRecord> during;
  WaitFor(
      [&] {
        for (const TLDataRecord& r : Drain()) during.push_back(r);
        return during.size() >= 20;
      },
      8000);
  // Random lengths and codes: only records of the polled codes are queued,
  // whatever their doubles hold.
  for (const TLDataRecord& record : during) EXPECT_TRUE(IsPolledTLItemCode(record.code));
  EXPECT_FALSE(during.empty());
  // Proper replies again: records come (a code whose garbage stamp was larger
  // than any real one stays silent until the stamps are forgotten).
  server.SetControl("fault = none\n");
  EXPECT_TRUE(WaitFor([&] { return !Drain().empty(); }, 10000));
  EXPECT_TRUE(client_.IsRunning());
  CloseAndExpectEnded();
}

TEST_F(TLReceiveTest, CloseGivesUpOnAThreadStuckBeyondItsBound) {
  // Poll period 10 ms: Close waits at most 100 ms, but the thread is in a
  // 2-second receive for a reply that takes 3 seconds. Close must come within
  // those 2 seconds of the request; should a loaded machine miss that window,
  // the thread ends in time, and the attempt is made again.
  TLServerProcess server({"--fault", "slow", "--slow-ms", "3000", "--verbose"});
  Start(server, 10);
  bool gaveUp = false;
  for (int attempt = 0; attempt < 5 && !gaveUp; ++attempt) {
    if (attempt > 0) {
      ASSERT_EQ(client_.StartReceive(), 0);
    }
    const int seen = server.OutputCount(kSlowReply);
    ASSERT_TRUE(server.WaitForOutputCount(kSlowReply, seen + 1)) << server.Output();
    client_.Close();
    EXPECT_FALSE(client_.IsRunning());
    gaveUp = MTLClient::LiveReceiveThreads() == 1;
  }
  ASSERT_TRUE(gaveUp) << "Close never met the thread inside its receive";

  // The client can start afresh at once; the thread it gave up on leaves by
  // itself and touches nothing of the new one.
  server.SetControl("fault = none\n");
  ASSERT_EQ(client_.StartReceive(), 0);
  EXPECT_GE(DrainUntilAllCodes().size(), 24u);
  client_.Close();
  EXPECT_TRUE(WaitFor([] { return MTLClient::LiveReceiveThreads() == 0; }, 10000));
}

TEST_F(TLReceiveTest, TheStampsOutliveCloseAndStart) {
  TLServerProcess server({"--step-ms", "3600000", "--verbose"});
  Start(server);
  DrainUntilAllCodes();
  client_.Close();
  Drain();  // what the rest of the last pass queued before Close
  server.SetControl("fault = older\n");
  ASSERT_EQ(client_.StartReceive(), 0);
  // A whole pass answered with older stamps, and one more request (so the
  // pass's last reply was handled too): nothing queued.
  ASSERT_TRUE(server.WaitForOutputCount(kOlderReply, kTLItemCodeCount + 1)) << server.Output();
  EXPECT_TRUE(Drain().empty());
  CloseAndExpectEnded();
}

}  // namespace
