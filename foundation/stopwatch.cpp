// The monotonic millisecond counter and sleeping.
#include "foundation/stopwatch.h"

#include <time.h>

// Reads the monotonic clock as wrapping 32-bit milliseconds, and sleeps for a whole interval even
// when signals interrupt it.
uint32_t GetTickCount32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void MSleep(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep leaves the unslept rest in wait.
  while (nanosleep(&wait, &wait) != 0) {
  }
}
