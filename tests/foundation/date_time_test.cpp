// MDateTime: building values from local fields and reading them back.
#include "foundation/date_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "foundation/error_code.h"

namespace {

// Runs a test under a given TZ and puts the old one back afterwards.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv runs, because setenv may invalidate the pointer that
  // getenv returned. TZ belongs to the whole process, so other threads see the change too.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library reread TZ. Without it, a conversion that need not do so itself, such as
    // localtime_r, could stay in the former zone.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which is different from TZ set to an empty string; the
  // destructor then unsets it.
  std::optional<std::string> old_;
};

// Checks what the readers give for a value with no usable calendar form. A time of 0 also means
// midnight, so TimeOfDay alone cannot reveal a bad value, while a date of 0 or the error code from
// DayOfWeek can.
void ExpectUnreadable(const MDateTime& value) {
  EXPECT_EQ(value.TimeOfDay(), 0);
  EXPECT_EQ(value.Date(), 0);
  EXPECT_EQ(value.DayOfWeek(), kErrBadDateTime);
  // Starting from -1 shows whether a failed GetDate wrote to the year, which must stay as it was.
  int year = -1, month = -1, day = -1;
  EXPECT_EQ(value.GetDate(&year, &month, &day), kErrBadDateTime);
  EXPECT_EQ(year, -1);
}

TEST(DateTimeTest, KnownDateReadsBack) {
  const MDateTime day = MDateTime::FromDate(2010, 10, 2);
  ASSERT_TRUE(day.IsValid());
  EXPECT_EQ(day.DayOfWeek(), 6);  // a Saturday
  EXPECT_EQ(day.Date(), 20101002);
  EXPECT_EQ(day.TimeOfDay(), 0);
  int year = 0, month = 0, date = 0;
  EXPECT_EQ(day.GetDate(&year, &month, &date), 1);
  EXPECT_EQ(year, 2010);
  EXPECT_EQ(month, 10);
  EXPECT_EQ(date, 2);
  EXPECT_EQ(MDateTime::FromDate(2010, 10, 3).DayOfWeek(), 0);  // Sunday
  EXPECT_EQ(MDateTime::FromDate(2010, 10, 3).Seconds() - day.Seconds(), 86400);
}

// Times are packed as hhmmss and lose leading zeros: 91500 is 09:15:00. Read as UTC, 20380119 with
// 31408 is one second past the largest signed 32-bit count, so a narrower seconds type would fail
// here.
TEST(DateTimeTest, LocalFieldsRoundTrip) {
  const struct {
    int32_t date;
    int32_t time;
  } cases[] = {{20100101, 0},      {20101002, 91500}, {20001229, 235959}, {20240229, 130000},
               {19991231, 151500}, {20380119, 31408}, {20991231, 235959}, {19700102, 120000}};
  for (const auto& c : cases) {
    const MDateTime value = MDateTime::FromLocal(c.date, c.time);
    ASSERT_TRUE(value.IsValid()) << c.date << ' ' << c.time;
    EXPECT_EQ(value.Date(), c.date);
    EXPECT_EQ(value.TimeOfDay(), c.time);
    // Rebuilding from the seconds alone proves that they carry the whole date.
    EXPECT_EQ(MDateTime(value.Seconds()).Date(), c.date);
  }
  const MDateTime fields = MDateTime::FromFields(2010, 10, 2, 14, 59, 7);
  EXPECT_EQ(fields.Seconds(), MDateTime::FromLocal(20101002, 145907).Seconds());
  // 14:59:07 is 53947 seconds after midnight, provided the local clock does not change in between.
  EXPECT_EQ(fields.Seconds() - MDateTime::FromDate(2010, 10, 2).Seconds(), 14 * 3600 + 59 * 60 + 7);
}

