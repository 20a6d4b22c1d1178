// The record transform and the calendar arithmetic it needs. The calendar
// functions count days from 0000-03-01 so that the leap day falls at the end of
// each counted year.
#include "SrvUnit/broadcast/record_transform.h"

#include <cstring>

namespace {

// Dates are plain decimal numbers: 20240315 splits into 2024, 3 and 15.
int32_t YearOf(int32_t d) { return d / 10000; }
int32_t MonthOf(int32_t d) { return d / 100 % 100; }
int32_t DayOf(int32_t d) { return d % 100; }

bool IsLeap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly; IsValidDate checks it before
// calling.
int32_t DaysInMonth(int32_t year, int32_t month) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date.
int64_t DaysFromCivil(int32_t year, int32_t month, int32_t day) {
  // January and February count as the last months of the year before.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down: -1 becomes
  // -400 / 400 = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 31 for April (m = 1),
  // 61 for May (m = 2).
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

// Inverse of DaysFromCivil, returning yyyymmdd; AddDays depends on the two matching exactly.
int32_t CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. Day 1460, the leap day ending year 3, gives
  // 1459 / 365 = 3; a plain division would give 4.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula: day 30 gives 152 / 153 = 0 (March), day 31 gives 157 / 153 = 1
  // (April).
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return static_cast<int32_t>(year * 10000 + month * 100 + day);
}

uint8_t RotateByteLeft(uint8_t value, int bits) {
  bits &= 7;
  if (bits == 0) return value;
  return static_cast<uint8_t>((value << bits) | (value >> (8 - bits)));
}

uint64_t ReadBigEndian64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

void WriteBigEndian64(uint8_t* p, uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

uint64_t RotateLeft64(uint64_t value, int bits) {
  bits &= 63;
  // Without this exit a zero count would shift right by 64, which is undefined for a 64-bit value.
  if (bits == 0) return value;
  return (value << bits) | (value >> (64 - bits));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool IsValidDate(int32_t yyyymmdd) {
  const int32_t year = YearOf(yyyymmdd);
  const int32_t month = MonthOf(yyyymmdd);
  const int32_t day = DayOf(yyyymmdd);
  // The month test must come before DaysInMonth below, which would otherwise index outside its
  // table.
  if (yyyymmdd <= 0 || year < 1 || year > 9999 || month < 1 || month > 12) return false;
  return day >= 1 && day <= DaysInMonth(year, month);
}

// Returns 0 for Sunday to 6 for Saturday. Adding 7 keeps the remainder positive before 1970: day
// -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
int32_t WeekdayOf(int32_t yyyymmdd) {
  const int64_t days = DaysFromCivil(YearOf(yyyymmdd), MonthOf(yyyymmdd), DayOf(yyyymmdd));
  // 1970-01-01 was a Thursday (4).
  const int64_t weekday = (days % 7 + 7 + 4) % 7;
  return static_cast<int32_t>(weekday);
}

// Going through the day count handles month ends and leap years: 20240228 plus 2 gives 20240301.
// Negative counts step back.
int32_t AddDays(int32_t yyyymmdd, int32_t days) {
  return CivilFromDays(DaysFromCivil(YearOf(yyyymmdd), MonthOf(yyyymmdd), DayOf(yyyymmdd)) + days);
}

// For Friday 20240315 the sum is 3 + 15 + 5 = 23, odd, so kRotate; for Sunday 20240317 it is 3 +
// 17 + 0 = 20, so kXor. Within a month the kind holds from Sunday to Saturday, as day and weekday
// rise together.
TransformKind TransformKindFor(int32_t yyyymmdd) {
  const int32_t sum = MonthOf(yyyymmdd) + DayOf(yyyymmdd) + WeekdayOf(yyyymmdd);
  return sum % 2 == 0 ? TransformKind::kXor : TransformKind::kRotate;
}

void BuildDayKey(int32_t yyyymmdd, const uint8_t installKey[8], uint8_t dayKey[8]) {
  char digits[8];
  uint32_t value = static_cast<uint32_t>(yyyymmdd);
  // Fills from the right, so the digits read in written order with leading zeros.
  for (int i = 7; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  // Always 1 to 7, so each byte really is rotated: 20240315 % 7 is 4, giving 5 bits.
  const int bits = 1 + static_cast<int>(static_cast<uint32_t>(yyyymmdd) % 7);
  for (int i = 0; i < 8; ++i) {
    // Adds the digit's character code, not its value, and wraps modulo 256.
    const uint8_t mixed = static_cast<uint8_t>(installKey[i] + static_cast<uint8_t>(digits[i]));
    dayKey[i] = RotateByteLeft(mixed, bits);
  }
}

RecordTransform ChooseRecordTransform(int32_t yyyymmdd, const uint8_t installKey[8]) {
  RecordTransform transform;
  transform.date = yyyymmdd;
  transform.kind = TransformKindFor(yyyymmdd);
  BuildDayKey(yyyymmdd, installKey, transform.dayKey);
  return transform;
}

// Changes bytes 7 to 14 in place and nothing else. The checksum set by the builder is not
// recomputed, so it still describes the plain record.
void ApplyTransform(const RecordTransform& transform, uint8_t* record) {
  uint8_t* bytes = record + 7;
  if (transform.kind == TransformKind::kXor) {
    for (int i = 0; i < 8; ++i) bytes[i] ^= transform.dayKey[i];
    return;
  }
  // Reading and writing big-endian makes the result the same on hosts of either byte order.
  WriteBigEndian64(bytes, RotateLeft64(ReadBigEndian64(bytes), kTransformRotateBits));
}

void UndoTransform(const RecordTransform& transform, uint8_t* record) {
  uint8_t* bytes = record + 7;
  // XOR with the same key restores the bytes, so this branch equals the one in ApplyTransform.
  if (transform.kind == TransformKind::kXor) {
    for (int i = 0; i < 8; ++i) bytes[i] ^= transform.dayKey[i];
    return;
  }
  // Rotating left by the remainder of 64 completes a full turn and brings back the original value.
  WriteBigEndian64(bytes, RotateLeft64(ReadBigEndian64(bytes), 64 - kTransformRotateBits));
}

// Writes key only on success, so a default the caller put there survives a malformed text, as
// LoadInstallKey relies on.
bool ParseInstallKey(const std::string& text, uint8_t key[8]) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  // Counts what is left after trimming; a blank between digits passes this test only to fail in
  // HexDigit.
  if (end - begin != 16) return false;
  uint8_t parsed[8];
  for (int i = 0; i < 8; ++i) {
    const int high = HexDigit(text[begin + 2 * i]);
    const int low = HexDigit(text[begin + 2 * i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  std::memcpy(key, parsed, sizeof parsed);
  return true;
}
