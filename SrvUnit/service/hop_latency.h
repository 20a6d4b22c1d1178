// Hop latencies: where the time of one pushed frame goes, from the driver's
// data callback to the datagram that carries its records.
//
// Four stamps on the CLOCK_MONOTONIC clock (foundation's MonotonicNs, the
// clock of a capture's arrival stamps): the callback's arrival, the
// consumer's dequeue, the end of each quote's store update, and the hand-over
// of each datagram to the socket. Four hops, each a histogram of nanoseconds:
//   queue  the arrival to the dequeue (per frame)
//   store  the dequeue to the end of each quote's store update (per quote:
//          its decode and the three tables; with one record per datagram the
//          send of its datagram is inside it)
//   send   the dequeue to the hand-over of a datagram that carries the
//          frame's records (per datagram sent by the consumer: the decode, the
//          quote table and the record before the datagram leaves)
//   total  the arrival to that hand-over (per datagram: queue + send)
// The stamps are taken where the path already is (the callback, the dequeue,
// the store's return, the socket send): one clock read each, through the vDSO,
// no system call; the hand-over's stamp also starts the broadcast's flush
// timer. The time inside the socket call is in no hop (it is in the store
// hop of a quote whose datagram leaves inside its update).
//
// The arrival stamp travels in the frame's queue record (FrameHeader's
// reserved fields: a flag and 32 bits of 64 ns), so the queue hop is good to
// 64 ns and for waits under 274 s.
//
// Buckets are log-linear: below 16 ns one per nanosecond, above eight per
// power of two (an eighth of an octave, at most 12.5 % wide), up to 2^41 ns
// (36 minutes); the last bucket is open above. Every thread that
// records has a shard of its own (one writer, relaxed atomics, no lock); a
// reading merges the shards. A sample is counted once, in its window of 2^33
// ns (8.6 s), one of eight in a ring; when the ring comes round to a window,
// its thread first adds the window to the shard's counts since the start
// (under the shard's sequence number, so that a reading never sees it twice
// or not at all). A reading of the last minute merges the current window and
// the six before it (51-60 s); since the start, the folded counts and every
// window not yet folded.
//
// Counting is on the frame path, a few times per frame, so its common case is
// inline and small: the bucket from one bit scan and a shift, a relaxed load
// and store each for the bucket, the sum and the largest value of the
// thread's current window (its own cache lines), and one comparison for the
// window's turn; everything else (a new thread's shard, the turn of a window
// every 8.6 s, a stamp from before the turn) is out of line.
//
// Recording is on unless SetHopLatencyEnabled(false) ([Monitor] HopLatency =
// 0): then the callback reads no clock and stamps no frame, and a frame
// without a stamp counts nothing (the frames still queued when the hops are
// turned off are counted). Thread-safe throughout.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/stopwatch.h"

enum class Hop : int { kQueue = 0, kStore = 1, kSend = 2, kTotal = 3 };
constexpr int kHopCount = 4;
const char* HopName(Hop hop);  // "queue", "store", "send", "total"

constexpr int kHopBuckets = 16 + 37 * 8;  // octaves 2^4 to 2^40, the last bucket open
// The slot of a value in nanoseconds in the shards' counts: 8k + (ns >> k)
// with k = max(0, octave - 3), i.e. the bucket below without the last one's
// clamp (the counts have a slot for every 64-bit value, up to 495; a reading
// puts the slots from kHopBuckets - 1 on into the open bucket).
constexpr int kHopSlots = 8 * 60 + 16;
inline uint64_t HopSlotOf(uint64_t ns) {
  const unsigned k = 60u - static_cast<unsigned>(__builtin_clzll(ns | 8));
  return 8 * uint64_t{k} + (ns >> k);
}
// The bucket of a value in nanoseconds, and the bucket's upper bound (the
// largest value it holds, in nanoseconds).
inline int HopBucketOf(uint64_t ns) {
  const uint64_t slot = HopSlotOf(ns);
  return slot < kHopBuckets - 1 ? static_cast<int>(slot) : kHopBuckets - 1;
}
uint64_t HopBucketUpper(int bucket);

// One hop's histogram, merged from every shard.
struct HopHistogram {
  std::array<uint64_t, kHopBuckets> counts{};
  uint64_t count = 0;
  uint64_t sumNs = 0;
  uint64_t maxNs = 0;
  // The value below which the fraction q (0..1) of the samples lie, found in
  // its bucket as if the bucket's samples were spread evenly across it (so at
  // most a bucket's width, 12.5 %, off), never above the largest value seen.
  // 0 without samples.
  uint64_t QuantileNs(double q) const;
};

struct HopReading {
  std::array<HopHistogram, kHopCount> sinceStart;
  std::array<HopHistogram, kHopCount> lastMinute;
};

extern std::atomic<bool> g_hopLatencyOn;
void SetHopLatencyEnabled(bool on);
inline bool HopLatencyEnabled() { return g_hopLatencyOn.load(std::memory_order_relaxed); }

// The stamp of now, or 0 when recording is off.
inline uint64_t HopStamp() { return HopLatencyEnabled() ? MonotonicNs() : 0; }

