// SimClock: the simulated market's own clock. It starts at a given second of
// the day and runs `speed` market seconds per real (monotonic) second; it
// stops at 23:59:59.
//
// Thread-safety: none; the driver guards it with its state lock.
#pragma once

#include <chrono>
#include <cstdint>

class SimClock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kLastSecond = 86399;

  void Start(Clock::time_point origin, int32_t startSecond, double speed) {
    origin_ = origin;
    start_ = startSecond;
    speed_ = speed;
  }

  // The market second of the day at a real moment.
  int32_t SecondAt(Clock::time_point now) const {
    double real = std::chrono::duration<double>(now - origin_).count();
    if (real < 0) real = 0;
    double second = start_ + real * speed_;
    return second >= kLastSecond ? kLastSecond : static_cast<int32_t>(second);
  }

  double Speed() const { return speed_; }

  static int32_t ToHhmmss(int32_t second) {
    return second / 3600 * 10000 + second % 3600 / 60 * 100 + second % 60;
  }
  static int32_t ToSecond(int32_t hhmmss) {
    return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
  }

 private:
  Clock::time_point origin_{};
  int32_t start_ = 0;
  double speed_ = 1.0;
};
