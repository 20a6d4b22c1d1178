// The market-day state machine: INIT → QUOTE → CLOSING → AFTER_MARKET → INIT.
#include "SrvUnit/process/dcd_process.h"

#include <algorithm>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/process/process_counters.h"
#include "SrvUnit/process/status_io.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/store_counters.h"
#include "SrvUnit/tl/tl_client.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"
#include "zarni/driver_api.h"
#include "zarni/unit_heartbeat.h"

namespace {
constexpr uint32_t kRetryMs = 5000;
constexpr uint32_t kStatusMs = 6000;
constexpr uint32_t kBroadcastMs = 5000;
constexpr uint32_t kPassSleepMs = 50;

// The info file is hidden by the start-of-day send and must be back when the
// step ends, whichever way it ends: the normal way and a stop in the middle
// restore it explicitly, an exception or a forced stop (cancellation unwinds
// the stack) through the destructor.
class HiddenInfoFile {
 public:
  explicit HiddenInfoFile(bool hidden) : hidden_(hidden) {}
  ~HiddenInfoFile() { Restore(); }
  HiddenInfoFile(const HiddenInfoFile&) = delete;
  HiddenInfoFile& operator=(const HiddenInfoFile&) = delete;

  void Restore() {
    if (!hidden_) return;
    hidden_ = false;
    TheBroadCast().RestoreInfoFile();
  }

 private:
  bool hidden_;
};

constexpr uint32_t kStopWaitMs = 5000;
// A stop during the close-of-day job waits for the file in hand: the largest
// is the copy of the tick file.
constexpr uint32_t kCloseStopWaitMs = 30000;
}  // namespace

void MDcdProcessIO::SetState(State state) {
  NoteRefusedQuotes();
  state_ = state;
  // The consumer polls (with [DriverConfig] ConsumerWait = poll) in QUOTE only.
  DriverIO().SetQuoteState(state == kQuote);
  ProcessCounters& counters = TheProcessCounters();
  constexpr auto kRelaxed = std::memory_order_relaxed;
  counters.sinceDate.store(clock_->LocalDate(), kRelaxed);
  counters.sinceTime.store(clock_->LocalTime(), kRelaxed);
  counters.sinceSeconds.store(MDateTime::Now().Seconds(), kRelaxed);
  counters.state.store(state, kRelaxed);
  counters.stateChanges.fetch_add(1, kRelaxed);
}

// Quotes the store refused because no day was initialised (before the day's
// initialisation, while it ran, after the close) are lost to the day: each
// change of state reports at WARN how many came in the state that ends.
void MDcdProcessIO::NoteRefusedQuotes() {
  const uint64_t refused = TheStoreCounters().refusedNotInitialised.load(std::memory_order_relaxed);
  if (refused > refusedNoted_) {
    static const char* const kNames[] = {"INIT", "QUOTE", "CLOSING", "AFTER_MARKET"};
    LogWarning(0, "<MDcdProcessIO>%s状态下丢弃%llu笔行情[交易日未初始化]", kNames[GetState() & 3],
               static_cast<unsigned long long>(refused - refusedNoted_));
  }
  refusedNoted_ = refused;
}

DayStatus MDcdProcessIO::GetDayStatus() const {
  DayStatus day;
  const State state = GetState();
  day.dayState = static_cast<uint8_t>(state);
  day.initStep = state == kInit ? GetInitStep() : 0;
  day.lastFlushTime = GetLastFlushTime();
  return day;
}

MDcdProcessIO& DcdProcessIO() {
  static MDcdProcessIO* instance = new MDcdProcessIO();  // lives until the process ends
  return *instance;
}

int32_t MDcdProcessIO::Start() {
  Stop();
  ConfigIO().GetTLSettings(&useTL_, tlAddress_, &tlPort_, tlFilePath_);
  tlAddress_[sizeof tlAddress_ - 1] = '\0';
  tlFilePath_[sizeof tlFilePath_ - 1] = '\0';
  if (useTL_ != 0) TLClient().Configure(tlAddress_, tlPort_);
  // The settings load has checked the range (1..3600 s) already.
  const int32_t fetchSeconds = std::max<int32_t>(1, ConfigIO().GetTLFetchTimeout());
  tlFetchLimitMs_ = static_cast<uint32_t>(fetchSeconds) * 1000u;
  lastMinuteTime_ = 0;
  lastFlushTime_ = -1;
  restDayNoted_ = 0;
  refusedNoted_ = TheStoreCounters().refusedNotInitialised.load(std::memory_order_relaxed);
  SetState(ConfigIO().IsHoliday(clock_->LocalDate()) ? kAfterMarket : kInit);
  const int32_t result = thread_.Start("DcdProcess", &MDcdProcessIO::DcdProcess, this);
  if (result < 0) {
    Stop();
    LogError(0, "<MDcdProcessIO>创建DCDProcess线程发生错误[%s]",
             MErrorCode::GetText(result).c_str());
    return result;
  }
  return 1;
}

