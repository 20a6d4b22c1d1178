// Linked into every test program that starts the real zarnidcd. Such a
// program runs simulated days on the local clock, and a day must not end at
// midnight in the middle of a test: started with less than an hour of the
// local day left, the program starts itself again at once on a clock that
// reads today's 12:00 (the time-shift library, preloaded). Every process it
// starts inherits the clock, so the unit, its helpers and the test agree on
// the date and the time of day whatever the real ones are.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/date_time.h"
#include "support/day_time.h"

namespace {

constexpr int32_t kRoomSeconds = 3600;

__attribute__((constructor)) void KeepTheDay(int /*argc*/, char** argv, char** /*envp*/) {
  const MDateTime now = MDateTime::Now();
  if (SecondsOfDay(now.TimeOfDay()) + kRoomSeconds < 24 * 3600) return;
  const char* own = std::getenv("ZARNI_TIME_SHIFT");
  const int64_t shift = (own != nullptr ? std::atoll(own) : 0) +
                        MDateTime::FromLocal(now.Date(), 120000).Seconds() - now.Seconds();
  std::fprintf(stderr, "%s: less than an hour of the day left; running at %d 12:00:00\n", argv[0],
               now.Date());
  setenv("ZARNI_TIME_SHIFT", std::to_string(shift).c_str(), 1);
  unsetenv("ZARNI_TIME_AT");
  setenv("LD_PRELOAD", ZARNI_TIME_PRELOAD, 1);
  execv("/proc/self/exe", argv);
  std::perror("execv /proc/self/exe");
}

}  // namespace
