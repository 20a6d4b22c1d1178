// Stops the local clock that the unit's code reads (MDateTime::Now,
// LocalDateNow, LocalTimeNow) at a time of today for as long as it lives, so
// that a test and the code it drives read the same date and time. At
// 23:59:59 a test shows that it passes at any hour, midnight included.
#pragma once

#include "foundation/date_time.h"

class FrozenClock {
 public:
  explicit FrozenClock(int32_t hhmmss) {
    FreezeClockForTests(MDateTime::FromLocal(LocalDateNow(), hhmmss).Seconds());
  }
  ~FrozenClock() { ThawClockForTests(); }
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
};
