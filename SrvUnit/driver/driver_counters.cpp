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

void DriverCounters::NoteClock(uint32_t index, int32_t date, int32_t time, int64_t nowSeconds) {
  PerDriver& d = driver[index & 1];
  d.clockDate.store(date, std::memory_order_relaxed);
  d.clockTime.store(time, std::memory_order_relaxed);
  const MDateTime market = MDateTime::FromLocal(date, time);
  if (date <= 0 || !market.IsValid() || MDateTime(nowSeconds).Date() != date) {
    d.clockIsLocal.store(0, std::memory_order_relaxed);
    d.paceLocalSeconds = 0;
    return;
  }
  if (d.paceLocalSeconds == 0 || nowSeconds < d.paceLocalSeconds) {
    d.paceLocalSeconds = nowSeconds;
    d.paceMarketSeconds = market.Seconds();
    return;
  }
  const int64_t local = nowSeconds - d.paceLocalSeconds;
  if (local < kPaceWindowSeconds) return;
  // A trading clock moves with the local one, give or take the spacing of its
  // frames; one that moves half as far again, or goes back, is another clock.
  const int64_t moved = market.Seconds() - d.paceMarketSeconds;
  const bool keepsPace = moved >= -2 && moved <= local + local / 2 + 2;
  d.clockIsLocal.store(keepsPace ? 1 : 0, std::memory_order_relaxed);
  d.paceLocalSeconds = nowSeconds;
  d.paceMarketSeconds = market.Seconds();
}
