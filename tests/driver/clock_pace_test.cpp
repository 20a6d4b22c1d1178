// Whether a driver's market clock is the local trading clock: only then does
// its lag behind the local clock mean something. Each case feeds clock frames
// at chosen local seconds (no real clock is read).
#include <gtest/gtest.h>

#include "SrvUnit/driver/driver_counters.h"
#include "foundation/date_time.h"

namespace {

struct PaceCase {
  const char* name;
  int dateOffsetDays;      // the clock's date, in days from the local date
  int64_t marketPerLocal;  // market seconds per local second (0: a stalled feed)
  int64_t startAhead;      // market seconds ahead of the local clock at the first frame
  bool local;
};

TEST(ClockPaceTest, OnlyTodaysClockAtTheLocalPaceCountsAsTheLocalTradingClock) {
  const int32_t today = LocalDateNow();
  const MDateTime localStart = MDateTime::FromLocal(today, 100000);
  const PaceCase cases[] = {
      {"a trading clock in step", 0, 1, -2, true},
      {"a trading clock an hour behind", 0, 1, -3600, true},
      {"a feed that stalled", 0, 0, -30, true},
      {"a simulated market at 30x", 0, 30, 0, false},
      {"a simulated market at 2x", 0, 2, 0, false},
      {"a replay of another day", -1, 1, 0, false},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    DriverCounters counters;
    const int32_t date = MDateTime(localStart.Seconds() + c.dateOffsetDays * 86400).Date();
    bool judgedBeforeWindow = false;
    for (int64_t t = 0; t <= DriverCounters::kPaceWindowSeconds; ++t) {
      if (t == DriverCounters::kPaceWindowSeconds) judgedBeforeWindow = counters.ClockIsLocal(0);
      const MDateTime market(localStart.Seconds() + c.startAhead + t * c.marketPerLocal);
      counters.NoteClock(0, date, market.TimeOfDay(), localStart.Seconds() + t);
    }
    EXPECT_FALSE(judgedBeforeWindow);  // not judged before one window has passed
    EXPECT_EQ(counters.ClockIsLocal(0), c.local);
    EXPECT_FALSE(counters.ClockIsLocal(1));
  }
}

TEST(ClockPaceTest, AClockThatLeavesTheLocalPaceIsNoLongerLocal) {
  const int32_t today = LocalDateNow();
  const int64_t start = MDateTime::FromLocal(today, 100000).Seconds();
  DriverCounters counters;
  int64_t t = 0;
  for (; t <= 2 * DriverCounters::kPaceWindowSeconds; ++t) {
    counters.NoteClock(0, today, MDateTime(start + t).TimeOfDay(), start + t);
  }
  ASSERT_TRUE(counters.ClockIsLocal(0));
  // The market clock jumps back (a new simulated day, a replay from the start).
  for (int64_t k = 0; k <= DriverCounters::kPaceWindowSeconds; ++k, ++t) {
    counters.NoteClock(0, today, MDateTime(start - 3600 + k).TimeOfDay(), start + t);
  }
  EXPECT_FALSE(counters.ClockIsLocal(0));
}

}  // namespace
