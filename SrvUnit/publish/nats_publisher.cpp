// The publisher's thread: connection, stream, publishing in order, the
// records whose acknowledgement failed, the outages, and the last records at
// the stop.
#include "SrvUnit/publish/nats_publisher.h"

#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <vector>

#include "SrvUnit/publish/record_buffer.h"
#include "SrvUnit/publish/record_subject.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/log.h"
#include "foundation/stopwatch.h"

namespace {

constexpr std::size_t kBatch = 256;
constexpr int64_t kMaxPending = 4096;  // published, not yet acknowledged
constexpr int64_t kAckWaitMs = 3000;   // then it is published again
constexpr int kRetryPauseMs = 250;     // between two rounds of republishing
constexpr int kStreamRetryMs = 1000;   // between two attempts to create the stream
constexpr int kStopDrainMs = 5000;
constexpr int kRefusalLogMs = 60000;
constexpr int kReturnReportMs =
    2000;  // the return is logged by then at the latest  // what Stop waits for the last records
constexpr int64_t kDuplicateWindowNs = 120LL * 1000 * 1000 * 1000;

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::vector<std::string> SplitUrls(const std::string& text) {
  std::vector<std::string> urls;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    const std::size_t first = item.find_first_not_of(" \t");
    const std::size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) urls.push_back(item.substr(first, last - first + 1));
    start = comma + 1;
  }
  return urls;
}

// The first line of a file, without blanks around it; false when unreadable.
bool ReadFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *line);
  const std::size_t first = line->find_first_not_of(" \t\r");
  const std::size_t last = line->find_last_not_of(" \t\r");
  *line = first == std::string::npos ? "" : line->substr(first, last - first + 1);
  return !line->empty();
}

}  // namespace

// What the library's threads share with the publisher's thread.
struct NatsLink {
  natsOptions* options = nullptr;
  natsConnection* connection = nullptr;
  jsCtx* js = nullptr;
  std::atomic<uint64_t>* published = nullptr;
  std::atomic<uint64_t>* refused = nullptr;
  std::atomic<uint64_t>* unanswered = nullptr;  // of refused: given up without an answer
  std::atomic<uint64_t> disconnects{0};         // counted by the library's callback
  uint64_t disconnectsSeen = 0;

  std::mutex mutex;            // guards what follows
  std::deque<natsMsg*> again;  // acknowledgement failed: publish again
  std::size_t againLimit = 0;  // beyond it the oldest is dropped (the buffer's bound)
  std::string refusal;         // the server's latest refusal, for the log
  bool refusalLogged = true;

  // The publisher thread's own state.
  bool streamReady = false;
  bool streamFailureLogged = false;
  bool inOutage = false;
  bool everConnected = false;
  uint64_t droppedBefore = 0;  // the buffer's drops when the outage (or overflow) began
  // Every drop (Dropped(), and of them the unanswered) when the buffer was last
  // empty with nothing to publish again: the lines that count what an outage
  // or a full buffer cost count from here, so that each drop is in one line.
  uint64_t episodeDropped = 0;
  uint64_t episodeUnanswered = 0;
  bool dropLogged = false;
  // Back after an outage: the line that says so waits until what the buffer
  // held has gone out, so that it counts every record the outage cost.
  bool returnPending = false;
  std::string returnUrl;
  Clock::time_point returnTime;
  Clock::time_point lastRetry = Clock::now();
  Clock::time_point lastRefusalLog = Clock::now() - std::chrono::hours(1);
  Clock::time_point lastStreamTry = Clock::now() - std::chrono::hours(1);
  std::vector<PublishItem> pending;  // taken from the buffer, not yet handed over

  bool Connected() {
    return connection != nullptr && natsConnection_Status(connection) == NATS_CONN_STATUS_CONNECTED;
  }
};

