// FrameDropReport: counts the frames that the data callbacks drop because the
// frame queue stayed full, and decides when the count is due for a report: the
// first drop after a quiet second at once, later drops at most once per second,
// each report carrying the number dropped since the previous one.
//
// Thread-safety: lock-free; Count and TakeDue may be called from any thread at
// once (the drivers' threads count, they and the consumer thread take).
#pragma once

#include <atomic>
#include <cstdint>

class FrameDropReport {
 public:
  static constexpr uint32_t kReportIntervalMs = 1000;

  void Count() {
    pending_.fetch_add(1, std::memory_order_relaxed);
    total_.fetch_add(1, std::memory_order_relaxed);
  }

  // The number of drops to report at the millisecond tick nowMs, which then
  // count as reported; 0 when none is pending or the last report is less than
  // a second old. Of several callers within one second only one gets a count.
  uint64_t TakeDue(uint32_t nowMs);

  // Whether drops wait for a report (cheap: the consumer asks every pass).
  bool HasPending() const { return pending_.load(std::memory_order_relaxed) != 0; }

  // Every drop counted since the start.
  uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> pending_{0};
  std::atomic<uint64_t> total_{0};
  // 0 before the first report, then kReported | the tick of the last one.
  static constexpr uint64_t kReported = uint64_t{1} << 32;
  std::atomic<uint64_t> lastReport_{0};
};
