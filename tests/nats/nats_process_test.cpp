// The real zarnidcd on the simulated market with the NATS publisher on, against
// real nats-server processes on loopback: every record the UDP listener got is
// read back from the JetStream stream, the same bytes (before the transform),
// in order; with the server stopped during trading the unit goes on and the
// records after its return are on the stream; with a three-node cluster and
// one node killed mid-day, no record is lost and none is there twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>

#include "SrvUnit/broadcast/record_transform.h"
#include "broadcast/broadcast_support.h"
#include "foundation/date_time.h"
#include "nats/nats_server.h"
#include "nats/stream_reader.h"
#include "support/unit_process.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;
constexpr uint8_t kKey[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
constexpr const char* kStream = "ZARNITEST";

using Record = std::vector<uint8_t>;

uint32_t SequenceOf(const Record& r) {
  uint32_t s;
  std::memcpy(&s, r.data(), 4);
  return s;
}

class NatsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NatsNode::Available()) {
      GTEST_SKIP() << "nats-server is not installed (Debian package nats-server, "
                      "/usr/sbin/nats-server): the NATS whole-process tests are skipped";
    }
    today_ = LocalDateNow();
  }

  // The unit on the simulated index market at ten times real speed,
  // broadcasting to 127.0.0.1 on the receiver's port and publishing to `urls`.
  void Install(UnitProcess& unit, uint16_t port, const std::string& urls,
               const std::string& natsExtra = "") {
    unit.InstallServiceManager();
    fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
    WriteFile(unit.AppDir() + "/zarnisim.ini", "[Sim]\nSeed = 5\nStartTime = 091540\nSpeed = 10\n");
    unit.InstallNetworkFiles(port);
    unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                       "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                       "[KovoConfig]\nKovoPath = " +
                       unit.DataRoot() +
                       "\n[BroadCastConfig]\nInstallKey = 0011223344556677\n"
                       "[NatsConfig]\nUrl = " +
                       urls + "\nUnitName = u1\nStream = " + kStream + "\n" + natsExtra);
  }

  // The records of the receiver's datagrams, in arrival order, transform undone.
  std::vector<Record> UdpRecords(Receiver& receiver) {
    const RecordTransform transform = ChooseRecordTransform(today_, kKey);
    std::vector<Record> records;
    for (const Datagram& d : receiver.Taken()) {
      if (d.bytes.size() != 512u) continue;
      for (int slot = 0; slot < 4; ++slot) {
        if (BroadcastSlotIsEmpty(&d.bytes[slot * 128])) continue;
        Record r(d.bytes.begin() + slot * 128, d.bytes.begin() + slot * 128 + 128);
        UndoTransform(transform, r.data());
        records.push_back(r);
      }
    }
    return records;
  }

  // Runs zarnilisten on the stream; its summary line.
  std::string ListenToStream(const std::string& url, std::size_t count, const std::string& dir,
                             std::string* out = nullptr,
                             const std::vector<std::string>& from = {"--from-start"}) {
    ChildProcess listen;
    std::vector<std::string> args{kBin + "/zarnilisten", "--nats",     url,
                                  "--subject",           "zarni.u1.>", "--count",
                                  std::to_string(count)};
    args.insert(args.end(), from.begin(), from.end());
    EXPECT_TRUE(listen.Start(args, dir + "/listen.out", dir + "/listen.err"));
    EXPECT_EQ(listen.WaitExit(60000), 0) << listen.Stderr();
    if (out != nullptr) *out = listen.Stdout();
    const std::string err = listen.Stderr();
    const std::size_t at = err.rfind("zarnilisten: ");
    return at == std::string::npos ? err : err.substr(at);
  }

  void RunClusterDay(bool killTheLeader);

  int32_t today_ = 0;
};

