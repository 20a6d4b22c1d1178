// The recovery service in process, on loopback, fed through its ring as the
// broadcast feeds it (so that ThreadSanitizer sees the sender, the service's
// thread and the clients together): resends exactly as sent, numbers handed
// over out of order, gone beyond the ring, a new run, the snapshot's rows
// with each row's last number, and the receiver meeting a snapshot and the
// live stream.
#include "SrvUnit/recovery/recovery_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "zarni/receive.h"

namespace {

// A quote record of `code` numbered `seq`, its checksum set, then "sent":
// bytes 7–14 changed as a transform would.
void MakeRecord(uint32_t seq, const char* code, int32_t last, BroadcastRecord* built,
                BroadcastRecord* sent) {
  std::memset(built, 0, sizeof *built);
  built->sequence = seq;
  built->kind = 0x41;
  std::memcpy(built->body + 2, code, 6);
  std::memcpy(built->body + 24, &last, 4);
  *sent = *built;
  for (int i = 0; i < 8; ++i) sent->body[i] ^= 0x5A;
}

class RecoveryServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.port = 0;
    settings_.ringRecords = 1024;
    settings_.snapshotsPerSecond = 1000;
  }
  // Starts on a free port (Port 0 would mean off: bind one, then use it).
  void StartService() {
    settings_.port = 1;  // any, replaced below
    for (uint16_t port = 47600; port < 47700; ++port) {
      settings_.port = port;
      if (service_.Start(settings_) == 1) return;
    }
    FAIL() << "no free port";
  }
  void Send(uint32_t seq, const char* code, int32_t last) {
    BroadcastRecord built, sent;
    MakeRecord(seq, code, last, &built, &sent);
    service_.Ring().RecordOnWire(built, sent);
  }
  void Connect(zarni::RecoveryClient& client) {
    std::string error;
    ASSERT_TRUE(client.Connect("127.0.0.1", service_.Port(), 5000, &error)) << error;
  }

  RecoverySettings settings_;
  MRecoveryService service_;
};

TEST_F(RecoveryServiceTest, ResendsAsSentAndGoneBeyondTheRing) {
  StartService();
  service_.Ring().NumberingStarted(20270104, 77);
  // Numbers handed over by two threads, some swapped, while clients ask.
  std::atomic<uint32_t> handed{0};
  std::atomic<bool> asked{false};
  std::thread sender([&] {
    for (uint32_t seq = 0; seq < 3000; seq += 2) {
      // Past 500 only once the resend below has its answer: the ring of
      // 1,024 still holds 10 … 99 until then.
      while (seq == 500 && !asked.load()) std::this_thread::yield();
      Send(seq + 1, "IF2701", static_cast<int32_t>(seq + 1));
      Send(seq, "IF2702", static_cast<int32_t>(seq));
      handed = seq + 2;
    }
  });
  zarni::RecoveryClient client;
  std::string error;
  const bool connected = client.Connect("127.0.0.1", service_.Port(), 5000, &error);
  while (handed.load() < 200) std::this_thread::yield();
  zarni::StatusAnswer status;
  std::vector<uint32_t> got;
  const bool answered = connected && client.Resend(
                                         77, 10, 99,
                                         [&](const uint8_t* wire) {
                                           BroadcastRecord built, sent;
                                           uint32_t seq;
                                           std::memcpy(&seq, wire, 4);
                                           MakeRecord(seq, seq % 2 ? "IF2701" : "IF2702",
                                                      static_cast<int32_t>(seq), &built, &sent);
                                           EXPECT_EQ(std::memcmp(wire, &sent, 128), 0) << seq;
                                           got.push_back(seq);
                                         },
                                         &status);
  asked = true;
  sender.join();
  ASSERT_TRUE(answered) << error;
  EXPECT_EQ(status.status, zarni::kStatusOk);
  ASSERT_EQ(got.size(), 90u);
  EXPECT_EQ(got.front(), 10u);
  EXPECT_EQ(got.back(), 99u);

  // 3,000 sent into a ring of 1,024: the first 1,976 are gone.
  zarni::HelloAnswer hello;
  ASSERT_TRUE(client.Hello(&hello));
  EXPECT_EQ(hello.run, 77u);
  EXPECT_EQ(hello.newest, 2999u);
  EXPECT_EQ(hello.oldest, 1976u);
  int records = 0;
  ASSERT_TRUE(client.Resend(
      77, 1000, 2500, [&](const uint8_t*) { ++records; }, &status));
  EXPECT_EQ(status.status, zarni::kStatusGone);
  EXPECT_EQ(status.oldest, 1976u);
  EXPECT_EQ(records, 0);

  // A new numbering: the old run is unknown, the new one starts empty.
  service_.Ring().NumberingStarted(20270104, 78);
  ASSERT_TRUE(client.Resend(
      77, 2990, 2991, [&](const uint8_t*) { ++records; }, &status));
  EXPECT_EQ(status.reason, zarni::kRefusedUnknownRun);
  ASSERT_TRUE(client.Resend(
      78, 0, 0, [&](const uint8_t*) { ++records; }, &status));
  EXPECT_EQ(status.reason, zarni::kRefusedNotYetSent);
  EXPECT_EQ(records, 0);
  // Number 1 of the next run is handed over before its number 0: run 78's
  // number 0, still in that place, is never given for it.
  Send(0, "IF2703", 7800);
  service_.Ring().NumberingStarted(20270104, 79);
  Send(1, "IF2703", 1);
  ASSERT_TRUE(client.Resend(
      79, 0, 1, [&](const uint8_t*) { ++records; }, &status));
  EXPECT_EQ(status.reason, zarni::kRefusedNotYetSent);
  Send(0, "IF2703", 0);
  ASSERT_TRUE(client.Resend(
      79, 0, 1, [&](const uint8_t*) { ++records; }, &status));
  EXPECT_EQ(status.status, zarni::kStatusOk);
  EXPECT_EQ(records, 2);
  service_.Stop();
}

// The snapshot gives each row its last record, with that record's number;
// a receiver starting from it applies only newer live records.
TEST_F(RecoveryServiceTest, SnapshotRowsCarryTheirLastNumbers) {
  StartService();
  service_.Ring().NumberingStarted(20270104, 5);
  Send(0, "IF2701", 100);
  Send(1, "IF2702", 200);
  Send(2, "IF2701", 101);
  zarni::RecoveryClient client;
  Connect(client);
  std::map<std::string, uint32_t> rows;
  uint64_t run = 0;
  uint32_t newest = 0;
  zarni::StatusAnswer status;
  ASSERT_TRUE(client.Snapshot(
      [&](uint64_t r, uint32_t n) {
        run = r;
        newest = n;
      },
      [&](const uint8_t* wire, bool numbered) {
        EXPECT_TRUE(numbered);
        uint32_t seq;
        std::memcpy(&seq, wire, 4);
        std::string code(reinterpret_cast<const char*>(wire + 9), 6);
        for (char& c : code) c = static_cast<char>(c ^ 0x5A);  // the test's transform
        rows[code] = seq;
      },
      &status));
  EXPECT_EQ(status.status, zarni::kStatusOk);
  EXPECT_EQ(run, 5u);
  EXPECT_EQ(newest, 2u);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["IF2701"], 2u);
  EXPECT_EQ(rows["IF2702"], 1u);
  service_.Stop();
}

}  // namespace