namespace {

void OnAck(jsCtx*, natsMsg* msg, jsPubAck* ack, jsPubAckErr* failure, void* closure) {
  NatsLink* link = static_cast<NatsLink*>(closure);
  if (ack != nullptr) {
    // A duplicate is a record the stream already has: published all the same.
    link->published->fetch_add(1);
    natsMsg_Destroy(msg);
    return;
  }
  if (failure != nullptr && failure->ErrCode != 0) {
    // The stream refused the record (not a lost or late answer): no retry.
    link->refused->fetch_add(1);
    std::lock_guard<std::mutex> hold(link->mutex);
    link->refusal = std::to_string(failure->ErrCode) + " " +
                    (failure->ErrText != nullptr ? failure->ErrText : "");
    link->refusalLogged = false;
    natsMsg_Destroy(msg);
    return;
  }
  std::lock_guard<std::mutex> hold(link->mutex);
  link->again.push_back(msg);  // kept: published again by the thread
  // A stream that never answers (none for these subjects, no leader for
  // long) must not make the records to publish again grow without bound.
  if (link->again.size() > link->againLimit) {
    natsMsg_Destroy(link->again.front());
    link->again.pop_front();
    link->refused->fetch_add(1);
    link->unanswered->fetch_add(1);
    link->refusal = std::string("no answer: ") +
                    natsStatus_GetText(failure != nullptr ? failure->Err : NATS_TIMEOUT);
    link->refusalLogged = false;
  }
}

// The library reports connection errors through the states the thread watches.
void OnAsyncError(natsConnection*, natsSubscription*, natsStatus, void*) {}

// The thread watches the connection's state itself.
void OnConnected(natsConnection*, void*) {}

// Counted so that the thread sees a connection lost even when the library has
// reconnected before the thread looked.
void OnDisconnected(natsConnection*, void* closure) {
  static_cast<NatsLink*>(closure)->disconnects.fetch_add(1);
}

uint64_t RunOf(natsMsg* msg) {
  const char* run = nullptr;
  if (natsMsgHeader_Get(msg, kZarniRunHeader, &run) != NATS_OK) return 0;
  return std::strtoull(run, nullptr, 10);
}

uint32_t SequenceOf(natsMsg* msg) {
  uint32_t sequence = 0;
  if (natsMsg_GetDataLength(msg) >= 4) std::memcpy(&sequence, natsMsg_GetData(msg), 4);
  return sequence;
}

// The records to publish again: those whose acknowledgement failed and every
// one still waiting for its acknowledgement (it may be lost with them), in the
// order of their numbering, so that the stream keeps the order of sending as
// far as it can. What the stream already has it keeps once (message id).
std::deque<natsMsg*> TakeUnacknowledged(NatsLink& link) {
  std::vector<natsMsg*> all;
  {
    std::lock_guard<std::mutex> hold(link.mutex);
    all.assign(link.again.begin(), link.again.end());
    link.again.clear();
  }
  natsMsgList pending{};
  if (js_PublishAsyncGetPendingList(&pending, link.js) == NATS_OK) {
    for (int i = 0; i < pending.Count; ++i) {
      all.push_back(pending.Msgs[i]);
      pending.Msgs[i] = nullptr;
    }
    natsMsgList_Destroy(&pending);
  }
  std::stable_sort(all.begin(), all.end(), [](natsMsg* a, natsMsg* b) {
    const uint64_t ra = RunOf(a);
    const uint64_t rb = RunOf(b);
    return ra != rb ? ra < rb : SequenceOf(a) < SequenceOf(b);
  });
  return std::deque<natsMsg*>(all.begin(), all.end());
}

natsMsg* BuildMessage(const NatsSettings& s, const PublishItem& item) {
  const std::string subject = RecordSubject(s.subject, s.unitName, item.record);
  natsMsg* msg = nullptr;
  if (natsMsg_Create(&msg, subject.c_str(), nullptr, reinterpret_cast<const char*>(&item.record),
                     sizeof item.record) != NATS_OK) {
    return nullptr;
  }
  const uint8_t kind = reinterpret_cast<const uint8_t*>(&item.record)[6];
  const std::string id = RecordMessageId(s.unitName, item.day, item.run, item.record.sequence);
  natsMsgHeader_Set(msg, kNatsMsgIdHeader, id.c_str());
  natsMsgHeader_Set(msg, kZarniKindHeader, RecordKindToken(kind));
  natsMsgHeader_Set(msg, kZarniSequenceHeader, std::to_string(item.record.sequence).c_str());
  natsMsgHeader_Set(msg, kZarniDateHeader, std::to_string(item.day).c_str());
  natsMsgHeader_Set(msg, kZarniRunHeader, std::to_string(item.run).c_str());
  if (item.arrivalUnixNs != 0) {
    natsMsgHeader_Set(msg, kZarniArrivalHeader, std::to_string(item.arrivalUnixNs).c_str());
  }
  if (item.sentUnixNs != 0) {
    natsMsgHeader_Set(msg, kZarniSentHeader, std::to_string(item.sentUnixNs).c_str());
  }
  return msg;
}

// The stream, created when it is absent; true when it is there.
bool EnsureStream(NatsLink& link, const NatsSettings& s) {
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus status = js_GetStreamInfo(&info, link.js, s.stream.c_str(), nullptr, &code);
  if (status == NATS_OK) {
    jsStreamInfo_Destroy(info);
    LogInfo(0, "<NatsPublisher>使用已有的JetStream流%s", s.stream.c_str());
    return true;
  }
  if (status != NATS_NOT_FOUND && code != JSStreamNotFoundErr) {
    if (!link.streamFailureLogged) {
      LogWarning(0, "<NatsPublisher>查询JetStream流%s失败[%s]，稍后重试", s.stream.c_str(),
                 natsStatus_GetText(status));
      link.streamFailureLogged = true;
    }
    return false;
  }
  const std::string subjects = s.subject + ".>";
  const char* subjectList[] = {subjects.c_str()};
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  config.Name = s.stream.c_str();
  config.Subjects = subjectList;
  config.SubjectsLen = 1;
  config.Storage = js_FileStorage;
  config.Retention = js_LimitsPolicy;
  config.Discard = js_DiscardOld;
  config.MaxAge = static_cast<int64_t>(s.maxAgeHours) * 3600LL * 1000 * 1000 * 1000;
  config.Replicas = s.replicas;
  config.Duplicates = kDuplicateWindowNs;
  status = js_AddStream(&info, link.js, &config, nullptr, &code);
  if (status != NATS_OK) {
    if (!link.streamFailureLogged) {
      LogWarning(0, "<NatsPublisher>创建JetStream流%s失败[%s %d]，稍后重试", s.stream.c_str(),
                 natsStatus_GetText(status), static_cast<int>(code));
      link.streamFailureLogged = true;
    }
    return false;
  }
  jsStreamInfo_Destroy(info);
  LogInfo(0, "<NatsPublisher>已创建JetStream流%s(主题%s，副本%d，保留%d小时)", s.stream.c_str(),
          subjects.c_str(), s.replicas, s.maxAgeHours);
  return true;
}

}  // namespace

