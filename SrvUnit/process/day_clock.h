// DayClock: where the market-day thread reads the local date and time and its
// millisecond ticks, and how it sleeps. The system clock by default; tests put
// a clock of their own in its place so that a whole day passes in seconds.
#pragma once

#include <cstdint>

class DayClock {
 public:
  virtual ~DayClock() = default;
  virtual int32_t LocalDate();  // yyyymmdd
  virtual int32_t LocalTime();  // hhmmss
  virtual uint32_t Tick();      // milliseconds, wraps
  virtual void Sleep(uint32_t milliseconds);
};

// The system clock.
DayClock& SystemDayClock();