// The stream's records keyed by run and sequence; fails on a record there twice.
std::map<std::pair<std::string, uint32_t>, Record> ByRunAndSequence(
    const std::vector<StreamMessage>& messages) {
  std::map<std::pair<std::string, uint32_t>, Record> records;
  for (const StreamMessage& m : messages) {
    const uint32_t seq = static_cast<uint32_t>(std::stoul(m.Header("Zarni-Seq")));
    EXPECT_EQ(SequenceOf(m.data), seq);
    const bool fresh = records.emplace(std::make_pair(m.Header("Zarni-Run"), seq), m.data).second;
    EXPECT_TRUE(fresh) << "record " << m.Header("Zarni-Run") << "/" << seq << " is there twice";
  }
  return records;
}

TEST_F(NatsProcessTest, EveryRecordOfTheDayIsOnTheStreamInOrder) {
  TempDir dir;
  NatsNode server("single", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), server.Url());
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已创建JetStream流ZARNITEST", 60000)) << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(400, 60000)) << unit.Stderr();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  EXPECT_NE(unit.Stderr().find("<NatsPublisher>已停止"), std::string::npos);
  receiver.Stop();

  const std::vector<Record> udp = UdpRecords(receiver);
  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(server.Url(), kStream, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(stream.size(), udp.size());
  std::set<std::string> kinds;
  for (std::size_t i = 0; i < udp.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const StreamMessage& m = stream[i];
    ASSERT_EQ(m.data, udp[i]);  // the same bytes, before the transform, in order
    EXPECT_EQ(BroadcastChecksum(m.data.data()), m.data[127]);
    const uint32_t seq = SequenceOf(udp[i]);
    EXPECT_EQ(m.Header("Zarni-Seq"), std::to_string(seq));
    EXPECT_EQ(m.Header("Zarni-Date"), std::to_string(today_));
    EXPECT_EQ(m.Header("Nats-Msg-Id"), "u1-" + std::to_string(today_) + "-" +
                                           m.Header("Zarni-Run") + "-" + std::to_string(seq));
    const uint8_t kind = udp[i][6];
    const std::string kindName = m.Header("Zarni-Kind");
    kinds.insert(kindName);
    std::string code(reinterpret_cast<const char*>(&udp[i][9]), 6);
    code = code.substr(0, code.find('\0'));
    if (IsBroadcastQuoteKind(kind)) {
      EXPECT_EQ(kindName, "quote");
      EXPECT_EQ(m.subject, "zarni.u1.quote." + code);
    } else if (kind == kBroadcastStartOfDay) {
      EXPECT_EQ(kindName, "start");
      EXPECT_EQ(m.subject, "zarni.u1.start." + std::to_string(today_));
    } else if (kind == kBroadcastDailyReference) {
      EXPECT_EQ(kindName, "reference");
      EXPECT_EQ(m.subject, "zarni.u1.reference." + code);
    }
  }
  EXPECT_TRUE(kinds.count("quote") && kinds.count("start")) << unit.Stderr();
  // The time headers are off by default.
  for (const StreamMessage& m : stream) {
    EXPECT_EQ(m.headers.count("Zarni-Arrival-Ns") + m.headers.count("Zarni-Sent-Ns"), 0u);
  }

  // The consumer prints the same records from the stream and finds no gap.
  std::string printed;
  const std::string summary = ListenToStream(server.Url(), udp.size(), dir.Path(), &printed);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), static_cast<long>(udp.size()));
  EXPECT_NE(
      summary.find(std::to_string(udp.size()) + " records, 0 lost in 0 gaps, 0 bad checksums"),
      std::string::npos)
      << summary;
  // Every record of the day was published after midnight.
  const std::string since =
      ListenToStream(server.Url(), udp.size(), dir.Path(), nullptr, {"--since", "00:00"});
  EXPECT_NE(since.find(std::to_string(udp.size()) + " records, 0 lost"), std::string::npos)
      << since;
  server.Stop();
}

