// A process that a test starts with this library preloaded reads a shifted
// real-time clock: clock_gettime(CLOCK_REALTIME and its coarse form),
// gettimeofday and time() (which does not go through clock_gettime) all add
// one offset in seconds. The monotonic and CPU clocks are left alone, so
// time-outs, waits and stopwatches run as they would.
//
//   ZARNI_TIME_SHIFT=SECONDS        add SECONDS (may be negative)
//   ZARNI_TIME_AT=YYYYMMDD-HHMMSS   the clock reads this local time when the
//   ZARNI_TIME_AT=HHMMSS            process starts (HHMMSS alone: today's date)
//
// ZARNI_TIME_AT is turned into an offset once, at load, and written back as
// ZARNI_TIME_SHIFT, so that every process the first one starts shares its
// clock instead of starting again at the chosen time. With neither set the
// library changes nothing.
//
// In an AddressSanitizer build the library is preloaded alone, before the
// sanitizer's runtime: it turns the runtime's check of the library order off
// (its default options; ASAN_OPTIONS still sets every other flag), and the
// runtime's interceptors then reach the real clock functions through it.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ClockGettimeFn = int (*)(clockid_t, timespec*);
using GettimeofdayFn = int (*)(timeval*, void*);

ClockGettimeFn real_clock_gettime = nullptr;
GettimeofdayFn real_gettimeofday = nullptr;
int64_t shift_seconds = 0;

ClockGettimeFn RealClockGettime() {
  if (real_clock_gettime == nullptr) {
    real_clock_gettime = reinterpret_cast<ClockGettimeFn>(dlsym(RTLD_NEXT, "clock_gettime"));
  }
  return real_clock_gettime;
}

GettimeofdayFn RealGettimeofday() {
  if (real_gettimeofday == nullptr) {
    real_gettimeofday = reinterpret_cast<GettimeofdayFn>(dlsym(RTLD_NEXT, "gettimeofday"));
  }
  return real_gettimeofday;
}

// Seconds from now to the local time `at`, or 0 when `at` is not one.
int64_t OffsetTo(const char* at) {
  int date = 0;
  int hms = 0;
  timespec now;
  if (RealClockGettime()(CLOCK_REALTIME, &now) != 0) return 0;
  const time_t nowSeconds = now.tv_sec;
  tm fields{};
  if (localtime_r(&nowSeconds, &fields) == nullptr) return 0;
  if (strlen(at) == 6 && sscanf(at, "%6d", &hms) == 1) {
    date = (fields.tm_year + 1900) * 10000 + (fields.tm_mon + 1) * 100 + fields.tm_mday;
  } else if (sscanf(at, "%8d-%6d", &date, &hms) != 2) {
    fprintf(stderr, "time_shift: ZARNI_TIME_AT=%s is not YYYYMMDD-HHMMSS or HHMMSS\n", at);
    return 0;
  }
  tm target{};
  target.tm_year = date / 10000 - 1900;
  target.tm_mon = date / 100 % 100 - 1;
  target.tm_mday = date % 100;
  target.tm_hour = hms / 10000;
  target.tm_min = hms / 100 % 100;
  target.tm_sec = hms % 100;
  target.tm_isdst = -1;
  const time_t wanted = mktime(&target);
  if (wanted == static_cast<time_t>(-1)) {
    fprintf(stderr, "time_shift: ZARNI_TIME_AT=%s is no local time\n", at);
    return 0;
  }
  return static_cast<int64_t>(wanted) - static_cast<int64_t>(nowSeconds);
}

__attribute__((constructor)) void LoadShift() {
  const char* shift = getenv("ZARNI_TIME_SHIFT");
  if (shift != nullptr && *shift != '\0') {
    shift_seconds = strtoll(shift, nullptr, 10);
    return;
  }
  const char* at = getenv("ZARNI_TIME_AT");
  if (at == nullptr || *at == '\0') return;
  shift_seconds = OffsetTo(at);
  char text[32];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(shift_seconds));
  setenv("ZARNI_TIME_SHIFT", text, 1);
}

bool Shifted(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

}  // namespace

extern "C" {

const char* __asan_default_options() { return "verify_asan_link_order=0"; }

int clock_gettime(clockid_t id, timespec* ts) noexcept {
  const int rc = RealClockGettime()(id, ts);
  if (rc == 0 && Shifted(id)) ts->tv_sec += static_cast<time_t>(shift_seconds);
  return rc;
}

int gettimeofday(timeval* tv, void* tz) noexcept {
  const int rc = RealGettimeofday()(tv, tz);
  if (rc == 0) tv->tv_sec += static_cast<time_t>(shift_seconds);
  return rc;
}

time_t time(time_t* out) noexcept {
  timespec now;
  if (RealClockGettime()(CLOCK_REALTIME, &now) != 0) return static_cast<time_t>(-1);
  const time_t t = now.tv_sec + static_cast<time_t>(shift_seconds);
  if (out != nullptr) *out = t;
  return t;
}

}  // extern "C"
