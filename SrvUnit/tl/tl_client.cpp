// MTLClient: configuration, the daily file fetch, the TL file, and starting,
// stopping and emptying the receive side. The receive thread itself is in
// tl_receive.cpp.
//
// The fetch uses one connection with 200 ms send and receive time-outs. A try
// that gets no accepted reply drops the connection before the next try: a
// reply that arrives after its time-out would otherwise be taken as the
// answer to the next request, and entries carry nothing that would show the
// mix-up. The next try connects again; once such a connect fails, the fetch
// goes on without a connection and the remaining entries keep their content.
// A bounded fetch asks its bounds before every try, so it ends within one try
// (at most a 200 ms send and a 200 ms receive, or a connect cut to the time
// left) of its time limit or of its caller's stop.
#include "SrvUnit/tl/tl_client.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

#include "SrvUnit/service/log.h"
#include "SrvUnit/tl/tl_client_state.h"
#include "SrvUnit/tl/tl_exchange.h"
#include "foundation/error_code.h"
#include "foundation/file.h"
#include "foundation/stopwatch.h"
#include "foundation/tcp_client.h"

namespace {

constexpr uint32_t kFilesTimeoutMs = 200;
constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr uint32_t kHeaderSendPauseMs = 100;
constexpr int kTries = 3;
constexpr uint32_t kTLFileSize = sizeof(TLFile);

std::mutex g_clientMutex;
MTLClient* g_client = nullptr;

// When a fetch must end: at its time limit, or when its caller says so.
class FetchBounds {
 public:
  explicit FetchBounds(const TLFetchLimits& limits) : limits_(limits) {}

  // False from the first time the fetch must end on. The caller's check is
  // asked on every call, so that it runs between all tries.
  bool KeepGoing() {
    if (stopped_ || timedOut_) return false;
    if (limits_.keepGoing && !limits_.keepGoing()) {
      stopped_ = true;
    } else if (limits_.timeLimitMs > 0 && watch_.Elapsed() >= limits_.timeLimitMs) {
      timedOut_ = true;
    }
    return !stopped_ && !timedOut_;
  }
  // At most `wanted` ms, and no more than what is left of the time limit.
  uint32_t Within(uint32_t wanted) const {
    if (limits_.timeLimitMs == 0) return wanted;
    const uint32_t elapsed = watch_.Elapsed();
    const uint32_t left = elapsed >= limits_.timeLimitMs ? 1 : limits_.timeLimitMs - elapsed;
    return left < wanted ? left : wanted;
  }
  bool Stopped() const { return stopped_; }
  bool TimedOut() const { return timedOut_; }
  uint32_t TimeLimitMs() const { return limits_.timeLimitMs; }

 private:
  const TLFetchLimits& limits_;
  MStopwatch watch_;
  bool stopped_ = false;
  bool timedOut_ = false;
};

// The fetch's connection: connected at first, reconnected after a failed try
// until a reconnect fails. Connects wait no longer than the fetch may last.
class FetchConnection {
 public:
  FetchConnection(const std::string& address, uint16_t port, const FetchBounds& bounds)
      : address_(address), port_(port), bounds_(bounds) {}

  // 0, MTLClient::kFailed without a socket, or the connect's error number.
  int32_t Connect() {
    if (socket_.Open() != 1) return MTLClient::kFailed;
    const int32_t rc = socket_.Connect(address_.c_str(), port_, bounds_.Within(kConnectTimeoutMs));
    if (rc != 1) {
      socket_.Close();
      return MErrorCode::ToErrno(rc);
    }
    socket_.SetTimeouts(kFilesTimeoutMs, kFilesTimeoutMs);
    return 0;
  }

  // One try; false when it got no accepted reply (or there is no connection).
  bool Try(const TLMessage& request, TLMessage* reply, TLTry* outcome) {
    *outcome = TLTry::kSendFailed;
    if (!socket_.IsOpen()) {
      if (!mayReconnect_) return false;
      if (Connect() != 0) {
        mayReconnect_ = false;
        return false;
      }
    }
    int error = 0;
    *outcome = ExchangeTLMessage(socket_, request, reply, &error);
    if (*outcome == TLTry::kAccepted) return true;
    socket_.Close();
    return false;
  }

  void Close() { socket_.Close(); }

 private:
  std::string address_;
  uint16_t port_;
  const FetchBounds& bounds_;
  MTcpClient socket_;
  bool mayReconnect_ = true;
};

}  // namespace

MTLClient& TLClient() {
  std::lock_guard<std::mutex> hold(g_clientMutex);
  if (g_client == nullptr) g_client = new MTLClient();
  return *g_client;
}

void MTLClient::Discard() {
  MTLClient* client = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_clientMutex);
    client = g_client;
    g_client = nullptr;
  }
  delete client;  // Close, then the list and the stamps go with the object
}

MTLClient::MTLClient() : shared_(std::make_shared<Shared>()) {
  std::memset(&files_, 0, sizeof files_);
}

MTLClient::~MTLClient() { Close(); }