// [NatsConfig] TimeHeaders = 1: every message carries the wall-clock time of
// its send; a quote of a frame the driver pushed also its frame's arrival,
// before the send and within the unit's run.
TEST_F(NatsProcessTest, TimeHeadersGiveTheArrivalAndSendOnTheWallClock) {
  TempDir dir;
  NatsNode server("single", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), server.Url(), "TimeHeaders = 1\n");
  const auto wallNs = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  const uint64_t before = wallNs();
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(receiver.WaitForCount(300, 60000)) << unit.Stderr();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  const uint64_t after = wallNs();
  receiver.Stop();

  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(server.Url(), kStream, &error);
  ASSERT_EQ(error, "");
  ASSERT_GT(stream.size(), 0u);
  std::size_t arrivals = 0;
  for (const StreamMessage& m : stream) {
    SCOPED_TRACE("record " + m.Header("Zarni-Seq") + " " + m.subject);
    ASSERT_NE(m.Header("Zarni-Sent-Ns"), "");
    const uint64_t sent = std::stoull(m.Header("Zarni-Sent-Ns"));
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);
    // The start of the day, the references and the quotes of the day's first
    // snapshot came in no frame.
    if (m.Header("Zarni-Arrival-Ns").empty()) continue;
    ++arrivals;
    EXPECT_EQ(m.Header("Zarni-Kind"), "quote");
    const uint64_t arrival = std::stoull(m.Header("Zarni-Arrival-Ns"));
    EXPECT_GE(arrival, before);
    EXPECT_LE(arrival, sent);
  }
  // The simulated driver pushes its quotes: most records came in a frame.
  EXPECT_GT(arrivals, stream.size() / 2) << arrivals << " of " << stream.size();
  server.Stop();
}

// --last: the last record of every subject of the newest run (a restarted
// unit: two runs on the stream), in the order of their numbers, none counted
// as lost.
TEST_F(NatsProcessTest, LastGivesTheNewestRunsLastRecordOfEverySubject) {
  TempDir dir;
  NatsNode server("single", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), server.Url());
  for (std::size_t until : {300u, 600u}) {
    ASSERT_TRUE(unit.Start({"test"}));
    ASSERT_TRUE(receiver.WaitForCount(until, 60000)) << unit.Stderr();
    unit.Signal(SIGTERM);
    ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  }
  receiver.Stop();
  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(server.Url(), kStream, &error);
  ASSERT_EQ(error, "");
  uint64_t newest = 0;
  std::map<std::string, const StreamMessage*> lastOf;
  for (const StreamMessage& m : stream) {
    newest = std::max<uint64_t>(newest, std::stoull(m.Header("Zarni-Run")));
    lastOf[m.subject] = &m;
  }
  std::set<std::string> runs;
  for (const StreamMessage& m : stream) runs.insert(m.Header("Zarni-Run"));
  ASSERT_GE(runs.size(), 2u);
  std::vector<uint32_t> expected;
  for (const auto& [subject, m] : lastOf) {
    if (std::stoull(m->Header("Zarni-Run")) == newest) expected.push_back(SequenceOf(m->data));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 10u);

  std::string printed;
  const std::string summary =
      ListenToStream(server.Url(), expected.size(), dir.Path(), &printed, {"--last", "--json"});
  std::vector<uint32_t> got;
  for (std::size_t at = printed.find("{\"seq\":"); at != std::string::npos;
       at = printed.find("{\"seq\":", at + 1)) {
    got.push_back(static_cast<uint32_t>(std::stoul(printed.substr(at + 7))));
  }
  EXPECT_EQ(got, expected);
  EXPECT_NE(summary.find(" 0 lost"), std::string::npos) << summary;
  server.Stop();
}

