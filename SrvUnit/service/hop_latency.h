// Hop latencies: where the time of one pushed frame goes, from the driver's
// data callback to the datagram that carries its records.
//
// Four hops, each a histogram of nanoseconds on the CLOCK_MONOTONIC clock
// (foundation's MonotonicNs, the clock of a capture's arrival stamps):
//   queue  the callback's arrival to the consumer's dequeue (per frame)
//   store  the dequeue to the end of each quote's store update (per quote:
//          its decode and the three tables; with one record per datagram the
//          send of its datagram is inside it)
//   send   the hand-over of one datagram to the socket, every destination
//   total  the arrival of the frame to the hand-over of a datagram that
//          carries its records (per datagram sent by the consumer)
// The stamps are taken where the path already is (the callback, the dequeue,
// the store's return, the socket send): one clock read each, through the vDSO,
// no system call.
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
// Recording is on unless SetHopLatencyEnabled(false) ([Monitor] HopLatency =
// 0): then no clock is read and nothing is counted. Thread-safe throughout.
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
// The bucket of a value in nanoseconds, and the bucket's upper bound (the
// largest value it holds, in nanoseconds).
int HopBucketOf(uint64_t ns);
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
// Counts one sample of `hop` on the calling thread's shard: `end - start`
// (nothing when either stamp is 0 or end is before start).
void CountHop(Hop hop, uint64_t ns, uint64_t endNs);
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

// The frame the calling thread works on: its arrival stamp, for the total of
// every datagram the thread sends until FrameEnded. 0: none.
void HopFrameBegun(uint64_t arrivalNs);
void HopFrameEnded();
uint64_t HopFrameArrival();

// Every shard merged; the last minute as of `nowNs` (HopStamp's clock).
HopReading ReadHopLatency(uint64_t nowNs);
// Forgets every sample (tests and benchmarks).
void ResetHopLatency();
