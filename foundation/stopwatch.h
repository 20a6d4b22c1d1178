// The millisecond tick counter (CLOCK_MONOTONIC, 32 bits, wraps after ~49 days)
// and a stopwatch over it whose elapsed time is an unsigned difference, so a
// wrap of the counter does no harm. Thread-safe; a stopwatch is a plain value.
#pragma once

#include <time.h>

#include <cstdint>

uint32_t GetTickCount32();
void MSleep(uint32_t milliseconds);

class MStopwatch {
 public:
  MStopwatch() : start_(GetTickCount32()) {}
  void Start() { start_ = GetTickCount32(); }
  uint32_t Elapsed() const { return ElapsedAt(GetTickCount32()); }
  // The elapsed time at tick `now` (tests drive the stopwatch across a wrap).
  uint32_t ElapsedAt(uint32_t now) const { return now - start_; }
  void StartAt(uint32_t tick) { start_ = tick; }
  uint32_t StartTick() const { return start_; }

 private:
  uint32_t start_;
};

// CLOCK_MONOTONIC in nanoseconds (through the vDSO: no system call). Inline:
// the frame path reads it a few times per frame.
inline uint64_t MonotonicNs() {
  timespec now;  // always filled: CLOCK_MONOTONIC cannot fail
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
// The wall clock (CLOCK_REALTIME): nanoseconds since the Unix epoch, UTC.
inline uint64_t RealTimeNs() {
  timespec now;  // always filled: CLOCK_REALTIME cannot fail
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
// The tick counter's value (GetTickCount32) at a MonotonicNs stamp: a stamp
// already taken serves as the tick without a second clock read.
inline uint32_t TickAtMonotonicNs(uint64_t ns) { return static_cast<uint32_t>(ns / 1000000u); }
