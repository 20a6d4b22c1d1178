/*
 * Holds the process-wide frame counters and computes the market clock's lag, leaving *lagSeconds
 * untouched whenever it returns false.
 */
#include "SrvUnit/driver/driver_counters.h"

#include "foundation/date_time.h"

constinit DriverCounters g_driverCounters;

bool MarketClockLag(int32_t date, int32_t time, int64_t nowSeconds, int64_t* lagSeconds) {
  if (date <= 0) return false;
  const MDateTime market = MDateTime::FromLocal(date, time);
  if (!market.IsValid()) return false;
  *lagSeconds = nowSeconds - market.Seconds();
  return true;
}
