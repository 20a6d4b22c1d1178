// The status page's history: a fixed ring of samples and its sampler thread.
#include "SrvUnit/monitor/status_history.h"

#include <cmath>

#include "SrvUnit/monitor/json_text.h"
#include "SrvUnit/service/log.h"
#include "foundation/error_code.h"

namespace {

// A counter that fell, say from 100 to 40, counts as 0; unsigned subtraction would wrap to a huge
// number.
uint64_t Since(uint64_t now, uint64_t base) { return now > base ? now - base : 0; }

uint64_t DroppedOf(const UnitStatus& s) {
  uint64_t dropped = 0;
  for (const UnitStatus::Driver& d : s.drivers) dropped += d.framesDropped;
  return dropped;
}

// The total hop of the reading, or none (latency off, or a reading without hops).
const UnitStatus::HopLatency* TotalHopOf(const UnitStatus& s) {
  if (!s.latencyEnabled) return nullptr;
  for (const UnitStatus::HopLatency& hop : s.hops) {
    if (hop.hop == "total") return &hop;
  }
  return nullptr;
}

// The negated test also sends NaN to 0. 9e15 microseconds are 9e18 nanoseconds, just below the
// int64 limit that llround must not pass; 12.3456 becomes 12346.
uint64_t NanosecondsOf(double microseconds) {
  if (!(microseconds > 0)) return 0;
  if (microseconds >= 9e15) return 9000000000000000000ull;  // far beyond any hop: capped
  return static_cast<uint64_t>(std::llround(microseconds * 1e3));
}

}  // namespace

// Eleven fields of 8 bytes; adding one stops the build until the documented size is changed too.
static_assert(sizeof(MStatusHistory::Sample) == 88, "the history's size is documented per sample");

MStatusHistory& TheStatusHistory() {
  static MStatusHistory* instance = new MStatusHistory();  // lives until the process ends
  return *instance;
}

// At least one slot, because Record and SamplesLocked take the sequence modulo the ring's size.
MStatusHistory::MStatusHistory(std::size_t capacity) : ring_(capacity > 0 ? capacity : 1) {}

MStatusHistory::~MStatusHistory() { Stop(); }

// Ring, sequence and base outlive a restart, so the first sample after a pause spans the whole
// pause.
int32_t MStatusHistory::Start() {
  Stop();
  // The event must exist before the thread does, since the sampler waits on it.
  if (!wake_.IsCreated()) {
    const int32_t created = wake_.Create();
    if (created < 0) return created;
  }
  const int32_t result = thread_.Start("状态历史采样线程", &MStatusHistory::SampleThread, this);
  if (result < 0) {
    LogError(0, "<MMonitorIO>创建状态历史采样线程发生错误[%s]",
             MErrorCode::GetText(result).c_str());
  }
  return result;
}

void MStatusHistory::Stop() {
  if (!thread_.IsRunning()) return;
  wake_.Set();
  thread_.Stop(5000);
}

int32_t MStatusHistory::SampleThread(void* self) {
  auto* history = static_cast<MStatusHistory*>(self);
  while (!history->thread_.ShouldStop()) {
    history->Record(CollectUnitStatus());
    // The wait starts after the reading is recorded, so a period can run slightly over 5 seconds;
    // spanSeconds keeps the real length.
    history->wake_.Wait(kIntervalSeconds * 1000);
  }
  return 0;
}

void MStatusHistory::Record(const UnitStatus& s) {
  const uint64_t quotes = s.quotesApplied + s.quotesUnchanged;
  const uint64_t dropped = DroppedOf(s);
  const UnitStatus::HopLatency* total = TotalHopOf(s);
  MAutoLock hold(&lock_);
  queueCapacity_ = s.queueCapacityBytes;
  // With a base of 1000 quotes at second 100, a reading of 1250 at 105 gives span 5 and quotes
  // 250. A reading that is not newer is left out, and its counts fall into the next newer one.
  if (haveBase_ && s.nowSeconds > baseSeconds_) {
    Sample sample;
    sample.sequence = last_ + 1;
    sample.endSeconds = s.nowSeconds;
    sample.spanSeconds = s.nowSeconds - baseSeconds_;
    sample.quotes = Since(quotes, baseQuotes_);
    sample.datagrams = Since(s.datagramsSent, baseDatagrams_);
    sample.framesDropped = Since(dropped, baseDropped_);
    sample.queueFillFrames = s.queueFillRecords;
    sample.queueFillBytes = s.queueFillBytes;
    if (total != nullptr && total->lastMinuteCount > 0) {
      sample.latencyCount = total->lastMinuteCount;
      sample.totalP50Ns = NanosecondsOf(total->lastMinuteP50Us);
      sample.totalP99Ns = NanosecondsOf(total->lastMinuteP99Us);
    }
    // With 720 slots sample 721 goes to slot 0, over sample 1.
    ring_[(sample.sequence - 1) % ring_.size()] = sample;
    last_ = sample.sequence;
  } else if (haveBase_) {
    return;  // no time has passed (or the clock went back): the base stays
  }
  haveBase_ = true;
  baseSeconds_ = s.nowSeconds;
  baseQuotes_ = quotes;
  baseDatagrams_ = s.datagramsSent;
  baseDropped_ = dropped;
}

std::vector<MStatusHistory::Sample> MStatusHistory::Samples() const {
  MAutoLock hold(&lock_);
  return SamplesLocked();
}

std::vector<MStatusHistory::Sample> MStatusHistory::SamplesLocked() const {
  std::vector<Sample> samples;
  // The caller holds lock_. With last_ 800 and 720 slots the loop runs from 81 to 800; with last_
  // 0 it does not run at all.
  const uint64_t kept = last_ < ring_.size() ? last_ : ring_.size();
  for (uint64_t n = last_ - kept + 1; n <= last_; ++n) {
    samples.push_back(ring_[(n - 1) % ring_.size()]);
  }
  return samples;
}

std::string MStatusHistory::Json(uint64_t after) const {
  std::vector<Sample> samples;
  uint64_t capacity = 0;
  uint64_t last = 0;
  {
    // Samples and last come from one locked moment; the text is built after release so that Record
    // does not wait for it. The ring's size is fixed at construction and needs no lock.
    MAutoLock hold(&lock_);
    samples = SamplesLocked();
    capacity = queueCapacity_;
    last = last_;
  }
  JsonText json;
  json.BeginObject()
      .Add("interval_seconds", kIntervalSeconds)
      .Add("capacity", static_cast<uint64_t>(ring_.size()))
      .Add("queue_capacity_bytes", capacity)
      .Add("last", last)
      .BeginArray("samples");
  for (const Sample& s : samples) {
    if (s.sequence <= after) continue;
    json.BeginObject()
        .Add("seq", s.sequence)
        .Add("t", s.endSeconds)
        .Add("span", s.spanSeconds)
        .Add("quotes", s.quotes)
        .Add("datagrams", s.datagrams)
        .Add("dropped", s.framesDropped)
        .Add("queue_frames", s.queueFillFrames)
        .Add("queue_bytes", s.queueFillBytes)
        .Add("total_count", s.latencyCount)
        .Add("total_p50_ns", s.totalP50Ns)
        .Add("total_p99_ns", s.totalP99Ns)
        .EndObject();
  }
  json.EndArray().EndObject();
  return json.Text();
}
