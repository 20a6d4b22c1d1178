// Time-of-day arithmetic the tests share: the unit keeps times as HHMMSS
// integers, the tests compare them as seconds or minutes of the day.
#pragma once

#include <cstdint>

inline int32_t SecondsOfDay(int32_t hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}
inline int32_t HhMmSs(int32_t seconds) {
  return seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60;
}
inline int32_t MinuteOfDay(int32_t hhmmss) { return hhmmss / 10000 * 60 + hhmmss / 100 % 100; }
