// DriverCounters: what the frame path has done since the process started —
// per driver the frames its data callback queued and dropped (queue full), the
// market-clock frames and the last market clock each driver sent; for the
// queue the frames the consumer took, the fill (queued minus taken, in frames
// and in the bytes they hold in the ring) and its high-water marks.
//
// Thread-safety: lock-free. The data callbacks (drivers' threads) and the
// consumer thread add with relaxed atomics; any thread reads. A reading is a
// set of separate counters, each exact, not one snapshot of all of them.
#pragma once

#include <atomic>
#include <cstdint>

struct DriverCounters {
  static constexpr int kDrivers = 2;
  // The ring bytes of one queued frame besides its payload: the frame header
  // and the queue's record and part headers.
  static constexpr uint64_t kRecordOverhead = 12 + 4 + 12;

  struct PerDriver {
    std::atomic<uint64_t> framesQueued{0};
    std::atomic<uint64_t> framesDropped{0};
    std::atomic<uint64_t> clockFrames{0};  // kind-15 frames the consumer took
    std::atomic<int32_t> clockDate{0};     // the last market clock decoded: yyyymmdd
    std::atomic<int32_t> clockTime{0};     // and hhmmss; 0 before the first
  };

  // A frame of `length` payload bytes from driver `index` went into the queue.
  void NoteQueued(uint32_t index, uint32_t length) {
    driver[index & 1].framesQueued.fetch_add(1, std::memory_order_relaxed);
    const uint64_t records = recordsQueued.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t bytes =
        bytesQueued.fetch_add(length + kRecordOverhead, std::memory_order_relaxed) + length +
        kRecordOverhead;
    RaiseTo(fillHighRecords, records - recordsTaken.load(std::memory_order_relaxed));
    RaiseTo(fillHighBytes, bytes - bytesTaken.load(std::memory_order_relaxed));
  }
  void NoteDropped(uint32_t index) {
    driver[index & 1].framesDropped.fetch_add(1, std::memory_order_relaxed);
  }
  // The consumer took a frame of `length` payload bytes out of the queue.
  void NoteTaken(uint32_t length) {
    bytesTaken.fetch_add(length + kRecordOverhead, std::memory_order_relaxed);
    recordsTaken.fetch_add(1, std::memory_order_relaxed);
  }
  void NoteClock(uint32_t index, int32_t date, int32_t time) {
    PerDriver& d = driver[index & 1];
    d.clockDate.store(date, std::memory_order_relaxed);
    d.clockTime.store(time, std::memory_order_relaxed);
  }

  // Frames (and their ring bytes) queued and not yet taken. The consumer may
  // count a take before the callback has counted its write: never below 0.
  uint64_t FillRecords() const {
    return Difference(recordsQueued.load(std::memory_order_relaxed),
                      recordsTaken.load(std::memory_order_relaxed));
  }
  uint64_t FillBytes() const {
    return Difference(bytesQueued.load(std::memory_order_relaxed),
                      bytesTaken.load(std::memory_order_relaxed));
  }

  PerDriver driver[kDrivers];
  std::atomic<uint64_t> recordsQueued{0};
  std::atomic<uint64_t> bytesQueued{0};
  std::atomic<uint64_t> recordsTaken{0};
  std::atomic<uint64_t> bytesTaken{0};
  std::atomic<uint64_t> fillHighRecords{0};
  std::atomic<uint64_t> fillHighBytes{0};

 private:
  static uint64_t Difference(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
  // Only a new high takes the compare-and-swap; a difference that wrapped
  // (the take counted first) is not a fill.
  static void RaiseTo(std::atomic<uint64_t>& high, uint64_t value) {
    if (static_cast<int64_t>(value) < 0) return;
    uint64_t seen = high.load(std::memory_order_relaxed);
    while (value > seen && !high.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
  }
};

// The process-wide counters of the driver module (constant-initialised: no
// guard on the hot path).
extern DriverCounters g_driverCounters;
inline DriverCounters& TheDriverCounters() { return g_driverCounters; }

// How far the market clock `date` yyyymmdd, `time` hhmmss lags behind the
// local clock at `nowSeconds` (seconds since the epoch; negative when it is
// ahead). False when no market clock is known yet (date 0).
bool MarketClockLag(int32_t date, int32_t time, int64_t nowSeconds, int64_t* lagSeconds);