void MTLClient::Configure(const char* address, uint16_t port) {
  std::size_t length = 0;
  while (address != nullptr && length < kMaxAddressLength && address[length] != '\0') ++length;
  address_.assign(address != nullptr ? address : "", length);
  port_ = port;
}

bool MTLClient::IsRunning() const { return run_ != nullptr && run_->running.load(); }

int32_t MTLClient::GetLastError() const { return shared_->lastError.load(); }

int32_t MTLClient::RequestFiles(const char* path, const TLFetchLimits& limits) {
  if (IsRunning()) return kReceiveRunning;
  const std::string filePath = path != nullptr ? path : "";
  if (!filesSeeded_) {
    LoadPreviousFile(filePath.c_str());
    filesSeeded_ = true;
  }

  FetchBounds bounds(limits);
  FetchConnection connection(address_, port_, bounds);
  const int32_t connected = connection.Connect();
  if (connected != 0) {
    shared_->lastError.store(connected);
    return connected;
  }

  int missing = 0;
  TLMessage reply;
  TLTry outcome;
  for (int entry = 0; entry < kTLEntryCount; ++entry) {
    const TLMessage request = MakeEntryRequest(entry);
    bool fetched = false;
    for (int attempt = 0; attempt < kTries && !fetched && bounds.KeepGoing(); ++attempt) {
      fetched = connection.Try(request, &reply, &outcome);
    }
    if (fetched) {
      std::memcpy(&files_.entries[entry], reply.payload, sizeof(TLFileEntry));
    } else {
      ++missing;
    }
  }

  const TLMessage headerRequest = MakeHeaderRequest();
  bool header = false;
  for (int attempt = 0; attempt < kTries && !header && bounds.KeepGoing(); ++attempt) {
    header = connection.Try(headerRequest, &reply, &outcome);
    if (!header && outcome == TLTry::kSendFailed) MSleep(kHeaderSendPauseMs);
  }
  if (header) {
    std::memcpy(&files_.header, reply.payload, sizeof(TLFileHeader));
  } else {
    ++missing;
  }
  connection.Close();

  if (bounds.Stopped()) {
    LogWarning(0, "<MTLClient>请求套利文件因停止请求而中断，有%d项未取得，保留原有内容", missing);
  } else if (bounds.TimedOut()) {
    LogWarning(0, "<MTLClient>请求套利文件超过时限(%u毫秒)，有%d项未取得，保留原有内容",
               bounds.TimeLimitMs(), missing);
  } else if (missing > 0) {
    LogWarning(0, "<MTLClient>有%d项套利文件内容未能从服务器取得，保留原有内容", missing);
  }
  return WriteFile(filePath.c_str());
}

// The first fetch of this object starts from the TL file already on disk, so
// that what the server fails to deliver keeps its stored value.
void MTLClient::LoadPreviousFile(const char* path) {
  MFile file;
  if (file.Open(path, kFileReadShared) != 1) return;
  if (file.Size() != static_cast<int32_t>(kTLFileSize)) return;
  TLFile image;
  if (file.Read(&image, kTLFileSize) != static_cast<int32_t>(kTLFileSize)) return;
  files_ = image;
}

int32_t MTLClient::WriteFile(const char* path) {
  const std::string target = path;
  if (target.empty()) return kFailed;
  const std::string temporary = target + ".tmp";
  MFile::Delete(temporary);  // left by an earlier run that did not finish
  MFile file;
  if (file.Create(temporary) != 1) return kFailed;
  const bool written = file.Write(&files_, kTLFileSize) == static_cast<int32_t>(kTLFileSize);
  if (written) file.Flush();
  file.Close();
  std::error_code error;
  if (written) std::filesystem::rename(temporary, target, error);
  if (!written || error) {
    MFile::Delete(temporary);
    return kFailed;
  }
  return 0;
}

int32_t MTLClient::StartReceive() {
  if (IsRunning()) return 0;
  auto run = std::make_shared<Run>();
  run->address = address_;
  run->port = port_;
  run->pollPeriodMs = pollPeriodMs_;
  CountReceiveThread(1);  // the thread counts itself off when it ends
  try {
    thread_ = std::thread(&MTLClient::ReceiveThread, shared_, run);
  } catch (const std::system_error&) {
    CountReceiveThread(-1);
    return kFailed;
  } catch (const std::bad_alloc&) {
    CountReceiveThread(-1);
    return kFailed;
  }
  run_ = std::move(run);
  return 0;
}

void MTLClient::Close() {
  if (run_ == nullptr) return;  // not running
  run_->Stop();
  const uint64_t bound = 10ull * run_->pollPeriodMs;
  const bool ended = run_->WaitDone(bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound));
  if (thread_.joinable()) {
    if (ended) {
      thread_.join();
    } else {
      // It ends at its next check of the running flag; what it uses it holds
      // itself.
      thread_.detach();
    }
  }
  run_.reset();
}

int32_t MTLClient::Pop(TLDataRecord* out) {
  if (out == nullptr) return kNoneQueued;
  MAutoLock hold(&shared_->listLock);
  if (shared_->items.empty()) return kNoneQueued;
  *out = shared_->items.front();
  shared_->items.pop_front();
  return 0;
}