namespace hop_detail {

constexpr int kWindowShift = 33;  // 2^33 ns = 8.6 s
constexpr uint64_t kNoWindow = ~uint64_t{0};

// The counts of one hop in one window (the number of samples is the sum of
// the slots). Written by the shard's own thread only - a relaxed load and
// store, no read-modify-write - and read by any thread.
struct HopCounts {
  std::atomic<uint64_t> sum;
  std::atomic<uint64_t> max;
  std::atomic<uint64_t> slots[kHopSlots];

  void Add(uint64_t ns) {
    constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
    std::atomic<uint64_t>& slot = slots[HopSlotOf(ns)];
    slot.store(slot.load(kRelaxed) + 1, kRelaxed);
    sum.store(sum.load(kRelaxed) + ns, kRelaxed);
    if (ns > max.load(kRelaxed)) max.store(ns, kRelaxed);
  }
};

// What the writer looks at on every count: the number of its current window
// (kNoWindow before the first count and after ResetHopLatency) and that
// window's counts, one per hop. At the head of the thread's shard, a cache
// line of its own.
struct alignas(64) HopWriter {
  std::atomic<uint64_t> window{kNoWindow};
  std::atomic<HopCounts*> counts{nullptr};
};

// The calling thread's shard, or a shared one whose window is always
// kNoWindow (before the thread's first count), so that the common case needs
// no test for a missing shard.
extern constinit thread_local HopWriter* t_hopWriter;

HopCounts* WindowCountsSlow(uint64_t endNs);
// The calling thread's counts for a sample ending at `endNs`.
inline HopCounts* WindowCounts(uint64_t endNs) {
  HopWriter* writer = t_hopWriter;
  if ((endNs >> kWindowShift) != writer->window.load(std::memory_order_relaxed)) [[unlikely]] {
    return WindowCountsSlow(endNs);
  }
  return writer->counts.load(std::memory_order_relaxed);
}
}  // namespace hop_detail

// Counts one sample of `hop` on the calling thread's shard, `ns` long and
// ending at `endNs` (its window).
inline void CountHop(Hop hop, uint64_t ns, uint64_t endNs) {
  hop_detail::WindowCounts(endNs)[static_cast<int>(hop)].Add(ns);
}
// Counts `end - start` (nothing when either stamp is 0 or end is before start).
inline void RecordHop(Hop hop, uint64_t startNs, uint64_t endNs) {
  if (startNs != 0 && endNs >= startNs) CountHop(hop, endNs - startNs, endNs);
}

// The arrival stamp as the frame queue carries it: 32 bits of 64 ns (wraps
// after 274 s), and back, given a later stamp (the dequeue's) within that span.
inline uint32_t HopStampShort(uint64_t ns) { return static_cast<uint32_t>(ns >> 6); }
inline uint64_t HopStampLong(uint32_t stamp, uint64_t laterNs) {
  const uint32_t back = static_cast<uint32_t>(laterNs >> 6) - stamp;
  return ((laterNs >> 6) - back) << 6;
}

// The frame the calling thread works on: its arrival and dequeue stamps and
// the counts of the dequeue's window (nullptr: no frame; the stamps are then
// left over), so that the samples of the frame (its stores, its datagrams) are
// counted without the window's test: a frame that straddles the turn of a
// window is counted in the window it was taken in.
struct HopFrameState {
  uint64_t arrivalNs = 0;
  uint64_t takenNs = 0;
  hop_detail::HopCounts* counts = nullptr;
};
namespace hop_detail {
extern constinit thread_local HopFrameState t_hopFrame;
}  // namespace hop_detail

// A frame stamped at the callback, arrived at `arrivalNs` and taken from the
// queue at `takenNs` (arrivalNs <= takenNs): counts its queue hop and makes
// it the thread's frame; its counts. A frame without a stamp is not begun:
// the thread has no frame and none of its hops is counted.
inline hop_detail::HopCounts* HopFrameBegun(uint64_t arrivalNs, uint64_t takenNs) {
  hop_detail::HopCounts* counts = hop_detail::WindowCounts(takenNs);
  counts[static_cast<int>(Hop::kQueue)].Add(takenNs - arrivalNs);
  hop_detail::t_hopFrame = HopFrameState{arrivalNs, takenNs, counts};
  return counts;
}
// The thread's frame is over (its counts are what marks a frame).
inline void HopFrameEnded() { hop_detail::t_hopFrame.counts = nullptr; }
// The arrival of the thread's frame; 0 outside a frame.
inline uint64_t HopFrameArrival() {
  return hop_detail::t_hopFrame.counts != nullptr ? hop_detail::t_hopFrame.arrivalNs : 0;
}
// The thread's frame (counts nullptr outside a counted frame; index by Hop).
inline const HopFrameState& ThreadHopFrame() { return hop_detail::t_hopFrame; }
// Counts a sample `ns` long of `hop` in the frame's `counts`.
inline void CountFrameHop(hop_detail::HopCounts* counts, Hop hop, uint64_t ns) {
  counts[static_cast<int>(hop)].Add(ns);
}

// Every shard merged; the last minute as of `nowNs` (HopStamp's clock).
HopReading ReadHopLatency(uint64_t nowNs);
// Forgets every sample (tests and benchmarks).
void ResetHopLatency();