TEST_F(NatsProcessTest, TheUnitTradesOnThroughAServerOutage) {
  TempDir dir;
  NatsNode server("single", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  // A small buffer, so that the outage outlasts it.
  Install(unit, receiver.Port(), server.Url(), "BufferRecords = 40\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已创建JetStream流ZARNITEST", 60000)) << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(100, 60000));

  server.Stop();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>与NATS服务器的连接中断", 30000)) << unit.Stderr();
  // Trading and the broadcast go on; the full buffer is logged once.
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 200, 60000));
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>缓冲区已满(40条)", 30000)) << unit.Stderr();

  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已重新连接NATS服务器", 30000)) << unit.Stderr();
  const std::size_t afterReturn = UdpRecords(receiver).size();
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 200, 60000));
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  receiver.Stop();
  const std::string log = unit.Stderr();

  std::size_t fullLines = 0;
  for (std::size_t at = log.find("缓冲区已满"); at != std::string::npos;
       at = log.find("缓冲区已满", at + 1)) {
    ++fullLines;
  }
  EXPECT_EQ(fullLines, 1u) << log;

  const std::vector<Record> udp = UdpRecords(receiver);
  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(server.Url(), kStream, &error);
  ASSERT_EQ(error, "");
  const auto onStream = ByRunAndSequence(stream);
  // Every record sent after the server's return is there; those the full
  // buffer dropped are missing, exactly as many as the log says.
  std::map<std::pair<std::string, uint32_t>, bool> seen;
  std::size_t missing = 0;
  std::size_t missingAfterReturn = 0;
  std::set<std::string> runs;
  for (const StreamMessage& m : stream) runs.insert(m.Header("Zarni-Run"));
  ASSERT_EQ(runs.size(), 1u) << "one numbering expected";
  const std::string run = *runs.begin();
  for (std::size_t i = 0; i < udp.size(); ++i) {
    auto it = onStream.find({run, SequenceOf(udp[i])});
    if (it == onStream.end()) {
      ++missing;
      if (i >= afterReturn + 4) ++missingAfterReturn;
      continue;
    }
    EXPECT_EQ(it->second, udp[i]);
  }
  EXPECT_GT(missing, 0u);
  EXPECT_EQ(missingAfterReturn, 0u);
  EXPECT_EQ(stream.size() + missing, udp.size());
  EXPECT_NE(log.find("中断期间丢弃" + std::to_string(missing) + "条记录"), std::string::npos)
      << log;
  server.Stop();
}

// The number just before `tail` in the last line of the log that has `head`
// (and `tail` after it); UINT64_MAX when there is none.
uint64_t CountIn(const std::string& log, const std::string& head, const std::string& tail) {
  const std::size_t at = log.rfind(head);
  if (at == std::string::npos) return UINT64_MAX;
  const std::size_t end = log.find(tail, at + head.size());
  if (end == std::string::npos || log.find('\n', at) < end) return UINT64_MAX;
  std::size_t begin = end;
  while (begin > at && log[begin - 1] >= '0' && log[begin - 1] <= '9') --begin;
  if (begin == end) return UINT64_MAX;
  return std::strtoull(log.substr(begin, end - begin).c_str(), nullptr, 10);
}

// A server that stalls (stopped, its connection left open) until the unit
// gives it up, then answers again: the records the stall cost are counted
// once, the same in the line of the return, in the line of the stop and in
// /status, and exactly that many are missing from the stream.
TEST_F(NatsProcessTest, TheCountsOfAStalledServerAreTrueAndTheSameEverywhere) {
  TempDir dir;
  NatsNode server("single", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), server.Url(), "BufferRecords = 40\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已创建JetStream流ZARNITEST", 60000)) << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(100, 60000));

  server.Pause();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>与NATS服务器的连接中断", 30000)) << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 1500, 60000));
  server.Resume();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已重新连接NATS服务器", 30000)) << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 200, 60000));
  // Back and keeping up: the status has the counters, connected.
  std::string status;
  ASSERT_EQ(UnitProcess::RunCommand(
                kBin + "/zarnictl --socket " + unit.SocketPath() + " status --json", &status),
            0)
      << status;
  const std::size_t nats = status.find("\"nats\"");
  ASSERT_NE(nats, std::string::npos) << status;
  const std::string natsPart = status.substr(nats);
  EXPECT_NE(natsPart.find("\"connected\":true"), std::string::npos) << natsPart;
  const uint64_t atStatus = CountIn(natsPart + ",", "\"dropped\":", ",");
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  receiver.Stop();
  const std::string log = unit.Stderr();

  const std::vector<Record> udp = UdpRecords(receiver);
  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(server.Url(), kStream, &error);
  ASSERT_EQ(error, "");
  const auto onStream = ByRunAndSequence(stream);
  std::set<std::string> runs;
  for (const StreamMessage& m : stream) runs.insert(m.Header("Zarni-Run"));
  ASSERT_EQ(runs.size(), 1u);
  std::size_t missing = 0;
  for (const Record& r : udp) {
    if (onStream.find({*runs.begin(), SequenceOf(r)}) == onStream.end()) ++missing;
  }
  const uint64_t atReturn =
      CountIn(log, "已重新连接NATS服务器" + server.Url() + "，中断期间丢弃", "条记录");
  const uint64_t atStop = CountIn(log, "<NatsPublisher>已停止：", "条丢弃");
  uint64_t unanswered = CountIn(log, "<NatsPublisher>已停止：", "条未获应答");
  if (unanswered == UINT64_MAX) unanswered = 0;
  const uint64_t acknowledged = CountIn(log, "<NatsPublisher>已停止：", "条记录已发布");
  // One drop count everywhere: the line of the return, the stop, the status.
  EXPECT_EQ(atReturn, atStop) << log;
  EXPECT_EQ(atStatus, atStop) << status;
  EXPECT_EQ(log.find("缓冲区已恢复"), std::string::npos) << log;
  // And true: every dropped record is missing from the stream, except those
  // given up without an answer, which the stalled server may have stored.
  EXPECT_GT(missing, 0u);
  EXPECT_LE(missing, atStop) << log;
  EXPECT_GE(missing + unanswered, atStop) << log;
  EXPECT_EQ(stream.size() + missing, udp.size());
  EXPECT_LE(acknowledged, stream.size()) << log;
  EXPECT_GE(acknowledged + unanswered, stream.size()) << log;
  server.Stop();
}

