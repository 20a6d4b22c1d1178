// zarnilisten reading back a long stream from its start against a real
// nats-server: a stream holding far more records than a subscription keeps
// pending by default (65,536 messages) is read whole, in order, without the
// server dropping the reader as a slow consumer.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <cstring>
#include <string>

#include "broadcast/broadcast_support.h"
#include "nats/nats_server.h"
#include "nats/stream_reader.h"
#include "support/temp_dir.h"
#include "zarni/broadcast.h"

namespace {

const std::string kBin = ZARNI_BIN_DIR;

// Publishes `count` records numbered 1 … count of run "r1" on zarni.u1.quote.IF0001;
// true when the stream has taken them all.
bool PublishRecords(const std::string& url, uint32_t count) {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  jsOptions options;
  jsOptions_Init(&options);
  options.PublishAsync.MaxPending = 4096;
  bool published = natsConnection_ConnectTo(&nc, url.c_str()) == NATS_OK &&
                   natsConnection_JetStream(&js, nc, &options) == NATS_OK;
  for (uint32_t seq = 1; published && seq <= count; ++seq) {
    uint8_t record[kBroadcastRecordSize] = {};
    std::memcpy(record, &seq, sizeof seq);
    std::memcpy(record + 9, "IF0001", 6);
    record[kBroadcastChecksumOffset] = BroadcastChecksum(record);
    natsMsg* msg = nullptr;
    published = natsMsg_Create(&msg, "zarni.u1.quote.IF0001", nullptr,
                               reinterpret_cast<const char*>(record), sizeof record) == NATS_OK &&
                natsMsgHeader_Set(msg, "Zarni-Run", "r1") == NATS_OK &&
                js_PublishMsgAsync(js, &msg, nullptr) == NATS_OK;
    natsMsg_Destroy(msg);  // null once the library has taken it
  }
  jsPubOptions wait;
  jsPubOptions_Init(&wait);
  wait.MaxWait = 60000;
  if (published) published = js_PublishAsyncComplete(js, &wait) == NATS_OK;
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  return published;
}

TEST(NatsListenTest, AStreamFarLongerThanTheDefaultPendingLimitReadsBackWhole) {
  if (!NatsNode::Available()) {
    GTEST_SKIP() << "nats-server is not installed (Debian package nats-server)";
  }
  constexpr uint32_t kRecords = 200000;
  TempDir dir;
  NatsNode server("single", dir / "nats");
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(CreateStream(server.Url(), "ZARNIBACKLOG", "zarni.>"));
  ASSERT_TRUE(PublishRecords(server.Url(), kRecords));
  ASSERT_EQ(StreamMessageCount(server.Url(), "ZARNIBACKLOG"), kRecords);

  ChildProcess listen;
  ASSERT_TRUE(listen.Start({kBin + "/zarnilisten", "--nats", server.Url(), "--subject",
                            "zarni.u1.>", "--from-start", "--count", std::to_string(kRecords)},
                           dir / "listen.out", dir / "listen.err"));
  ASSERT_EQ(listen.WaitExit(300000), 0) << listen.Stderr();
  const std::string err = listen.Stderr();
  EXPECT_EQ(err.find("Slow Consumer"), std::string::npos) << err;
  EXPECT_NE(err.find(std::to_string(kRecords) + " records, 0 lost in 0 gaps, 0 bad checksums"),
            std::string::npos)
      << err;
  server.Stop();
}

}  // namespace
