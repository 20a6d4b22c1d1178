// Time-of-day and calendar arithmetic the tests share: the unit keeps times as
// HHMMSS integers and dates as YYYYMMDD, the tests compare them as seconds or
// minutes of the day and derive the dates they need from today's, so that no
// literal date can become the real one.
#pragma once

#include <cstdint>

#include "foundation/date_time.h"

inline int32_t SecondsOfDay(int32_t hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}
inline int32_t HhMmSs(int32_t seconds) {
  return seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60;
}
inline int32_t MinuteOfDay(int32_t hhmmss) { return hhmmss / 10000 * 60 + hhmmss / 100 % 100; }

// The date `days` calendar days after (or before) yyyymmdd. Counted from noon,
// so that a change to or from summer time cannot move it by a day.
inline int32_t DaysAfter(int32_t yyyymmdd, int32_t days) {
  const MDateTime noon = MDateTime::FromLocal(yyyymmdd, 120000);
  return MDateTime(noon.Seconds() + static_cast<int64_t>(days) * 86400).Date();
}
// The first date after yyyymmdd (never yyyymmdd itself) that falls on the
// weekday (0 Sunday … 6 Saturday).
inline int32_t NextWeekday(int32_t yyyymmdd, int32_t weekday) {
  int32_t date = DaysAfter(yyyymmdd, 1);
  while (MDateTime::FromLocal(date, 120000).DayOfWeek() != weekday) date = DaysAfter(date, 1);
  return date;
}