NatsPublisher& ThePublisher() {
  static NatsPublisher* instance = new NatsPublisher();  // lives until the process ends
  return *instance;
}

// The buffer lives as long as the publisher, so that RecordSent and the
// counters never see it change; Start gives it its bound.
NatsPublisher::NatsPublisher() : buffer_(std::make_unique<PublishBuffer>(1)) {}

NatsPublisher::~NatsPublisher() { Stop(); }

bool NatsPublisher::SecretReadable(const NatsSettings& settings, std::string* problem) {
  std::string secret;
  if (!settings.tokenFile.empty() && !ReadFirstLine(settings.tokenFile, &secret)) {
    *problem = "无法读取[NatsConfig] TokenFile指定的文件" + settings.tokenFile;
    return false;
  }
  if (!settings.credentialsFile.empty() && !std::ifstream(settings.credentialsFile)) {
    *problem = "无法读取[NatsConfig] CredentialsFile指定的文件" + settings.credentialsFile;
    return false;
  }
  return true;
}

int32_t NatsPublisher::Start(const NatsSettings& settings) {
  Stop();
  if (!settings.Enabled()) return 1;
  std::string problem;
  if (!SecretReadable(settings, &problem)) {
    LogError(0, "<NatsPublisher>%s", problem.c_str());
    return kSecretUnreadable;
  }
  settings_ = settings;
  secret_.clear();
  if (!settings.tokenFile.empty()) ReadFirstLine(settings.tokenFile, &secret_);
  buffer_->SetCapacity(static_cast<std::size_t>(settings.bufferRecords));
  timeHeaders_.store(settings.timeHeaders != 0);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  running_ = true;
  return 1;
}

