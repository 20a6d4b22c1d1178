// The receiving library against the recovery service in process, on
// loopback, fed through its ring as the broadcast feeds it, with records
// transformed as the broadcast sends them: a number that falls back is asked
// about before it is taken for a new numbering, a restart after a short run
// is seen, and a resent record that fails its checksum is lost at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SrvUnit/broadcast/record_transform.h"
#include "SrvUnit/recovery/recovery_service.h"
#include "zarni/receive.h"

namespace {

constexpr int32_t kDate = 20250910;  // the transform's date, given to both sides
constexpr uint8_t kKey[8] = {'Z', 'a', 'r', 'n', 'i', 'D', 'C', 'D'};

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecoverySettings settings;
    settings.ringRecords = 1024;
    settings.snapshotsPerSecond = 1000;
    for (uint16_t port = 47700; port < 47800; ++port) {
      settings.port = port;
      if (service_.Start(settings) == 1) return;
    }
    FAIL() << "no free port";
  }
  void TearDown() override { service_.Stop(); }

  // A quote record of `code` numbered `seq`, as sent; `spoil` breaks its
  // checksum.
  static BroadcastRecord Wire(uint32_t seq, const char* code, int32_t last, bool spoil = false) {
    BroadcastRecord built{};
    built.sequence = seq;
    built.kind = 0x41;
    std::memcpy(built.body + 2, code, 6);
    std::memcpy(built.body + 24, &last, 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&built);
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += bytes[i];
    built.checksum = static_cast<uint8_t>(sum + (spoil ? 1 : 0));
    return built;
  }
  BroadcastRecord Send(uint32_t seq, const char* code, int32_t last, bool spoil = false) {
    const BroadcastRecord built = Wire(seq, code, last, spoil);
    BroadcastRecord sent = built;
    ApplyTransform(ChooseRecordTransform(kDate, kKey), reinterpret_cast<uint8_t*>(&sent));
    service_.Ring().RecordOnWire(built, sent);
    return sent;
  }
  static void Deliver(zarni::Receiver& receiver, const BroadcastRecord& sent) {
    uint8_t datagram[512];
    std::memset(datagram, 0xFF, sizeof datagram);
    std::memcpy(datagram, &sent, sizeof sent);
    receiver.TakeDatagram(datagram, sizeof datagram);
  }
  zarni::ReceiverOptions Options() const {
    zarni::ReceiverOptions options;
    std::memcpy(options.key, kKey, sizeof kKey);
    options.date = kDate;
    options.host = "127.0.0.1";
    options.port = service_.Port();
    options.gapWaitMs = 0;
    return options;
  }
  static int32_t LastOf(const zarni::Receiver& receiver, const char* code) {
    zarni::RowKey key{};
    key.kind = 'Q';
    std::memcpy(key.code, code, sizeof key.code);
    const auto found = receiver.Table().find(key);
    if (found == receiver.Table().end()) return -1;
    int32_t last;
    std::memcpy(&last, found->second.plain + 7 + 24, 4);
    return last;
  }

  MRecoveryService service_;
};

// After a snapshot, records that waited in the socket's buffer fall far
// below the highest number; a new numbering falls back to 0, also after a
// run of a few records only. Only the hello tells the two apart.
TEST_F(ReceiverTest, NumberFallingBackIsAskedAboutBeforeANewRun) {
  struct Case {
    const char* name;
    uint32_t sentBefore;  // records of run 5 before the receiver's snapshot
    bool restart;         // run 6 begins, its number 0 arrives
    uint32_t liveSeq;     // else: this record of run 5 arrives late
    bool joinLive;        // run 5's records taken live before the run was known
  };
  const Case cases[] = {
      {"a record read late after the snapshot", 3000, false, 1500, false},
      {"record 0 arriving twice", 7, false, 0, false},
      {"a new run after a long one", 3000, true, 0, false},
      {"a new run after a short one", 7, true, 0, false},
      {"a new run after a short one taken live", 7, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.Ring().NumberingStarted(kDate, 5);
    BroadcastRecord late{};
    zarni::Receiver receiver(Options());
    for (uint32_t seq = 0; seq < c.sentBefore; ++seq) {
      const BroadcastRecord sent = Send(seq, seq % 2 ? "IF2701" : "IF2702", int32_t(seq));
      if (seq == c.liveSeq) late = sent;
      if (c.joinLive) Deliver(receiver, sent);
    }
    if (c.joinLive) {
      receiver.Poll();
    } else {
      ASSERT_TRUE(receiver.StartFromSnapshot());
    }
    ASSERT_EQ(receiver.Run(), 5u);
    ASSERT_EQ(receiver.Highest(), c.sentBefore - 1);
    if (c.restart) {
      service_.Ring().NumberingStarted(kDate, 6);
      late = Send(0, "IF2701", 900);
    }
    Deliver(receiver, late);
    receiver.Poll();
    const zarni::ReceiveStats& stats = receiver.Stats();
    if (c.restart) {
      EXPECT_EQ(stats.newRuns, 1u);
      EXPECT_EQ(stats.snapshots, c.joinLive ? 1u : 2u);
      EXPECT_EQ(receiver.Run(), 6u);
      EXPECT_EQ(LastOf(receiver, "IF2701"), 900);
    } else {
      EXPECT_EQ(stats.newRuns, 0u);
      EXPECT_EQ(stats.snapshots, 1u);
      EXPECT_EQ(stats.coveredBySnapshot, 0u);
      EXPECT_EQ(stats.duplicates, 1u);
      EXPECT_EQ(receiver.Run(), 5u);
      // The last odd number sent, from the first snapshot.
      EXPECT_EQ(LastOf(receiver, "IF2701"), int32_t((c.sentBefore - 2) | 1));
    }
    EXPECT_TRUE(receiver.CaughtUp());
    receiver.Finish();
    EXPECT_EQ(stats.lost, 0u);
  }
}

// The service resends exactly the bytes it holds, so a resent record whose
// checksum fails is lost, and asked for only once.
TEST_F(ReceiverTest, ResentRecordFailingItsChecksumIsLostAtOnce) {
  service_.Ring().NumberingStarted(kDate, 5);
  zarni::Receiver receiver(Options());
  for (uint32_t seq = 0; seq < 10; ++seq) {
    const BroadcastRecord sent = Send(seq, "IF2701", int32_t(seq), seq == 5);
    if (seq != 5) Deliver(receiver, sent);
  }
  receiver.Poll();
  const uint64_t resends = service_.Counters().resends.load();
  EXPECT_EQ(resends, 1u);
  EXPECT_EQ(receiver.Stats().lost, 1u);
  EXPECT_EQ(receiver.Stats().badChecksums, 1u);
  EXPECT_TRUE(receiver.CaughtUp());
  receiver.Poll();
  EXPECT_EQ(service_.Counters().resends.load(), resends);
  receiver.Finish();
  EXPECT_EQ(receiver.Stats().lost, 1u);
  EXPECT_EQ(receiver.Stats().filled, 0u);
}

}  // namespace
