// The time-shift library preloaded into a real child process (this test
// program started again with --print-clock, so that in a sanitizer build the
// child is instrumented as the unit is): every real-time
// reading moves to the chosen local time, the monotonic clock does not, and
// the offset is handed on to the child's own children.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "foundation/date_time.h"
#include "support/day_time.h"
#include "support/unit_process.h"

namespace {

std::string g_self;

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the child prints: its local date and time (time()), the system clock
// (clock_gettime), gettimeofday, the monotonic clock and the offset it hands on.
struct ChildClock {
  int32_t date = 0;
  int32_t time = 0;
  int64_t system = 0;
  int64_t timeOfDay = 0;
  int64_t steady = 0;
  std::string shift;
};

int PrintClock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const int64_t system = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const char* shift = std::getenv("ZARNI_TIME_SHIFT");
  std::printf("%d %d %lld %lld %lld %s\n", LocalDateNow(), LocalTimeNow(),
              static_cast<long long>(system), static_cast<long long>(tv.tv_sec),
              static_cast<long long>(SteadySeconds()), shift != nullptr && *shift != 0 ? shift : "-");
  return 0;
}

// The real clock, also when this program itself runs shifted (the suite's time
// matrix starts every test program on a shifted clock).
int64_t RealNow() {
  const char* shift = std::getenv("ZARNI_TIME_SHIFT");
  return MDateTime::Now().Seconds() - (shift != nullptr ? std::atoll(shift) : 0);
}

ChildClock RunChild(const std::string& environment) {
  std::string out;
  EXPECT_EQ(UnitProcess::RunCommand(environment + " LD_PRELOAD=" + ZARNI_TIME_PRELOAD + " " +
                                        g_self + " --print-clock",
                                    &out),
            0)
      << out;
  ChildClock c;
  std::istringstream words(out);
  words >> c.date >> c.time >> c.system >> c.timeOfDay >> c.steady >> c.shift;
  return c;
}

TEST(TimeShiftTest, EveryRealTimeReadingMovesToTheChosenLocalTime) {
  struct Case {
    int32_t date;
    int32_t time;
  };
  const int32_t today = LocalDateNow();
  for (const Case& c : {Case{NextWeekday(DaysAfter(today, 2), 6), 235930},
                        Case{DaysAfter(today, -40), 93000}, Case{20270104, 101500}}) {
    const int64_t wanted = MDateTime::FromLocal(c.date, c.time).Seconds();
    const int64_t steadyBefore = SteadySeconds();
    const ChildClock child =
        RunChild("ZARNI_TIME_SHIFT= ZARNI_TIME_AT=" + std::to_string(c.date) + "-" +
                 std::to_string(c.time));
    const int64_t steadyAfter = SteadySeconds();
    // A slow machine may take seconds to start the child: the clock starts at
    // the chosen time and runs on from there.
    const int64_t late = steadyAfter - steadyBefore + 1;
    EXPECT_EQ(child.date, c.date);
    const int64_t local = MDateTime::FromLocal(child.date, child.time).Seconds();
    EXPECT_GE(local, wanted);
    EXPECT_LE(local, wanted + late);
    EXPECT_GE(child.system, wanted);
    EXPECT_LE(child.system, wanted + late);
    EXPECT_GE(child.timeOfDay, wanted);
    EXPECT_LE(child.timeOfDay, wanted + late);
    EXPECT_GE(child.steady, steadyBefore);
    EXPECT_LE(child.steady, steadyAfter);
    EXPECT_NE(child.shift, "-");
  }
}

TEST(TimeShiftTest, AnOffsetAlreadyHandedOnWins) {
  const ChildClock child = RunChild("ZARNI_TIME_AT=20270104-101500 ZARNI_TIME_SHIFT=86400");
  const int64_t now = RealNow();
  EXPECT_EQ(child.shift, "86400");
  EXPECT_GE(child.system, now + 86400 - 5);
  EXPECT_LE(child.system, now + 86400 + 60);
}

TEST(TimeShiftTest, WithoutSettingsNothingMoves) {
  const int64_t before = RealNow();
  const ChildClock child = RunChild("ZARNI_TIME_SHIFT= ZARNI_TIME_AT=");
  const int64_t after = RealNow();
  EXPECT_GE(child.system, before);
  EXPECT_LE(child.system, after);
  EXPECT_EQ(child.shift, "-");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--print-clock") == 0) return PrintClock();
  g_self = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
