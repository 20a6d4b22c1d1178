// When a count of dropped frames is due.
#include "SrvUnit/driver/frame_drops.h"

uint64_t FrameDropReport::TakeDue(uint32_t nowMs) {
  if (pending_.load(std::memory_order_relaxed) == 0) return 0;
  uint64_t last = lastReport_.load(std::memory_order_acquire);
  // The tick counter wraps; the unsigned 32-bit difference does not mind.
  if (last != 0 && nowMs - static_cast<uint32_t>(last) < kReportIntervalMs) return 0;
  // One caller claims this second; the others see the new time and wait.
  if (!lastReport_.compare_exchange_strong(last, kReported | nowMs, std::memory_order_acq_rel)) {
    return 0;
  }
  return pending_.exchange(0, std::memory_order_acq_rel);
}
