// DriverCounters: what the frame path has done since the process started —
// per driver the frames its data callback queued (and their ring bytes) and
// dropped (queue full), the market-clock frames and the last market clock it
// sent; for the queue the frames the consumer took, the fill (queued minus
// taken, in frames and in the bytes they hold in the ring) and its high-water
// marks.
//
// Cost on the hot path: a callback adds to two counters of its own driver's
// cache line (relaxed atomics, no lock, nothing the consumer writes); the
// consumer adds to its own line and keeps the high-water marks, reading the
// drivers' totals once per frame taken.
//
// Thread-safety: lock-free; any thread reads. A reading is a set of separate
// counters, each exact, not one snapshot of all of them.
#pragma once

#include <atomic>
#include <cstdint>

struct DriverCounters {
  static constexpr int kDrivers = 2;
  // The ring bytes of one queued frame besides its payload: the frame header
  // and the queue's record and part headers.
  static constexpr uint64_t kRecordOverhead = 12 + 4 + 12;

  struct alignas(64) PerDriver {
    std::atomic<uint64_t> framesQueued{0};
    std::atomic<uint64_t> bytesQueued{0};  // ring bytes of the frames queued
    std::atomic<uint64_t> framesDropped{0};
    std::atomic<uint64_t> clockFrames{0};  // kind-15 frames the consumer took
    std::atomic<int32_t> clockDate{0};     // the last market clock decoded: yyyymmdd
    std::atomic<int32_t> clockTime{0};     // and hhmmss; 0 before the first
    // 1 while the driver's clock is the local trading clock: today's date,
    // and over the last pace window it moved no faster than the local clock
    // (a stalled feed moves slower). 0 before the first window has passed,
    // and for a clock with another date or that runs ahead of the local pace
    // (a simulated market at speed, a replay): its lag behind the local clock
    // would mean nothing.
    std::atomic<uint8_t> clockIsLocal{0};
    // What the driver's status record said at the last status report: 1
    // running, 0 not, -1 before the first report (written by the market-day
    // thread).
    std::atomic<int8_t> reportedRunning{-1};
    // The consumer's own: where the current pace window began (0: none).
    int64_t paceLocalSeconds = 0;
    int64_t paceMarketSeconds = 0;
  };
  // Local seconds a pace window lasts before the clock is judged.
  static constexpr int64_t kPaceWindowSeconds = 10;

  // Driver threads: a frame of `length` payload bytes from driver `index`
  // went into the queue, or was dropped.
  void NoteQueued(uint32_t index, uint32_t length) {
    PerDriver& d = driver[index & 1];
    d.framesQueued.fetch_add(1, std::memory_order_relaxed);
    d.bytesQueued.fetch_add(length + kRecordOverhead, std::memory_order_relaxed);
  }
  void NoteDropped(uint32_t index) {
    driver[index & 1].framesDropped.fetch_add(1, std::memory_order_relaxed);
  }

  // The consumer thread: it took a frame of `length` payload bytes out of the
  // queue. The fill just before the take (the frame itself included) is the
  // most the queue held since the previous take, as writes only add.
  void NoteTaken(uint32_t length) {
    const uint64_t records =
        RecordsQueued() - consumer.recordsTaken.load(std::memory_order_relaxed);
    const uint64_t bytes = BytesQueued() - consumer.bytesTaken.load(std::memory_order_relaxed);
    // A take may be counted before its write (the callback counts after the
    // queue returns): such a difference is not a fill.
    if (static_cast<int64_t>(records) > 0) RaiseTo(consumer.fillHighRecords, records);
    if (static_cast<int64_t>(bytes) > 0) RaiseTo(consumer.fillHighBytes, bytes);
    // One writer: plain relaxed stores.
    consumer.bytesTaken.store(
        consumer.bytesTaken.load(std::memory_order_relaxed) + length + kRecordOverhead,
        std::memory_order_relaxed);
    consumer.recordsTaken.store(consumer.recordsTaken.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
  }
  // The consumer thread: driver `index` sent the market clock `date`,
  // `time`, which arrived at `nowSeconds` of the local clock.
  void NoteClock(uint32_t index, int32_t date, int32_t time, int64_t nowSeconds);
  bool ClockIsLocal(int index) const {
    return driver[index & 1].clockIsLocal.load(std::memory_order_relaxed) != 0;
  }

  uint64_t RecordsQueued() const {
    return driver[0].framesQueued.load(std::memory_order_relaxed) +
           driver[1].framesQueued.load(std::memory_order_relaxed);
  }
  uint64_t BytesQueued() const {
    return driver[0].bytesQueued.load(std::memory_order_relaxed) +
           driver[1].bytesQueued.load(std::memory_order_relaxed);
  }
  uint64_t FramesDropped() const {
    return driver[0].framesDropped.load(std::memory_order_relaxed) +
           driver[1].framesDropped.load(std::memory_order_relaxed);
  }
  uint64_t RecordsTaken() const { return consumer.recordsTaken.load(std::memory_order_relaxed); }
  // Frames (and their ring bytes) queued and not yet taken; never below 0.
  uint64_t FillRecords() const { return Difference(RecordsQueued(), RecordsTaken()); }
  uint64_t FillBytes() const {
    return Difference(BytesQueued(), consumer.bytesTaken.load(std::memory_order_relaxed));
  }
  // The high-water marks, the present fill included (a consumer that stands
  // still has not seen it).
  uint64_t HighRecords() const {
    const uint64_t high = consumer.fillHighRecords.load(std::memory_order_relaxed);
    const uint64_t now = FillRecords();
    return now > high ? now : high;
  }
  uint64_t HighBytes() const {
    const uint64_t high = consumer.fillHighBytes.load(std::memory_order_relaxed);
    const uint64_t now = FillBytes();
    return now > high ? now : high;
  }

  PerDriver driver[kDrivers];
  struct alignas(64) Consumer {
    std::atomic<uint64_t> recordsTaken{0};
    std::atomic<uint64_t> bytesTaken{0};
    std::atomic<uint64_t> fillHighRecords{0};
    std::atomic<uint64_t> fillHighBytes{0};
  } consumer;

 private:
  static uint64_t Difference(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
  // One writer (the consumer): a plain store of the new high.
  static void RaiseTo(std::atomic<uint64_t>& high, uint64_t value) {
    if (value > high.load(std::memory_order_relaxed)) {
      high.store(value, std::memory_order_relaxed);
    }
  }
};

// The process-wide counters of the driver module (constant-initialised: no
// guard on the hot path).
extern DriverCounters g_driverCounters;
inline DriverCounters& TheDriverCounters() { return g_driverCounters; }

// How far the market clock `date` yyyymmdd, `time` hhmmss lags behind the
// local clock at `nowSeconds` (seconds since the epoch; negative when it is
// ahead). False when no market clock is known yet (date 0). Callers show it
// only where the driver's clock is the local trading clock (ClockIsLocal).

bool MarketClockLag(int32_t date, int32_t time, int64_t nowSeconds, int64_t* lagSeconds);
