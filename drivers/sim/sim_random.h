// SimRandom: the driver's own pseudo-random generator (SplitMix64), so that a
// seed gives the same sequence of simulated quotes with every compiler and
// standard library (the std distributions are not portable in their results).
//
// Thread-safety: none; each generator belongs to one market under its lock.
#pragma once

#include <cstdint>

class SimRandom {
 public:
  explicit SimRandom(uint64_t seed = 0) : state_(seed) {}

  void Seed(uint64_t seed) { state_ = seed; }

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n); 0 when n is 0. The tiny modulo bias is irrelevant here.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }

  // Uniform in [lo, hi].
  int32_t Range(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
  }

  // Mixes two values into a seed (for per-day and per-market streams).
  static uint64_t Mix(uint64_t a, uint64_t b) {
    SimRandom r(a ^ (b * 0xD6E8FEB86659FD93ull));
    return r.Next();
  }

 private:
  uint64_t state_;
};
