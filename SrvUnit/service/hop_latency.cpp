// Hop latencies: the per-thread shards, their windows and the merged reading.
#include "SrvUnit/service/hop_latency.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using hop_detail::HopCounts;
using hop_detail::HopWriter;
using hop_detail::kNoWindow;
using hop_detail::kWindowShift;

namespace {

constexpr int kWindows = 8;
constexpr uint64_t kWindowsPerMinute = 7;  // the current one and six before it

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

void AddCounts(HopCounts* into, const HopCounts& from) {
  for (int i = 0; i < kHopSlots; ++i) {
    const uint64_t n = from.slots[i].load(kRelaxed);
    if (n != 0) into->slots[i].store(into->slots[i].load(kRelaxed) + n, kRelaxed);
  }
  into->sum.store(into->sum.load(kRelaxed) + from.sum.load(kRelaxed), kRelaxed);
  into->max.store(std::max(into->max.load(kRelaxed), from.max.load(kRelaxed)), kRelaxed);
}

void ClearCounts(HopCounts* counts) {
  for (std::atomic<uint64_t>& n : counts->slots) n.store(0, kRelaxed);
  counts->sum.store(0, kRelaxed);
  counts->max.store(0, kRelaxed);
}

void MergeCounts(const HopCounts& from, HopHistogram* out) {
  for (int i = 0; i < kHopSlots; ++i) {
    const uint64_t n = from.slots[i].load(kRelaxed);
    out->counts[std::min(i, kHopBuckets - 1)] += n;
    out->count += n;
  }
  out->sumNs += from.sum.load(kRelaxed);
  out->maxNs = std::max(out->maxNs, from.max.load(kRelaxed));
}

struct alignas(64) Window {
  std::atomic<uint64_t> epoch{kNoWindow};  // window number (ns >> kWindowShift)
  HopCounts hops[kHopCount];
};

// One thread's counts. The writer's head (its current window) comes first;
// only the shard's thread writes anything but ResetHopLatency.
struct Shard {
  HopWriter writer;
  std::atomic<uint32_t> sequence{0};  // odd while a window is folded
  HopCounts folded[kHopCount];        // the windows the ring has come round to
  Window windows[kWindows];

  Shard() {
    for (HopCounts& h : folded) ClearCounts(&h);
    for (Window& w : windows)
      for (HopCounts& h : w.hops) ClearCounts(&h);
  }

  // The counts of window `epoch` for a sample the writer's head does not take:
  // a new window (the ring's slot folded first), or an older one while the
  // ring still holds it (else the current one).
  HopCounts* CountsOf(uint64_t epoch) {
    const uint64_t now = writer.window.load(kRelaxed);
    if (now != kNoWindow && epoch < now) {
      Window& older = windows[epoch % kWindows];
      if (older.epoch.load(kRelaxed) == epoch) return older.hops;
      return writer.counts.load(kRelaxed);
    }
    Window& w = windows[epoch % kWindows];
    const uint64_t held = w.epoch.load(kRelaxed);
    if (held != epoch) {
      sequence.store(sequence.load(kRelaxed) + 1, kRelaxed);
      std::atomic_thread_fence(std::memory_order_release);
      if (held != kNoWindow) {
        for (int h = 0; h < kHopCount; ++h) {
          AddCounts(&folded[h], w.hops[h]);
          ClearCounts(&w.hops[h]);
        }
      }
      w.epoch.store(epoch, kRelaxed);
      sequence.store(sequence.load(kRelaxed) + 1, std::memory_order_release);
    }
    writer.counts.store(w.hops, kRelaxed);
    writer.window.store(epoch, kRelaxed);
    return w.hops;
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

// The head of every thread without a shard yet: its window is never a stamp's.
HopWriter g_noShard;
thread_local Shard* t_shard = nullptr;

}  // namespace

namespace hop_detail {

constinit thread_local HopWriter* t_hopWriter = &g_noShard;
constinit thread_local HopFrameState t_hopFrame{};

// The uncommon case: a new shard, a window's turn, a stamp from the window
// before.
HopCounts* WindowCountsSlow(uint64_t endNs) {
  if (t_shard == nullptr) {
    t_shard = NewShard();
    t_hopWriter = &t_shard->writer;
  }
  return t_shard->CountsOf(endNs >> kWindowShift);
}

}  // namespace hop_detail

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
      for (int h = 0; h < kHopCount; ++h) MergeCounts(shard->folded[h], &part.sinceStart[h]);
      for (const Window& w : shard->windows) {
        const uint64_t epoch = w.epoch.load(kRelaxed);
        if (epoch == kNoWindow) continue;
        for (int h = 0; h < kHopCount; ++h) MergeCounts(w.hops[h], &part.sinceStart[h]);
        if (epoch > current || current - epoch >= kWindowsPerMinute) continue;
        for (int h = 0; h < kHopCount; ++h) MergeCounts(w.hops[h], &part.lastMinute[h]);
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
    // The writer's next count takes the slow path and opens its window anew.
    shard->writer.window.store(kNoWindow, kRelaxed);
    for (HopCounts& h : shard->folded) ClearCounts(&h);
    for (Window& w : shard->windows) {
      for (HopCounts& h : w.hops) ClearCounts(&h);
      w.epoch.store(kNoWindow, kRelaxed);
    }
  }
}