void MDcdProcessIO::Stop() {
  // A close-of-day job in progress finishes the file in hand and ends there
  // (the next start completes the day); the wait covers that file. The request
  // is noted before the state is read, so a job that starts meanwhile sees it.
  stopAsked_.store(true);
  thread_.Stop(GetState() == kClosing ? kCloseStopWaitMs : kStopWaitMs);
  stopAsked_.store(false);
  DriverIO().SetQuoteState(false);  // no market day runs: the consumer parks
  lastFlushTime_ = -1;              // a stopped controller flushes nothing of the day
  if (useTL_ != 0) {
    TLClient().Close();
    MTLClient::Discard();
  }
}

int32_t MDcdProcessIO::DcdProcess(void* argument) {
  MDcdProcessIO* self = static_cast<MDcdProcessIO*>(argument);
  int32_t openTime = 0;
  int32_t closeTime = 0;
  ConfigIO().GetOpenCloseTime(&openTime, &closeTime);
  self->retryTick_ = self->statusTick_ = self->broadcastTick_ = self->clock_->Tick();
  while (!self->thread_.ShouldStop()) {
    try {
      self->RunPass(openTime, closeTime);
      self->clock_->Sleep(kPassSleepMs);
    } catch (...) {
      if (IsThreadCancellation()) throw;
      LogError(0, "<MDcdProcessIO>DCDProcess线程发生未知异常");
    }
  }
  return 0;
}

void MDcdProcessIO::RunPass(int32_t openTime, int32_t closeTime) {
  const int32_t now = clock_->LocalTime();
  RunPeriodicSteps();
  const State before = GetState();
  switch (before) {
    case kInit:
      PassInit(now, openTime);
      break;
    case kQuote:
      PassQuote(now, closeTime);
      break;
    case kAfterMarket:
      PassAfterMarket(now, openTime);
      break;
    case kClosing:
      break;
  }
  if (GetState() != before) {
    // A new state is reported at once: the service manager's status shows it,
    // and a driver sees that the step that pulled from it is over.
    statusTick_ = clock_->Tick();
    StatusIO().ReportStatus(GetDayStatus());
  }
}

void MDcdProcessIO::RunPeriodicSteps() {
  if (Elapsed(statusTick_) >= kStatusMs) {
    statusTick_ = clock_->Tick();
    StatusIO().ReportStatus(GetDayStatus());
  }
  if (ConfigIO().GetSendInitPacket() != 0 && Elapsed(broadcastTick_) >= kBroadcastMs) {
    broadcastTick_ = clock_->Tick();
    TheBroadCast().RefreshPort();
  }
  TheBroadCast().FlushPending();
}

void MDcdProcessIO::PassInit(int32_t now, int32_t openTime) {
  if (now < openTime) {
    initStep_.store(kInitStepWaitingForOpen, std::memory_order_relaxed);
    return;
  }
  if (Elapsed(retryTick_) < kRetryMs) return;
  initStep_.store(kInitStepInitialising, std::memory_order_relaxed);
  if (TheBroadCast().Init() <= 0) {
    LogError(0, "<MDcdProcessIO>初始化BroadCastIO发生错误，等待5秒继续该流程。");
    retryTick_ = clock_->Tick();
    initStep_.store(kInitStepRetrying, std::memory_order_relaxed);
    return;
  }
  const int32_t result = TheDataIO().InitDay();
  if (result <= 0) {
    initStep_.store(kInitStepRetrying, std::memory_order_relaxed);
    if (result == kDriverNoDataYet) {
      LogInfo(0, "<MDcdProcessIO>无法从驱动获得数据，等待5秒继续该流程。");
    } else {
      LogError(0, "<MDcdProcessIO>驱动正在初始化或初始化流程发生错误，等待5秒继续该流程。");
    }
    retryTick_ = clock_->Tick();
    return;
  }
  LogInfo(0, "<MDcdProcessIO>开始进入初始化流程...");
  const bool sendInit = ConfigIO().GetSendInitPacket() != 0;
  if (sendInit) TheBroadCast().SendStartOfDay(TheDataIO().GetMinuteSlot(0));
  // Peers see the info file again only once the TL file of the day is written.
  HiddenInfoFile hidden(sendInit);
  if (useTL_ != 0 && !StartTL()) {
    hidden.Restore();  // stopping: the thread leaves its loop at the next check
    return;
  }
  SetState(kQuote);
  initStep_.store(kInitStepInitialising, std::memory_order_relaxed);
  heartbeat_.Restart(clock_->Tick());
  hidden.Restore();
  LogInfo(0, "<MDcdProcessIO>初始化流程结束，进入行情状态。");
}

