// MStatusHistory: the short history the status page draws — one sample of
// the unit's reading every kIntervalSeconds, the last kCapacity of them
// (an hour), in a ring of fixed size allocated once. A sample holds what
// happened since the one before: the quotes applied (changed or not), the
// datagrams sent and the frames dropped over its span, and the frame queue's
// fill at its end, and the total hop's latency (arrival to hand-over) of the
// last minute at its end: its p50 and p99; the page turns the counts into
// rates. A sample is 88 bytes: the ring of 720 holds about 62 KB.
//
// Start runs a sampler thread ("状态历史采样线程") that takes a reading
// (CollectUnitStatus) when it starts and every interval after; Stop ends it
// at once. Record and Json are the same thing without the thread, for tests.
//
// Thread-safety: any thread. Record and Json serialise on the history's own
// lock, which is never held with another; the readings are taken before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "SrvUnit/monitor/unit_status.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/thread.h"

class MStatusHistory {
 public:
  static constexpr int32_t kIntervalSeconds = 5;
  static constexpr std::size_t kCapacity = 720;  // an hour of samples

  struct Sample {
    uint64_t sequence = 0;    // 1 for the first sample since the start
    int64_t endSeconds = 0;   // the reading that ends the span, seconds since the epoch
    int64_t spanSeconds = 0;  // since the reading before
    uint64_t quotes = 0;      // quotes applied, changed or not, over the span
    uint64_t datagrams = 0;   // datagrams sent over the span
    uint64_t framesDropped = 0;
    uint64_t queueFillFrames = 0;  // at the end of the span
    uint64_t queueFillBytes = 0;
    // The total hop over the minute before the end of the span: how many
    // samples it had (0 when latency is off or nothing passed: no figures)
    // and its p50 and p99 in nanoseconds.
    uint64_t latencyCount = 0;
    uint64_t totalP50Ns = 0;
    uint64_t totalP99Ns = 0;
  };

  explicit MStatusHistory(std::size_t capacity = kCapacity);
  ~MStatusHistory();
  MStatusHistory(const MStatusHistory&) = delete;
  MStatusHistory& operator=(const MStatusHistory&) = delete;

  // 1 sampling, or the thread's start error (logged).
  int32_t Start();
  void Stop();

  // One reading: the first only sets the base; each later one that is newer
  // than the one before adds a sample (counters that went back count as 0).
  void Record(const UnitStatus& status);
  // The samples newer than `after` (a sequence; 0 for all kept), oldest
  // first, as one JSON object: {"interval_seconds", "capacity",
  // "queue_capacity_bytes", "last", "samples": [{"seq", "t", "span", "quotes",
  // "datagrams", "dropped", "queue_frames", "queue_bytes", "total_count",
  // "total_p50_ns", "total_p99_ns"}, ...]}.
  std::string Json(uint64_t after) const;
  std::vector<Sample> Samples() const;

 private:
  static int32_t SampleThread(void* self);
  std::vector<Sample> SamplesLocked() const;

  mutable MCriticalSection lock_;
  std::vector<Sample> ring_;  // kCapacity slots; sample n at (n - 1) % capacity
  uint64_t last_ = 0;         // sequence of the newest sample
  bool haveBase_ = false;
  int64_t baseSeconds_ = 0;
  uint64_t baseQuotes_ = 0;
  uint64_t baseDatagrams_ = 0;
  uint64_t baseDropped_ = 0;
  uint64_t queueCapacity_ = 0;

  MThread thread_;
  MEvent wake_;
};

MStatusHistory& TheStatusHistory();
