// ProcessCounters: the market-day state and since when (the local date and
// time of the market-day clock at the change), the number of state changes,
// and the heartbeats logged.
//
// Thread-safety: written by the market-day thread (and by Start on the main
// thread before it runs), read by any thread; relaxed atomics, so a reader
// may pair a new state with the previous time for an instant.
#pragma once

#include <atomic>
#include <cstdint>

struct ProcessCounters {
  std::atomic<int32_t> state{0};  // MDcdProcessIO::State
  std::atomic<int32_t> sinceDate{0};
  std::atomic<int32_t> sinceTime{0};
  std::atomic<int64_t> sinceSeconds{0};  // the same moment on the system clock
  std::atomic<uint64_t> stateChanges{0};
  std::atomic<uint64_t> heartbeats{0};
};

extern ProcessCounters g_processCounters;
inline ProcessCounters& TheProcessCounters() { return g_processCounters; }

// "init", "quote", "closing", "after_market" (or "unknown").
const char* MarketDayStateName(int32_t state);
