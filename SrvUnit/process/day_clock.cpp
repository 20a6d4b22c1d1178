/*
 * Forwards each clock call to the foundation's time functions; callers of SystemDayClock share one
 * instance, built on first use.
 */
#include "SrvUnit/process/day_clock.h"

#include "foundation/date_time.h"
#include "foundation/stopwatch.h"

int32_t DayClock::LocalDate() { return LocalDateNow(); }
int32_t DayClock::LocalTime() { return LocalTimeNow(); }
uint32_t DayClock::Tick() { return GetTickCount32(); }
void DayClock::Sleep(uint32_t milliseconds) { MSleep(milliseconds); }

DayClock& SystemDayClock() {
  static DayClock clock;
  return clock;
}
