// TL replies from arbitrary bytes, over a real TCP connection on loopback:
// an in-process server answers each request of the real client exchange
// (ExchangeTLMessage) with the next reply the input describes, and accepted
// item replies are turned into the store's arbitrage items (MakeTLTrendItem).
//
// Each reply: a request kind (file entry, file header or item value), a
// market date for the item, and one of
//   0 raw        491 bytes from the input as they come
//   1 reply      direction 2, a command, a payload length and payload bytes
//   2 short      fewer than 491 bytes, then the server closes the connection
// Checked besides memory safety: a whole reply is accepted exactly when its
// direction byte is 2 and refused otherwise; a short one is a failed receive
// that leaves the client to reconnect; an item becomes code "3000" + a
// contract month 01 … 12 (00 for a date without a valid month) and a kind
// 0 … 5.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SrvUnit/store/tl_item.h"
#include "SrvUnit/tl/tl_exchange.h"
#include "foundation/tcp_client.h"
#include "fuzz/support/byte_reader.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tl check failed: %s\n", what.c_str());
  std::abort();
}

struct Reply {
  std::vector<uint8_t> bytes;  // what the server sends
  bool closeAfter = false;
};

// The loopback server: one connection at a time; each request it receives
// takes the next queued reply.
class Server {
 public:
  Server() {
    if (listener_.Listen("127.0.0.1", 0) != 1) Fail("listen");
    thread_ = std::thread([this] { Serve(); });
    thread_.detach();  // lives as long as the process
  }
  uint16_t Port() const { return listener_.Port(); }

  void Queue(Reply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    replies_.push_back(std::move(reply));
    wake_.notify_all();
  }
  // Drops replies a failed exchange did not take.
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    replies_.clear();
  }

 private:
  void Serve() {
    for (;;) {
      MTcpClient connection;
      if (listener_.Accept(&connection, 1000) != 1) continue;
      connection.SetTimeouts(5000, 0);
      for (;;) {
        TLMessage request;
        if (connection.Receive(&request, sizeof request, nullptr) != 1) break;
        Reply reply;
        {
          std::unique_lock<std::mutex> hold(mutex_);
          wake_.wait(hold, [this] { return !replies_.empty(); });
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
        if (!reply.bytes.empty() &&
            connection.Send(reply.bytes.data(), static_cast<uint32_t>(reply.bytes.size())) != 1) {
          break;
        }
        if (reply.closeAfter) break;
      }
      connection.Close();
    }
  }

  MTcpListener listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Reply> replies_;
};

Server& TheServer() {
  static Server* server = new Server();
  return *server;
}

MTcpClient& Client() {
  static MTcpClient* client = new MTcpClient();
  if (!client->IsOpen()) {
    if (client->Open() != 1 || client->Connect("127.0.0.1", TheServer().Port(), 2000) != 1 ||
        client->SetTimeouts(2000, 2000) != 1) {
      Fail("cannot connect to the loopback server");
    }
  }
  return *client;
}

void CheckItem(int32_t date, const uint8_t* record) {
  const TLTrendItem item = MakeTLTrendItem(date, record);
  const int month = (date / 100) % 100;
  const bool validMonth = month >= 1 && month <= 12;
  if (std::memcmp(item.code, "3000", 4) != 0) Fail("item code prefix");
  const int contract = (item.code[4] - '0') * 10 + (item.code[5] - '0');
  if (validMonth ? (contract < 1 || contract > 12) : contract != 0) {
    Fail("contract month " + std::to_string(contract) + " for date " + std::to_string(date));
  }
  if (item.kind > 5) Fail("item kind");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  Server& server = TheServer();
  for (int exchange = 0; exchange < 32 && !in.Empty(); ++exchange) {
    const uint8_t kind = in.U8() % 3;
    TLMessage request;
    if (kind == 0) {
      request = MakeEntryRequest(in.U16() % kTLEntryCount);
    } else if (kind == 1) {
      request = MakeHeaderRequest();
    } else {
      char code[6];
      TLItemCode(in.U8() % kTLItemCodeCount, code);
      request = MakeItemRequest(code, static_cast<int32_t>(in.U32() % 240000));
    }
    const int32_t date = static_cast<int32_t>(in.U32());

    Reply reply;
    TLTry expected = TLTry::kAccepted;
    switch (in.U8() % 3) {
      case 0: {
        reply.bytes = in.Bytes(kTLMessageSize);
        reply.bytes.resize(kTLMessageSize, 0);
        expected = reply.bytes[0] == kTLReply ? TLTry::kAccepted : TLTry::kRefused;
        if (expected == TLTry::kAccepted) {
          uint32_t declared = 0;
          std::memcpy(&declared, reply.bytes.data() + offsetof(TLMessage, payloadLength),
                      sizeof declared);
          if (declared > kTLPayloadSize) expected = TLTry::kBadLength;
        }
        break;
      }
      case 1: {
        TLMessage message;
        std::memset(&message, 0, sizeof message);
        message.direction = kTLReply;
        message.command = in.U8();
        message.one = 1;
        message.payloadLength = in.U32();
        const std::vector<uint8_t> payload = in.Run(kTLPayloadSize);
        if (!payload.empty()) std::memcpy(message.payload, payload.data(), payload.size());
        const auto* raw = reinterpret_cast<const uint8_t*>(&message);
        reply.bytes.assign(raw, raw + sizeof message);
        // A declared length beyond the payload the reply holds is a protocol
        // error: the connection is dropped.
        if (message.payloadLength > kTLPayloadSize) expected = TLTry::kBadLength;
        break;
      }
      default: {
        reply.bytes = in.Bytes(in.U16() % kTLMessageSize);
        reply.closeAfter = true;
        expected = TLTry::kReceiveFailed;
        break;
      }
    }
    MTcpClient& client = Client();
    server.Queue(reply);
    TLMessage answer;
    int error = -1;
    const TLTry outcome = ExchangeTLMessage(client, request, &answer, &error);
    if (outcome != expected) {
      Fail("exchange outcome " + std::to_string(static_cast<int>(outcome)) + ", expected " +
           std::to_string(static_cast<int>(expected)));
    }
    if ((outcome == TLTry::kAccepted) != (error == 0)) Fail("error number of the outcome");
    if (outcome == TLTry::kAccepted) {
      if (std::memcmp(&answer, reply.bytes.data(), sizeof answer) != 0) Fail("reply bytes");
      if (kind == 2 && answer.payloadLength / sizeof(TLDataRecord) >= 1) {
        CheckItem(date, answer.payload);
      }
    } else if (outcome == TLTry::kReceiveFailed || outcome == TLTry::kBadLength) {
      client.Close();  // as the client does: the stream is out of step
      server.Clear();
    }
  }
  return 0;
}
