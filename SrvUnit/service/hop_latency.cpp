// Hop latencies: the per-thread shards, their windows and the merged reading.
#include "SrvUnit/service/hop_latency.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

constexpr int kWindowShift = 33;  // 2^33 ns = 8.6 s
constexpr int kWindows = 8;
constexpr uint64_t kWindowsPerMinute = 7;  // the current one and six before it
constexpr uint64_t kNoEpoch = ~uint64_t{0};

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The counts of one hop (the number of samples is the sum of the buckets).
// Written by the shard's own thread only — a relaxed load and store, no
// read-modify-write — and read by any thread.
struct HopCounts {
  std::atomic<uint64_t> buckets[kHopBuckets];
  std::atomic<uint64_t> sum;
  std::atomic<uint64_t> max;

  void Add(int bucket, uint64_t ns) {
    buckets[bucket].store(buckets[bucket].load(kRelaxed) + 1, kRelaxed);
    sum.store(sum.load(kRelaxed) + ns, kRelaxed);
    if (ns > max.load(kRelaxed)) max.store(ns, kRelaxed);
  }
  void AddAll(const HopCounts& other) {
    for (int i = 0; i < kHopBuckets; ++i) {
      const uint64_t n = other.buckets[i].load(kRelaxed);
      if (n != 0) buckets[i].store(buckets[i].load(kRelaxed) + n, kRelaxed);
    }
    sum.store(sum.load(kRelaxed) + other.sum.load(kRelaxed), kRelaxed);
    max.store(std::max(max.load(kRelaxed), other.max.load(kRelaxed)), kRelaxed);
  }
  void Clear() {
    for (std::atomic<uint64_t>& b : buckets) b.store(0, kRelaxed);
    sum.store(0, kRelaxed);
    max.store(0, kRelaxed);
  }
  void MergeInto(HopHistogram* out) const {
    for (int i = 0; i < kHopBuckets; ++i) {
      const uint64_t n = buckets[i].load(kRelaxed);
      out->counts[i] += n;
      out->count += n;
    }
    out->sumNs += sum.load(kRelaxed);
    out->maxNs = std::max(out->maxNs, max.load(kRelaxed));
  }
};

struct Window {
  std::atomic<uint64_t> epoch{kNoEpoch};  // window number (ns >> kWindowShift)
  HopCounts hops[kHopCount];
};

struct Shard {
  std::atomic<uint32_t> sequence{0};  // odd while a window is folded
  HopCounts folded[kHopCount];        // the windows the ring has come round to
  Window windows[kWindows];
  // The window in use and its number: the writer's own, reset by ResetHopLatency.
  std::atomic<Window*> current{nullptr};
  std::atomic<uint64_t> currentEpoch{0};

  Shard() {
    for (HopCounts& h : folded) h.Clear();
    for (Window& w : windows)
      for (HopCounts& h : w.hops) h.Clear();
  }

