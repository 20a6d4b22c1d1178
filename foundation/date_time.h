// MDateTime: a point in time in whole seconds since the epoch, read back in
// local time (localtime_r, so TZ applies). Values that cannot be broken into
// calendar fields read as 0 for time and date and kErrBadDateTime for the
// weekday and the fields. Plain value type; thread-safe.
#pragma once

#include <cstdint>

class MDateTime {
 public:
  MDateTime() = default;
  explicit MDateTime(int64_t seconds) : seconds_(seconds) {}

  static MDateTime Now();
  // Local midnight of the date; an impossible date gives an invalid value.
  static MDateTime FromDate(int year, int month, int day);
  // Local date yyyymmdd and time of day hhmmss.
  static MDateTime FromLocal(int32_t yyyymmdd, int32_t hhmmss);
  // Year, month, day, hour, minute, second of local time.
  static MDateTime FromFields(int year, int month, int day, int hour, int minute, int second);

  int64_t Seconds() const { return seconds_; }
  bool IsValid() const { return valid_; }

  int32_t TimeOfDay() const;  // hhmmss, or 0
  int32_t Date() const;       // yyyymmdd, or 0
  int32_t DayOfWeek() const;  // 0 Sunday … 6 Saturday, or kErrBadDateTime
  // 1 with the fields, or kErrBadDateTime.
  int32_t GetDate(int* year, int* month, int* day) const;

 private:
  int64_t seconds_ = 0;
  bool valid_ = true;
};

// Today's local date yyyymmdd and time hhmmss straight from the clock.
int32_t LocalDateNow();
int32_t LocalTimeNow();

// Tests stop the clock that Now, LocalDateNow and LocalTimeNow read at a
// chosen second (for example 23:59:59, so that a test reads the same date as
// the code it drives at any hour), and start it again. Thread-safe.
void FreezeClockForTests(int64_t seconds);
void ThawClockForTests();
