// StoreCounters: what the store has done with the quotes since the process
// started — applied, applied without a change of last price and volume
// (-3333: no tick), refused by reason, ticks appended, market-clock values
// taken — and the minute flushes and the last close-of-day job with their
// durations.
//
// Thread-safety: lock-free for readers, who may read any counter at any time.
// The counts of the update path are written under the store's update lock,
// which serialises their writers: a relaxed load and store (AddLocked), no
// atomic read-modify-write. The rest are written by the market-day thread
// alone, or with fetch_add where two threads may meet. Each counter is exact
// on its own.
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
  std::atomic<int32_t> lastCloseTime{0};  // local hhmmss the last close job ended

  // One more, for a writer that holds the update lock (or is alone).
  static void AddLocked(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  void NoteFlush(uint32_t millis) {
    AddLocked(minuteFlushes);
    flushMillisTotal.store(flushMillisTotal.load(std::memory_order_relaxed) + millis,
                           std::memory_order_relaxed);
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