  Window& WindowOf(uint64_t epoch) {
    Window* in = current.load(kRelaxed);
    if (in != nullptr) {
      const uint64_t now = currentEpoch.load(kRelaxed);
      if (epoch == now) return *in;
      if (epoch < now) {
        // A stamp from just before the turn of the window: its own window
        // when the ring still holds it.
        Window& older = windows[epoch % kWindows];
        return older.epoch.load(kRelaxed) == epoch ? older : *in;
      }
    }
    // A new window: what the ring's slot held goes to the counts since the start.
    Window& w = windows[epoch % kWindows];
    sequence.store(sequence.load(kRelaxed) + 1, kRelaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (w.epoch.load(kRelaxed) != kNoEpoch) {
      for (int h = 0; h < kHopCount; ++h) {
        folded[h].AddAll(w.hops[h]);
        w.hops[h].Clear();
      }
    }
    w.epoch.store(epoch, kRelaxed);
    sequence.store(sequence.load(kRelaxed) + 1, std::memory_order_release);
    current.store(&w, kRelaxed);
    currentEpoch.store(epoch, kRelaxed);
    return w;
  }
};

// Shards live until the process ends: a thread's counts outlive the thread.
struct Registry {
  std::mutex lock;
  std::vector<Shard*> shards;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

Shard* NewShard() {
  Shard* shard = new Shard();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.shards.push_back(shard);
  return shard;
}

thread_local Shard* t_shard = nullptr;
thread_local uint64_t t_frameArrival = 0;

}  // namespace

std::atomic<bool> g_hopLatencyOn{true};

const char* HopName(Hop hop) {
  switch (hop) {
    case Hop::kQueue:
      return "queue";
    case Hop::kStore:
      return "store";
    case Hop::kSend:
      return "send";
    case Hop::kTotal:
      return "total";
  }
  return "?";
}

int HopBucketOf(uint64_t ns) {
  if (ns < 16) return static_cast<int>(ns);
  const int octave = 63 - __builtin_clzll(ns);  // 4 and up
  const int sub = static_cast<int>((ns >> (octave - 3)) & 7);
  const int bucket = 16 + (octave - 4) * 8 + sub;
  return std::min(bucket, kHopBuckets - 1);
}

uint64_t HopBucketUpper(int bucket) {
  if (bucket < 16) return static_cast<uint64_t>(bucket);
  if (bucket >= kHopBuckets - 1) return ~uint64_t{0};
  const int octave = (bucket - 16) / 8 + 4;
  const uint64_t sub = static_cast<uint64_t>((bucket - 16) % 8);
  const uint64_t lower = (8 + sub) << (octave - 3);
  return lower + (uint64_t{1} << (octave - 3)) - 1;
}

uint64_t HopHistogram::QuantileNs(double q) const {
  if (count == 0) return 0;
  uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count)));
  rank = std::clamp<uint64_t>(rank, 1, count);
  uint64_t seen = 0;
  for (int i = 0; i < kHopBuckets; ++i) {
    if (seen + counts[i] < rank) {
      seen += counts[i];
      continue;
    }
    // Spread evenly across the bucket: the rank's share of its width.
    const uint64_t lower = i == 0 ? 0 : HopBucketUpper(i - 1) + 1;
    const uint64_t upper = std::min(HopBucketUpper(i), maxNs);
    if (upper <= lower) return upper;
    const double share = static_cast<double>(rank - seen) / static_cast<double>(counts[i]);
    return lower + static_cast<uint64_t>(share * static_cast<double>(upper - lower));
  }
  return maxNs;
}

void SetHopLatencyEnabled(bool on) { g_hopLatencyOn.store(on, kRelaxed); }

void CountHop(Hop hop, uint64_t ns, uint64_t endNs) {
  Shard* shard = t_shard;
  if (shard == nullptr) shard = t_shard = NewShard();
  shard->WindowOf(endNs >> kWindowShift).hops[static_cast<int>(hop)].Add(HopBucketOf(ns), ns);
}

void HopFrameBegun(uint64_t arrivalNs) { t_frameArrival = arrivalNs; }
void HopFrameEnded() { t_frameArrival = 0; }
uint64_t HopFrameArrival() { return t_frameArrival; }

HopReading ReadHopLatency(uint64_t nowNs) {
  HopReading reading;
  const uint64_t current = nowNs >> kWindowShift;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (const Shard* shard : registry.shards) {
    // Read again when the shard's thread folded a window meanwhile.
    HopReading part;
    for (;;) {
      part = HopReading();
      const uint32_t before = shard->sequence.load(std::memory_order_acquire);
      if (before % 2 == 1) {
        std::this_thread::yield();
        continue;
      }
      for (int h = 0; h < kHopCount; ++h) shard->folded[h].MergeInto(&part.sinceStart[h]);
      for (const Window& w : shard->windows) {
        const uint64_t epoch = w.epoch.load(kRelaxed);
        if (epoch == kNoEpoch) continue;
        for (int h = 0; h < kHopCount; ++h) w.hops[h].MergeInto(&part.sinceStart[h]);
        if (epoch > current || current - epoch >= kWindowsPerMinute) continue;
        for (int h = 0; h < kHopCount; ++h) w.hops[h].MergeInto(&part.lastMinute[h]);
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (shard->sequence.load(kRelaxed) == before) break;
    }
    for (int h = 0; h < kHopCount; ++h) {
      for (HopHistogram* into : {&reading.sinceStart[h], &reading.lastMinute[h]}) {
        const HopHistogram& from =
            into == &reading.sinceStart[h] ? part.sinceStart[h] : part.lastMinute[h];
        for (int i = 0; i < kHopBuckets; ++i) into->counts[i] += from.counts[i];
        into->count += from.count;
        into->sumNs += from.sumNs;
        into->maxNs = std::max(into->maxNs, from.maxNs);
      }
    }
  }
  return reading;
}

void ResetHopLatency() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (Shard* shard : registry.shards) {
    for (HopCounts& h : shard->folded) h.Clear();
    for (Window& w : shard->windows) {
      for (HopCounts& h : w.hops) h.Clear();
      w.epoch.store(kNoEpoch, kRelaxed);
    }
    shard->current.store(nullptr, kRelaxed);
  }
}
