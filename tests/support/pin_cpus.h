// Pins the calling process (and what it starts afterwards) to a range of
// CPUs given as "N" or "N-M", so that a benchmark's unit and its clients run
// on cores of their own.
#pragma once

#include <sched.h>

#include <cstdio>
#include <string>

inline bool PinTo(const std::string& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int from = 0, to = 0;
  if (std::sscanf(cpus.c_str(), "%d-%d", &from, &to) != 2) {
    if (std::sscanf(cpus.c_str(), "%d", &from) != 1) return false;
    to = from;
  }
  for (int c = from; c <= to; ++c) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}