void NatsPublisher::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  buffer_->Wake();
  thread_.join();
  running_ = false;
}

void NatsPublisher::NumberingStarted(int32_t day, uint64_t run) {
  day_ = day;
  run_ = run;
}

void NatsPublisher::RecordSent(const BroadcastRecord& record) {
  PublishItem item{record, day_, run_};
  if (timeHeaders_.load(std::memory_order_relaxed)) {
    const uint64_t wall = RealTimeNs();
    item.sentUnixNs = wall;
    const uint64_t arrival = HopFrameArrival();
    if (arrival != 0) {
      // The arrival, as long before the send on the wall clock as it is on
      // the monotonic one.
      const uint64_t ago = MonotonicNs() - arrival;
      item.arrivalUnixNs = ago < wall ? wall - ago : 0;
    }
  }
  buffer_->Push(item);
}

uint64_t NatsPublisher::Dropped() const { return buffer_->Dropped() + refused_.load(); }

uint64_t NatsPublisher::Waiting() const { return buffer_->Size(); }

void NatsPublisher::Run() {
  NatsLink link;
  link.published = &published_;
  link.refused = &refused_;
  link.unanswered = &unanswered_;
  link.againLimit = buffer_->Capacity();
  const std::vector<std::string> urls = SplitUrls(settings_.urls);
  std::vector<const char*> urlPointers;
  for (const std::string& url : urls) urlPointers.push_back(url.c_str());

  natsOptions_Create(&link.options);
  natsOptions_SetServers(link.options, urlPointers.data(), static_cast<int>(urlPointers.size()));
  natsOptions_SetName(link.options, settings_.unitName.c_str());
  natsOptions_SetMaxReconnect(link.options, -1);  // for as long as the unit runs
  natsOptions_SetReconnectWait(link.options, 250);
  natsOptions_SetTimeout(link.options, 2000);
  natsOptions_SetPingInterval(link.options, 2000);
  // With a callback the first connection is made in the background; without
  // one the library would wait for a server here, and Stop with it.
  natsOptions_SetRetryOnFailedConnect(link.options, true, OnConnected, nullptr);
  natsOptions_SetErrorHandler(link.options, OnAsyncError, nullptr);
  natsOptions_SetDisconnectedCB(link.options, OnDisconnected, &link);
  if (!secret_.empty()) natsOptions_SetToken(link.options, secret_.c_str());
  if (!settings_.credentialsFile.empty()) {
    natsOptions_SetUserCredentialsFromFiles(link.options, settings_.credentialsFile.c_str(),
                                            nullptr);
  }
  LogInfo(0, "<NatsPublisher>连接NATS服务器%s，发布到%s.%s.>", settings_.urls.c_str(),
          settings_.subject.c_str(), settings_.unitName.c_str());
  const natsStatus connected = natsConnection_Connect(&link.connection, link.options);
  if (connected != NATS_OK && connected != NATS_NOT_YET_CONNECTED) {
    LogError(0, "<NatsPublisher>无法连接NATS服务器[%s]，不发布记录", natsStatus_GetText(connected));
    natsOptions_Destroy(link.options);
    return;
  }
  jsOptions jsOpts;
  jsOptions_Init(&jsOpts);
  jsOpts.PublishAsync.MaxPending = kMaxPending;
  jsOpts.PublishAsync.AckHandler = OnAck;
  jsOpts.PublishAsync.AckHandlerClosure = &link;
  natsConnection_JetStream(&link.js, link.connection, &jsOpts);

  while (!stop_.load()) {
    connected_.store(link.Connected());
    if (!connected_.load()) {
      ReportOutage(link);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    Publish(link);
  }
  Drain(link);
  connected_.store(false);

  natsConnection_Close(link.connection);
  jsCtx_Destroy(link.js);
  natsConnection_Destroy(link.connection);
  natsOptions_Destroy(link.options);
  std::lock_guard<std::mutex> hold(link.mutex);
  for (natsMsg* msg : link.again) natsMsg_Destroy(msg);
  link.again.clear();
}

// Not connected: the first pass of an outage logs it; the first record the full
// buffer drops is logged once.
void NatsPublisher::ReportOutage(NatsLink& link) {
  link.disconnectsSeen = link.disconnects.load();
  if (!link.inOutage) {
    if (link.returnPending) {  // lost again before the last return was logged
      link.returnPending = false;
      LogReturn(link);
    }
    link.inOutage = true;
    link.droppedBefore = buffer_->Dropped();
    link.dropLogged = false;
    if (link.everConnected) {
      LogWarning(0, "<NatsPublisher>与NATS服务器的连接中断，记录在缓冲区中等待(最多%zu条)",
                 buffer_->Capacity());
    } else {
      LogWarning(0, "<NatsPublisher>尚未连接到NATS服务器，记录在缓冲区中等待(最多%zu条)",
                 buffer_->Capacity());
    }
  }
  if (!link.dropLogged && buffer_->Dropped() > link.droppedBefore) {
    link.dropLogged = true;
    LogError(0, "<NatsPublisher>缓冲区已满(%zu条)，NATS服务器恢复前的新记录将被丢弃",
             buffer_->Capacity());
  }
}

void NatsPublisher::Publish(NatsLink& link) {
  // Lost and regained between two looks: an outage all the same.
  if (link.disconnects.load() != link.disconnectsSeen) ReportOutage(link);
  bool resendAll = false;
  if (link.inOutage || !link.everConnected) {
    resendAll = link.everConnected;
    char url[256] = "";
    natsConnection_GetConnectedUrl(link.connection, url, sizeof url);
    if (link.everConnected) {
      link.returnPending = true;
      link.returnUrl = url;
      link.returnTime = Clock::now();
    } else {
      LogInfo(0, "<NatsPublisher>已连接NATS服务器%s", url);
      link.droppedBefore = buffer_->Dropped();
      link.dropLogged = false;
    }
    link.inOutage = false;
    link.everConnected = true;
  }
  if (!link.streamReady) {
    if (MillisecondsSince(link.lastStreamTry) < kStreamRetryMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    link.lastStreamTry = Clock::now();
    link.streamReady = EnsureStream(link, settings_);
    if (!link.streamReady) return;
  }
  {
    // Records the stream refuses or never answers for: a line at most once a
    // minute, with the count so far.
    std::lock_guard<std::mutex> hold(link.mutex);
    if (!link.refusalLogged && MillisecondsSince(link.lastRefusalLog) >= kRefusalLogMs) {
      link.refusalLogged = true;
      link.lastRefusalLog = Clock::now();
      LogError(0, "<NatsPublisher>JetStream流%s不接受记录[%s]，已丢弃%llu条",
               settings_.stream.c_str(), link.refusal.c_str(),
               static_cast<unsigned long long>(refused_.load()));
    }
  }
  // A full buffer while connected (a slow server): logged once until it empties.
  if (!link.dropLogged && !link.returnPending && buffer_->Dropped() > link.droppedBefore) {
    link.dropLogged = true;
    LogError(0, "<NatsPublisher>缓冲区已满(%zu条)，新记录被丢弃", buffer_->Capacity());
  }

  jsPubOptions pubOpts;
  jsPubOptions_Init(&pubOpts);
  pubOpts.MaxWait = kAckWaitMs;
  // Records whose acknowledgement failed go first, a round at a time; after
  // an outage at once, with every record still unacknowledged.
  bool failures = false;
  {
    std::lock_guard<std::mutex> hold(link.mutex);
    failures = !link.again.empty();
  }
  if (resendAll || (failures && MillisecondsSince(link.lastRetry) >= kRetryPauseMs)) {
    link.lastRetry = Clock::now();
    std::deque<natsMsg*> again = TakeUnacknowledged(link);
    while (!again.empty()) {
      natsMsg* msg = again.front();
      if (js_PublishMsgAsync(link.js, &msg, &pubOpts) != NATS_OK) break;
      republished_.fetch_add(1);
      again.pop_front();
    }
    if (!again.empty()) {
      std::lock_guard<std::mutex> hold(link.mutex);
      link.again.insert(link.again.begin(), again.begin(), again.end());
      return;
    }
  }

  if (link.pending.empty()) buffer_->Take(&link.pending, kBatch, stop_.load() ? 0 : 100);
  std::size_t handed = 0;
  for (; handed < link.pending.size(); ++handed) {
    natsMsg* msg = BuildMessage(settings_, link.pending[handed]);
    if (msg == nullptr) {
      refused_.fetch_add(1);
      continue;
    }
    if (js_PublishMsgAsync(link.js, &msg, &pubOpts) != NATS_OK) {
      natsMsg_Destroy(msg);  // kept in pending: built again next time
      break;
    }
    sent_.fetch_add(1);
  }
  link.pending.erase(link.pending.begin(), link.pending.begin() + static_cast<long>(handed));
  const bool drained = link.pending.empty() && buffer_->Size() == 0;
  if (link.returnPending && (drained || MillisecondsSince(link.returnTime) >= kReturnReportMs)) {
    link.returnPending = false;
    LogReturn(link);
    link.droppedBefore = buffer_->Dropped();
    link.dropLogged = false;
  }
  if (drained && !link.returnPending) {
    bool again = false;
    {
      std::lock_guard<std::mutex> hold(link.mutex);
      again = !link.again.empty();
    }
    // A full buffer while connected, now over: what it cost.
    if (!again && Dropped() > link.episodeDropped) {
      LogWarning(0, "<NatsPublisher>缓冲区已恢复，期间丢弃%s条记录", EpisodeText(link).c_str());
    }
    if (!again) {
      link.episodeDropped = Dropped();
      link.episodeUnanswered = unanswered_.load();
    }
    link.droppedBefore = buffer_->Dropped();
    link.dropLogged = false;
  }
}

// The drops since the buffer was last empty, "N" or "N(其中M条未获应答…)".
std::string NatsPublisher::EpisodeText(const NatsLink& link) const {
  const uint64_t dropped = Dropped() - link.episodeDropped;
  const uint64_t unanswered = unanswered_.load() - link.episodeUnanswered;
  std::string text = std::to_string(dropped);
  if (unanswered > 0) {
    text += "(其中" + std::to_string(unanswered) + "条未获应答，可能已在流中)";
  }
  return text;
}

// The line of a return after an outage; the count starts again after it.
void NatsPublisher::LogReturn(NatsLink& link) {
  const std::string cost = EpisodeText(link);
  const std::size_t at = cost.find('(');
  LogInfo(0, "<NatsPublisher>已重新连接NATS服务器%s，中断期间丢弃%s条记录%s",
          link.returnUrl.c_str(), cost.substr(0, at).c_str(),
          at == std::string::npos ? "" : cost.substr(at).c_str());
  link.episodeDropped = Dropped();
  link.episodeUnanswered = unanswered_.load();
}

// At the stop: what is still waiting is published while the server answers,
// for a few seconds at most.
void NatsPublisher::Drain(NatsLink& link) {
  const Clock::time_point start = Clock::now();
  while (MillisecondsSince(start) < kStopDrainMs && link.Connected() && link.streamReady) {
    bool again = false;
    {
      std::lock_guard<std::mutex> hold(link.mutex);
      again = !link.again.empty();
    }
    if (!again && link.pending.empty() && buffer_->Size() == 0) {
      jsPubOptions wait;
      jsPubOptions_Init(&wait);
      wait.MaxWait = kStopDrainMs - MillisecondsSince(start);
      if (wait.MaxWait <= 0) break;
      js_PublishAsyncComplete(link.js, &wait);
      std::lock_guard<std::mutex> hold(link.mutex);
      if (link.again.empty()) break;
      continue;
    }
    Publish(link);
  }
  std::size_t again = 0;
  {
    std::lock_guard<std::mutex> hold(link.mutex);
    again = link.again.size();
  }
  const uint64_t left = buffer_->Size() + link.pending.size() + again;
  const uint64_t unanswered = unanswered_.load();
  LogInfo(0, "<NatsPublisher>已停止：%llu条记录已发布，%llu条丢弃%s，%llu条未发布",
          static_cast<unsigned long long>(published_.load()),
          static_cast<unsigned long long>(Dropped()),
          unanswered > 0
              ? ("(其中" + std::to_string(unanswered) + "条未获应答，可能已在流中)").c_str()
              : "",
          static_cast<unsigned long long>(left));
}
