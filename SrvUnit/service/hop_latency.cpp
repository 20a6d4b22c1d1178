// Hop latencies: the per-thread shards, their windows and the merged reading.
#include "SrvUnit/service/hop_latency.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "foundation/stopwatch.h"

namespace {

constexpr int kWindowShift = 33;  // 2^33 ns = 8.6 s
constexpr int kWindows = 8;
constexpr uint64_t kWindowsPerMinute = 7;  // the current one and six before it

// The counts of one hop. Written by the shard's own thread only (a relaxed load
// and store, no read-modify-write); read by any thread.
struct HopCounts {
  std::atomic<uint64_t> buckets[kHopBuckets];
  std::atomic<uint64_t> count;
  std::atomic<uint64_t> sum;
  std::atomic<uint64_t> max;

  void Add(int bucket, uint64_t ns) {
    Bump(buckets[bucket], 1);
    Bump(count, 1);
    Bump(sum, ns);
    if (ns > max.load(std::memory_order_relaxed)) max.store(ns, std::memory_order_relaxed);
  }
  void Clear() {
    for (std::atomic<uint64_t>& b : buckets) b.store(0, std::memory_order_relaxed);
    count.store(0, std::memory_order_relaxed);
    sum.store(0, std::memory_order_relaxed);
    max.store(0, std::memory_order_relaxed);
  }
  void MergeInto(HopHistogram* out) const {
    for (int i = 0; i < kHopBuckets; ++i) out->counts[i] += buckets[i].load(std::memory_order_relaxed);
    out->count += count.load(std::memory_order_relaxed);
    out->sumNs += sum.load(std::memory_order_relaxed);
    out->maxNs = std::max(out->maxNs, max.load(std::memory_order_relaxed));
  }
  static void Bump(std::atomic<uint64_t>& value, uint64_t by) {
    value.store(value.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }
};

struct Window {
  std::atomic<uint64_t> epoch{~uint64_t{0}};  // window number (ns >> kWindowShift); none yet
  HopCounts hops[kHopCount];
};

struct Shard {
  HopCounts sinceStart[kHopCount];
  Window windows[kWindows];

  Shard() {
    for (HopCounts& h : sinceStart) h.Clear();
    for (Window& w : windows)
      for (HopCounts& h : w.hops) h.Clear();
  }
  // The window of `epoch`, emptied first when it last held an older one.
  Window& WindowOf(uint64_t epoch) {
    Window& w = windows[epoch % kWindows];
    if (w.epoch.load(std::memory_order_relaxed) != epoch) {
      for (HopCounts& h : w.hops) h.Clear();
      w.epoch.store(epoch, std::memory_order_release);
    }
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

Shard& MyShard() {
  thread_local Shard* shard = nullptr;
  if (shard == nullptr) {
    shard = new Shard();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.shards.push_back(shard);
  }
  return *shard;
}

std::atomic<bool> g_enabled{true};
thread_local uint64_t t_frameArrival = 0;

}  // namespace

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

void SetHopLatencyEnabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }
bool HopLatencyEnabled() { return g_enabled.load(std::memory_order_relaxed); }

uint64_t HopStamp() { return HopLatencyEnabled() ? MonotonicNs() : 0; }

void RecordHop(Hop hop, uint64_t startNs, uint64_t endNs) {
  if (startNs == 0 || endNs < startNs) return;
  const uint64_t ns = endNs - startNs;
  const int bucket = HopBucketOf(ns);
  const int h = static_cast<int>(hop);
  Shard& shard = MyShard();
  shard.sinceStart[h].Add(bucket, ns);
  shard.WindowOf(endNs >> kWindowShift).hops[h].Add(bucket, ns);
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
    for (int h = 0; h < kHopCount; ++h) shard->sinceStart[h].MergeInto(&reading.sinceStart[h]);
    for (const Window& w : shard->windows) {
      const uint64_t epoch = w.epoch.load(std::memory_order_acquire);
      if (epoch > current || current - epoch >= kWindowsPerMinute) continue;
      for (int h = 0; h < kHopCount; ++h) w.hops[h].MergeInto(&reading.lastMinute[h]);
    }
  }
  return reading;
}

void ResetHopLatency() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (Shard* shard : registry.shards) {
    for (HopCounts& h : shard->sinceStart) h.Clear();
    for (Window& w : shard->windows) {
      for (HopCounts& h : w.hops) h.Clear();
      w.epoch.store(~uint64_t{0}, std::memory_order_relaxed);
    }
  }
}