void MDcdProcessIO::PassQuote(int32_t now, int32_t closeTime) {
  if (now < closeTime) {
    if (now / 100 > lastMinuteTime_ / 100) {
      TheDataIO().FlushMinute();
      lastFlushTime_ = now;
      heartbeat_.Beat(clock_->Tick());
    }
    lastMinuteTime_ = now;
    if (useTL_ != 0) PassTLItems();
    return;
  }
  SetState(kClosing);
  const auto stopRequested = [this] { return stopAsked_.load() || thread_.ShouldStop(); };
  if (stopRequested()) return;  // a stop is under way: the next start closes the day
  LogInfo(0, "<MDcdProcessIO>开始进入收盘作业流程...");
  if (useTL_ != 0) {
    LogInfo(0, "<MDcdProcessIO>开始进入套利数据关闭流程...");
    TLClient().Close();
    LogInfo(0, "<MDcdProcessIO>套利数据已经关闭。");
  }
  const int32_t result = TheDataIO().CloseDay(stopRequested);
  if (result == DataIO::kCloseStopped) {
    LogWarning(0, "<MDcdProcessIO>收盘作业流程被停止，下次启动时重新收盘。");
    return;
  }
  SetState(kAfterMarket);
  if (result < 0) {
    LogError(0, "<MDcdProcessIO>收盘作业流程失败[%d]，进入盘后状态。", result);
  } else {
    LogInfo(0, "<MDcdProcessIO>收盘作业流程结束，进入盘后状态。");
  }
}

// TL failures are logged and the day goes on without TL data. A connect
// failure comes back as a positive socket error number: it is logged too.
// The fetch is bounded by [TLData] TlFetchTimeout, and before each of its tries
// it hands the thread back for the steps of every pass (the status report
// keeps its rhythm) and for the stop request, which ends it. False when a
// stop came: reception is then not started.
bool MDcdProcessIO::StartTL() {
  LogInfo(0, "<MDcdProcessIO>开始进入套利数据初始化流程...");
  TLFetchLimits limits;
  limits.timeLimitMs = tlFetchLimitMs_;
  limits.keepGoing = [this] {
    RunPeriodicSteps();
    return !thread_.ShouldStop();
  };
  const int32_t files = TLClient().RequestFiles(tlFilePath_, limits);
  if (files != 0) LogError(0, "<MDcdProcessIO>请求股指期货套利相关文件发生错误[Err=%d]", files);
  if (thread_.ShouldStop()) return false;
  const int32_t receive = TLClient().StartReceive();
  if (receive < 0) LogError(0, "<MDcdProcessIO>启动接收股指期货套利数据发生错误[Err=%d]", receive);
  LogInfo(0, "<MDcdProcessIO>套利数据初始化流程结束。");
  return true;
}

void MDcdProcessIO::PassTLItems() {
  TLDataRecord item;
  while (TLClient().Pop(&item) == 0) {
    TheDataIO().OnTLItem(reinterpret_cast<const uint8_t*>(&item), sizeof item);
  }
}

void MDcdProcessIO::PassAfterMarket(int32_t now, int32_t openTime) {
  const int32_t today = clock_->LocalDate();
  if (TheDataIO().GetStoreDate() == today) return;
  if (now < openTime) return;
  ConfigIO().LoadHolidays();
  if (ConfigIO().IsHoliday(today)) {
    if (restDayNoted_ == 0) {
      restDayNoted_ = 1;
      LogInfo(0, "<MDcdProcessIO>今日为休息日。");
    }
    return;
  }
  restDayNoted_ = 0;
  SetState(kInit);
  lastMinuteTime_ = now;
  LogInfo(0, "<MDcdProcessIO>盘后状态结束，进入初始化状态。");
}