TEST_F(NatsProcessTest, AServerAbsentAtTheStartHoldsNothingUp) {
  TempDir dir;
  NatsNode server("late", dir / "nats");  // its port is chosen, nobody listens yet
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), server.Url());
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>尚未连接到NATS服务器", 60000)) << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(100, 60000)) << unit.Stderr();

  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已连接NATS服务器" + server.Url(), 30000))
      << unit.Stderr();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已创建JetStream流ZARNITEST", 30000)) << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 100, 60000));
  // What waited in the buffer is on the stream, and a stop ends the process.
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  receiver.Stop();
  const std::vector<Record> udp = UdpRecords(receiver);
  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(server.Url(), kStream, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(stream.size(), udp.size());
  for (std::size_t i = 0; i < udp.size(); ++i) ASSERT_EQ(stream[i].data, udp[i]) << i;

  // With no server at all, the stop does not wait for one.
  UnitProcess alone;
  Receiver quiet;
  ASSERT_TRUE(quiet.ok());
  Install(alone, quiet.Port(), "nats://127.0.0.1:" + std::to_string(FreeTcpPort()));
  ASSERT_TRUE(alone.Start({"test"}));
  ASSERT_TRUE(alone.WaitForLog("<NatsPublisher>尚未连接到NATS服务器", 60000)) << alone.Stderr();
  ASSERT_TRUE(quiet.WaitForCount(20, 60000)) << alone.Stderr();
  alone.Signal(SIGTERM);
  ASSERT_EQ(alone.WaitExit(), 0) << alone.Stderr();
  EXPECT_NE(alone.Stderr().find("<NatsPublisher>已停止"), std::string::npos);
  server.Stop();
}

// An existing stream that does not take the unit's subjects: the records get
// no answer, are published again up to the buffer's bound and then dropped
// with a log line; the unit trades on and stops as usual.
TEST_F(NatsProcessTest, AStreamThatTakesNoneOfTheSubjectsCostsOnlyItsRecords) {
  TempDir dir;
  NatsNode server("single", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(CreateStream(server.Url(), kStream, "elsewhere.>"));
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), server.Url(), "BufferRecords = 20\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>使用已有的JetStream流ZARNITEST", 60000))
      << unit.Stderr();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>JetStream流ZARNITEST不接受记录", 60000))
      << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 100, 60000));
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  std::string error;
  EXPECT_TRUE(ReadStream(server.Url(), kStream, &error).empty());
  EXPECT_EQ(error, "");
  server.Stop();
}

