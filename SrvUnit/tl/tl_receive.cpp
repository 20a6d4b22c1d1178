// The TL receive thread.
//
// One polling pass reads the local time once, then asks for each of the 24
// item codes in order: up to three tries, 30 ms apart; the first record of an
// accepted reply goes through the stamp rule into the item list. After three
// failed tries the thread pauses 100 ms and, when the failure carried an
// error number, connects anew (2000 ms time-outs). The thread starts without
// a connection, so its first request fails and brings the first connect.
// Between passes it sleeps the poll period; a Close cuts the sleep short and
// makes the thread leave after the try in progress.
//
// A refused reply counts as error EPROTO and a peer that closed as
// ECONNRESET, so both lead to a new connection: a stream that has been read
// out of step only gets back in step that way.
#include <atomic>
#include <cstring>
#include <string>

#include "SrvUnit/service/log.h"
#include "SrvUnit/tl/tl_client.h"
#include "SrvUnit/tl/tl_client_state.h"
#include "SrvUnit/tl/tl_counters.h"
#include "SrvUnit/tl/tl_exchange.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"
#include "foundation/stopwatch.h"
#include "foundation/tcp_client.h"
#include "foundation/thread.h"

namespace {

constexpr uint32_t kItemTimeoutMs = 2000;
constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr uint32_t kFailedTryPauseMs = 30;
constexpr uint32_t kFailedItemPauseMs = 100;
constexpr int kTries = 3;

std::atomic<int> g_liveThreads{0};

// The thread's connection to the server. A failed connect is logged once,
// until a connect succeeds again.
class ReceiveConnection {
 public:
  explicit ReceiveConnection(const MTLClient::Run& run) : run_(run) {}

  MTcpClient& Socket() { return socket_; }

  void Reconnect() {
    socket_.Close();
    int32_t rc = socket_.Open();
    if (rc == 1) rc = socket_.Connect(run_.address.c_str(), run_.port, kConnectTimeoutMs);
    if (rc == 1) rc = socket_.SetTimeouts(kItemTimeoutMs, kItemTimeoutMs);
    TLCounters& counters = TheTLCounters();
    if (rc != 1) {
      socket_.Close();
      counters.connectFailures.fetch_add(1, std::memory_order_relaxed);
      counters.state.store(TLCounters::kOutage, std::memory_order_relaxed);
      if (!outage_) {
        outage_ = true;
        LogError(0, "<MTLClient>连接套利数据服务器[%s:%u]发生错误[Err=%d]", run_.address.c_str(),
                 static_cast<unsigned>(run_.port), MErrorCode::ToErrno(rc));
      }
      return;
    }
    // Connected once an item reply arrives on this connection (ItemArrived).
    counters.connects.fetch_add(1, std::memory_order_relaxed);
    counters.state.store(everConnected_ ? TLCounters::kReconnecting : TLCounters::kConnecting,
                         std::memory_order_relaxed);
    everConnected_ = true;
    if (outage_) {
      outage_ = false;
      LogInfo(0, "<MTLClient>已重新连接套利数据服务器[%s:%u]", run_.address.c_str(),
              static_cast<unsigned>(run_.port));
    }
  }

  void Close() { socket_.Close(); }

  void ItemArrived() {
    TheTLCounters().state.store(TLCounters::kConnected, std::memory_order_relaxed);
  }

  // A reply whose declared length the message cannot hold: the stream is not
  // to be trusted, so the connection is dropped at once (and made anew);
  // logged once until a reply is accepted again.
  void ProtocolError(uint32_t declared) {
    TheTLCounters().protocolErrors.fetch_add(1, std::memory_order_relaxed);
    if (!badLengthLogged_) {
      badLengthLogged_ = true;
      LogError(0, "<MTLClient>套利数据服务器[%s:%u]的回复声明长度%u超过%u字节，断开连接",
               run_.address.c_str(), static_cast<unsigned>(run_.port), declared,
               static_cast<unsigned>(kTLPayloadSize));
    }
    Reconnect();
  }
  void ReplyAccepted() { badLengthLogged_ = false; }

 private:
  const MTLClient::Run& run_;
  MTcpClient socket_;
  bool outage_ = false;
  bool everConnected_ = false;
  bool badLengthLogged_ = false;
};

// The stamp rule and the queue. False when the record was dropped.
bool QueueRecord(MTLClient::Shared& shared, const uint8_t* bytes) {
  TLDataRecord record;
  std::memcpy(&record, bytes, sizeof record);
  if (!IsPolledTLItemCode(record.code)) return false;
  const std::string code(record.code, sizeof record.code);
  MAutoLock hold(&shared.listLock);
  auto stored = shared.stamps.find(code);
  if (stored != shared.stamps.end() && stored->second > record.stamp) return true;  // older
  shared.stamps[code] = record.stamp;
  shared.items.push_back(record);
  TheTLCounters().itemsQueued.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void PollPass(MTLClient::Shared& shared, MTLClient::Run& run, ReceiveConnection& connection) {
  const int32_t now = LocalTimeNow();
  int failedItems = 0;
  int foreignRecords = 0;
  for (int index = 0; index < kTLItemCodeCount && run.running.load(); ++index) {
    char code[6];
    TLItemCode(index, code);
    const TLMessage request = MakeItemRequest(code, now);
    TLMessage reply;
    int error = 0;
    bool accepted = false;
    for (int attempt = 0; attempt < kTries && run.running.load(); ++attempt) {
      const TLTry outcome = ExchangeTLMessage(connection.Socket(), request, &reply, &error);
      if (outcome == TLTry::kAccepted) {
        accepted = true;
        break;
      }
      if (outcome == TLTry::kBadLength) connection.ProtocolError(reply.payloadLength);
      MSleep(kFailedTryPauseMs);
    }
    if (accepted) {
      connection.ReplyAccepted();
      if (reply.payloadLength / sizeof(TLDataRecord) >= 1) {
        TheTLCounters().itemsReceived.fetch_add(1, std::memory_order_relaxed);
        connection.ItemArrived();
      }
      if (reply.payloadLength / sizeof(TLDataRecord) >= 1 && !QueueRecord(shared, reply.payload)) {
        ++foreignRecords;
      }
      continue;
    }
    if (!run.running.load()) break;
    ++failedItems;
    shared.lastError.store(error);
    MSleep(kFailedItemPauseMs);
    if (error != 0) connection.Reconnect();
  }
  if (failedItems > 0 || foreignRecords > 0) {
    LogView(0, "<MTLClient>本轮请求套利数据失败%d项，丢弃代码不符的记录%d条", failedItems,
            foreignRecords);
  }
}

}  // namespace

int MTLClient::LiveReceiveThreads() { return g_liveThreads.load(); }

void MTLClient::CountReceiveThread(int change) { g_liveThreads.fetch_add(change); }

void MTLClient::ReceiveThread(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run) {
  {
    ReceiveConnection connection(*run);
    TheTLCounters().state.store(TLCounters::kConnecting, std::memory_order_relaxed);
    while (run->running.load()) {
      try {
        PollPass(*shared, *run, connection);
      } catch (...) {
        if (IsThreadCancellation()) throw;
        LogError(0, "<MTLClient>套利数据接收线程发生未知异常");
      }
      run->Sleep(run->pollPeriodMs);
    }
    connection.Close();
    TheTLCounters().state.store(TLCounters::kOff, std::memory_order_relaxed);
  }
  run->SetDone();
  shared.reset();
  run.reset();
  g_liveThreads.fetch_sub(1);
}
