// StoreCounters: what the store has done with the quotes since the process
// started — applied, applied without a change of last price and volume
// (-3333: no tick), refused by reason, ticks appended, market-clock values
// taken — and the minute flushes and the last close-of-day job with their
// durations.
//
// Thread-safety: lock-free. The consumer thread and the market-day thread add
// with relaxed atomics (the update path holds the update lock anyway, but the
// readers take none); any thread reads. Each counter is exact on its own.
#pragma once

#include <atomic>
#include <cstdint>

struct StoreCounters {
  std::atomic<uint64_t> quotesApplied{0};
  std::atomic<uint64_t> quotesUnchanged{0};    // -3333
  std::atomic<uint64_t> refusedUnknownRow{0};  // row outside the quote table
  std::atomic<uint64_t> refusedVolumeBackwards{0};
  std::atomic<uint64_t> refusedNotInitialised{0};  // no trading day in the store
  std::atomic<uint64_t> trendFailed{0};            // applied, the trend step refused it
  std::atomic<uint64_t> tickFailed{0};             // applied, no tick appended
  std::atomic<uint64_t> ticksAppended{0};
  std::atomic<uint64_t> clockUpdates{0};  // market-clock values handed to the store

  std::atomic<uint64_t> minuteFlushes{0};
  std::atomic<uint64_t> flushMillisTotal{0};
  std::atomic<uint32_t> lastFlushMillis{0};
  std::atomic<uint32_t> maxFlushMillis{0};

  std::atomic<uint64_t> closeJobs{0};
  std::atomic<uint32_t> lastCloseMillis{0};

  void NoteFlush(uint32_t millis) {
    minuteFlushes.fetch_add(1, std::memory_order_relaxed);
    flushMillisTotal.fetch_add(millis, std::memory_order_relaxed);
    lastFlushMillis.store(millis, std::memory_order_relaxed);
    if (millis > maxFlushMillis.load(std::memory_order_relaxed)) {
      maxFlushMillis.store(millis, std::memory_order_relaxed);  // one writer: the market-day thread
    }
  }
};

// The process-wide counters of the store (constant-initialised: no guard on
// the hot path).
extern StoreCounters g_storeCounters;
inline StoreCounters& TheStoreCounters() { return g_storeCounters; }