// Three nodes on loopback, the stream with three replicas, one node killed
// mid-day: the one the unit is connected to (it reconnects to another), or the
// stream's leader while the unit stays connected elsewhere (the stream
// chooses a new leader, the records without an answer are published again).
void NatsProcessTest::RunClusterDay(bool killTheLeader) {
  TempDir dir;
  const uint16_t clusterPorts[3] = {FreeTcpPort(), FreeTcpPort(), FreeTcpPort()};
  std::vector<std::unique_ptr<NatsNode>> nodes;
  std::string routes;
  for (int i = 0; i < 3; ++i) {
    routes += (i ? "," : "") + std::string("nats://127.0.0.1:") + std::to_string(clusterPorts[i]);
  }
  std::string urls;
  for (int i = 0; i < 3; ++i) {
    nodes.push_back(std::make_unique<NatsNode>("n" + std::to_string(i),
                                               dir / ("n" + std::to_string(i)), clusterPorts[i]));
    nodes.back()->SetRoutes(routes);
    urls += (i ? "," : "") + nodes.back()->Url();
  }
  for (auto& node : nodes) ASSERT_TRUE(node->Start()) << node->Log();
  // The cluster has formed once JetStream has its metadata leader.
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        for (auto& node : nodes) {
          if (node->Log().find("new metadata leader") != std::string::npos) return true;
        }
        return false;
      },
      60000))
      << nodes[0]->Log();

  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  // To kill the leader under a connection that stays, the unit knows one node.
  Install(unit, receiver.Port(), killTheLeader ? nodes[0]->Url() : urls, "Replicas = 3\n");
  ASSERT_TRUE(unit.Start({"test"}));
  const auto logs = [&] {
    std::string text = unit.Stderr();
    for (auto& node : nodes) text += "\n--- node log\n" + node->Log();
    return text;
  };
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已创建JetStream流ZARNITEST", 90000)) << logs();
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 150, 60000));

  std::size_t victim = 3;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (unit.Stderr().find("<NatsPublisher>已连接NATS服务器" + nodes[i]->Url()) !=
        std::string::npos) {
      victim = i;
    }
  }
  ASSERT_LT(victim, 3u) << unit.Stderr();
  if (killTheLeader) {
    ASSERT_EQ(victim, 0u);
    // The leader moves off the unit's node when it is there.
    std::string leader;
    ASSERT_TRUE(UnitProcess::WaitFor(
        [&] {
          leader = StreamLeader(nodes[1]->Url(), kStream, leader == "n0");
          return !leader.empty() && leader != "n0";
        },
        60000))
        << leader;
    victim = leader == "n1" ? 1 : 2;
  }
  nodes[victim]->Kill();
  if (!killTheLeader) {
    ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已重新连接NATS服务器", 60000)) << unit.Stderr();
  }
  ASSERT_TRUE(receiver.WaitForCount(receiver.Count() + 300, 60000));
  // The stream's new leader may take a few seconds: the unit trades on, and
  // the stream catches up with the broadcast.
  const std::size_t survivor = victim == 0 ? 1 : 0;
  EXPECT_TRUE(UnitProcess::WaitFor(
      [&] {
        return StreamMessageCount(nodes[survivor]->Url(), kStream) >= UdpRecords(receiver).size();
      },
      60000))
      << unit.Stderr();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  receiver.Stop();
  EXPECT_EQ(unit.Stderr().find("缓冲区已满"), std::string::npos) << unit.Stderr();

  const std::vector<Record> udp = UdpRecords(receiver);
  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(nodes[survivor]->Url(), kStream, &error);
  ASSERT_EQ(error, "");
  const auto onStream = ByRunAndSequence(stream);  // none twice
  std::set<std::string> runs;
  for (const StreamMessage& m : stream) runs.insert(m.Header("Zarni-Run"));
  ASSERT_EQ(runs.size(), 1u);
  std::size_t lost = 0;
  for (const Record& r : udp) {
    auto it = onStream.find({*runs.begin(), SequenceOf(r)});
    if (it == onStream.end()) {
      ADD_FAILURE() << "record " << SequenceOf(r) << " is not on the stream";
      ++lost;
      continue;
    }
    EXPECT_EQ(it->second, r);
  }
  EXPECT_EQ(lost, 0u) << unit.Stderr();
  EXPECT_EQ(stream.size(), udp.size());

  // The consumer, on a surviving node, finds no gap and no duplicate.
  const std::string summary = ListenToStream(nodes[survivor]->Url(), udp.size(), dir.Path());
  EXPECT_NE(summary.find(std::to_string(udp.size()) + " records, 0 lost in 0 gaps"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(" 0 duplicates"), std::string::npos) << summary;
  for (auto& node : nodes) node->Stop();
}