// Every field is pushed just past a limit or to a day its month lacks. mktime on its own would
// turn 30 February 2010 into 2 March, so such input has to be refused, not normalised.
TEST(DateTimeTest, ImpossibleDatesAreInvalid) {
  const struct {
    int year, month, day, hour, minute, second;
  } cases[] = {
      {2010, 13, 1, 0, 0, 0}, {2010, 0, 1, 0, 0, 0},  {2010, 1, 0, 0, 0, 0},
      {2010, 1, 32, 0, 0, 0}, {2010, 2, 30, 0, 0, 0}, {2023, 2, 29, 0, 0, 0},
      {2010, 4, 31, 0, 0, 0}, {2010, 1, 1, 24, 0, 0}, {2010, 1, 1, 0, 60, 0},
      {2010, 1, 1, 0, 0, 60}, {2010, 1, 1, -1, 0, 0}, {0, 1, 1, 0, 0, 0},
      {10000, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const MDateTime value =
        MDateTime::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_FALSE(value.IsValid()) << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour
                                  << ':' << c.minute << ':' << c.second;
    ExpectUnreadable(value);
  }
  // The packed forms obey the same limits: 20101302 splits into month 13, 246000 into hour 24 and
  // minute 60, and a zero date into month 0 and day 0.
  EXPECT_FALSE(MDateTime::FromLocal(20101302, 0).IsValid());
  EXPECT_FALSE(MDateTime::FromLocal(20101002, 246000).IsValid());
  EXPECT_FALSE(MDateTime::FromLocal(0, 0).IsValid());
  EXPECT_TRUE(MDateTime::FromDate(2000, 2, 29).IsValid());  // a leap year by the 400 rule
  EXPECT_FALSE(MDateTime::FromDate(1900, 2, 29).IsValid());
}

// The two extreme counts lie far outside any year a calendar breakdown can hold. The last value
// starts from 10000-01-01 UTC and adds two days, so the local year is 10000 in every time zone.
TEST(DateTimeTest, ValuesBeyondTheCalendarReadAsZero) {
  ExpectUnreadable(MDateTime(std::numeric_limits<int64_t>::max()));
  ExpectUnreadable(MDateTime(std::numeric_limits<int64_t>::min()));
  // Year 10000 still breaks down but does not fit yyyymmdd.
  ExpectUnreadable(MDateTime(int64_t{253402300800} + 86400 * 2));
}

TEST(DateTimeTest, TimeZoneApplies) {
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(MDateTime::FromDate(2010, 10, 2).Seconds(), 1285977600);
    EXPECT_EQ(MDateTime(1285977600).TimeOfDay(), 0);
  }
  {
    // POSIX zone strings count hours west of UTC as positive, so -8 means eight hours ahead. Local
    // midnight therefore comes 28800 seconds earlier than in the UTC block: 1285977600 - 28800 =
    // 1285948800.
    ScopedTimeZone zone("CST-8");  // China Standard Time, no summer time
    EXPECT_EQ(MDateTime::FromDate(2010, 10, 2).Seconds(), 1285948800);
    EXPECT_EQ(MDateTime(1285977600).TimeOfDay(), 80000);
    EXPECT_EQ(MDateTime(1285977600).Date(), 20101002);
    // One second before local midnight still belongs to the previous day.
    EXPECT_EQ(MDateTime(1285948800 - 1).Date(), 20101001);
  }
}

// The rule starts summer time on the last Sunday of March at 02:00 and ends it on the last Sunday
// of October at 03:00. 28 March 2010 is that Sunday, so its day lasts 23 hours.
TEST(DateTimeTest, SummerTimeIsTakenFromTheZoneRules) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 12:00 local is 10:00 UTC in summer and 11:00 UTC in winter.
  const MDateTime summer = MDateTime::FromFields(2010, 7, 1, 12, 0, 0);
  // Treating July as winter time would give 1277982000, an hour too late.
  EXPECT_EQ(summer.Seconds(), 1277978400);
  EXPECT_EQ(summer.TimeOfDay(), 120000);
  const MDateTime winter = MDateTime::FromFields(2010, 1, 15, 12, 0, 0);
  EXPECT_EQ(winter.Seconds(), 1263553200);
  EXPECT_EQ(winter.TimeOfDay(), 120000);
  // Midnight is a plain day start on both sides of the change.
  EXPECT_EQ(MDateTime::FromDate(2010, 3, 29).Seconds() - MDateTime::FromDate(2010, 3, 28).Seconds(),
            23 * 3600);
}

// The clock moves between calls, so the test checks ranges and does not compare the separate
// readings with each other.
TEST(DateTimeTest, NowIsReadable) {
  const MDateTime now = MDateTime::Now();
  EXPECT_TRUE(now.IsValid());
  EXPECT_GT(now.Date(), 20200101);
  EXPECT_GE(now.DayOfWeek(), 0);
  EXPECT_LE(now.DayOfWeek(), 6);
  const int32_t date = LocalDateNow();
  EXPECT_GT(date, 20200101);
  EXPECT_LE(date % 100, 31);
  const int32_t time = LocalTimeNow();
  EXPECT_GE(time, 0);
  EXPECT_LE(time, 235959);
  EXPECT_LE(time % 100, 59);
}

}  // namespace

namespace {

TEST(DateTimeTest, AFrozenClockIsWhatNowReads) {
  // Built from local fields, so the date and time expected below hold in whatever zone the test
  // runs.
  const MDateTime late = MDateTime::FromLocal(20261231, 235959);
  FreezeClockForTests(late.Seconds());
  EXPECT_EQ(MDateTime::Now().Seconds(), late.Seconds());
  EXPECT_EQ(LocalDateNow(), 20261231);
  EXPECT_EQ(LocalTimeNow(), 235959);
  // The frozen clock outlives any one MDateTime, so it must be released here or later tests in the
  // process would read it.
  ThawClockForTests();
  EXPECT_NE(MDateTime::Now().Seconds(), late.Seconds());
}

}  // namespace
