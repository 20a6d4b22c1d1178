// Calendar conversions in local time: mktime to build a value, localtime_r to
// read one back. Years outside 1 … 9999 do not fit the yyyymmdd form and are
// treated as impossible both ways.
#include "foundation/date_time.h"

#include <time.h>

#include <atomic>
#include <climits>

#include "foundation/error_code.h"

namespace {

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

bool BreakDown(int64_t seconds, tm* fields) {
  const time_t t = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(t) != seconds) return false;
  if (localtime_r(&t, fields) == nullptr) return false;
  const long long year = static_cast<long long>(fields->tm_year) + 1900;
  return year >= kMinYear && year <= kMaxYear;
}

}  // namespace

namespace {
constexpr int64_t kRunning = INT64_MIN;
std::atomic<int64_t> g_frozenAt{kRunning};
}  // namespace

MDateTime MDateTime::Now() {
  const int64_t frozen = g_frozenAt.load(std::memory_order_relaxed);
  if (frozen != kRunning) return MDateTime(frozen);
  return MDateTime(static_cast<int64_t>(time(nullptr)));
}

void FreezeClockForTests(int64_t seconds) { g_frozenAt.store(seconds, std::memory_order_relaxed); }

void ThawClockForTests() { g_frozenAt.store(kRunning, std::memory_order_relaxed); }

MDateTime MDateTime::FromDate(int year, int month, int day) {
  return FromFields(year, month, day, 0, 0, 0);
}

MDateTime MDateTime::FromLocal(int32_t yyyymmdd, int32_t hhmmss) {
  return FromFields(yyyymmdd / 10000, (yyyymmdd / 100) % 100, yyyymmdd % 100, hhmmss / 10000,
                    (hhmmss / 100) % 100, hhmmss % 100);
}

MDateTime MDateTime::FromFields(int year, int month, int day, int hour, int minute, int second) {
  MDateTime value;
  value.valid_ = false;
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return value;
  }
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;  // let the zone rules decide summer time
  fields.tm_wday = -1;   // mktime sets it only on success
  const time_t t = mktime(&fields);
  if (fields.tm_wday < 0) return value;
  // mktime carries a day past the month's end into the next month (30 February
  // becomes 2 March): such a date does not exist.
  if (fields.tm_year != year - 1900 || fields.tm_mon != month - 1 || fields.tm_mday != day) {
    return value;
  }
  value.seconds_ = static_cast<int64_t>(t);
  value.valid_ = true;
  return value;
}

int32_t MDateTime::TimeOfDay() const {
  tm fields{};
  if (!valid_ || !BreakDown(seconds_, &fields)) return 0;
  return fields.tm_hour * 10000 + fields.tm_min * 100 + fields.tm_sec;
}

int32_t MDateTime::Date() const {
  tm fields{};
  if (!valid_ || !BreakDown(seconds_, &fields)) return 0;
  return (fields.tm_year + 1900) * 10000 + (fields.tm_mon + 1) * 100 + fields.tm_mday;
}

int32_t MDateTime::DayOfWeek() const {
  tm fields{};
  if (!valid_ || !BreakDown(seconds_, &fields)) return kErrBadDateTime;
  return fields.tm_wday;
}

int32_t MDateTime::GetDate(int* year, int* month, int* day) const {
  tm fields{};
  if (!valid_ || !BreakDown(seconds_, &fields)) return kErrBadDateTime;
  if (year != nullptr) *year = fields.tm_year + 1900;
  if (month != nullptr) *month = fields.tm_mon + 1;
  if (day != nullptr) *day = fields.tm_mday;
  return 1;
}

int32_t LocalDateNow() { return MDateTime::Now().Date(); }

int32_t LocalTimeNow() { return MDateTime::Now().TimeOfDay(); }