TEST_F(NatsProcessTest, AClusterNodeKilledMidDayLosesNothingAndRepeatsNothing) {
  RunClusterDay(false);
}

TEST_F(NatsProcessTest, TheStreamLeaderKilledMidDayLosesNothingAndRepeatsNothing) {
  RunClusterDay(true);
}

}  // namespace

// "zarnictl reload" turns the publisher on while the unit trades: the records
// after it are on the stream. A wrong new value keeps the publisher as it runs.
TEST_F(NatsProcessTest, ReloadTurnsThePublisherOnAndKeepsItOnABadValue) {
  TempDir dir;
  NatsNode server("reload", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), "");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(receiver.WaitForCount(50, 60000)) << unit.Stderr();
  EXPECT_EQ(unit.Stderr().find("<NatsPublisher>"), std::string::npos) << unit.Stderr();
  const auto reload = [&] {
    std::string output;
    EXPECT_EQ(UnitProcess::RunCommand(kBin + "/zarnictl --socket " + unit.SocketPath() + " reload",
                                      &output),
              0)
        << output;
    return output;
  };
  const std::string settings = ReadFile(unit.AppDir() + "/zarnidcd.ini");
  const auto withUrl = [&](const std::string& url) {
    std::string text = settings;
    const std::size_t at = text.find("Url = ");
    text.replace(at, text.find('\n', at) - at, "Url = " + url);
    return text;
  };
  unit.WriteSettings(withUrl(server.Url()));
  std::string answer = reload();
  EXPECT_NE(answer.find("设置[NatsConfig]已生效(Url \"\"→\"" + server.Url() + "\")"),
            std::string::npos)
      << answer;
  ASSERT_TRUE(
      unit.WaitForLog("<NatsPublisher>按新设置开始NATS发布(Url \"\"→\"" + server.Url() + "\")"))
      << unit.Stderr();
  ASSERT_TRUE(unit.WaitForLog("<NatsPublisher>已创建JetStream流ZARNITEST", 60000)) << unit.Stderr();
  ListenToStream(server.Url(), 20, dir.Path());  // exits 0 once 20 records came

  // A subject that is no NATS name: refused, the publisher goes on.
  std::string bad = withUrl(server.Url());
  bad.replace(bad.find("UnitName = u1"), 13, "UnitName = a b");
  unit.WriteSettings(bad);
  answer = reload();
  EXPECT_NE(answer.find("设置[NatsConfig]有误：保留原设置运行"), std::string::npos) << answer;
  const std::size_t before = receiver.Count();
  ASSERT_TRUE(receiver.WaitForCount(before + 50, 60000));
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  receiver.Stop();
  // Every record broadcast after the publisher started is on the stream, once.
  std::string error;
  const std::vector<StreamMessage> stream = ReadStream(server.Url(), kStream, &error);
  ASSERT_EQ(error, "");
  const auto records = ByRunAndSequence(stream);
  ASSERT_FALSE(stream.empty());
  const std::vector<Record> udp = UdpRecords(receiver);
  std::size_t first = 0;
  while (first < udp.size() && udp[first] != stream.front().data) ++first;
  ASSERT_LT(first, udp.size());
  ASSERT_EQ(stream.size(), udp.size() - first);
  for (std::size_t i = 0; i < stream.size(); ++i) ASSERT_EQ(stream[i].data, udp[first + i]) << i;
  server.Stop();
}
