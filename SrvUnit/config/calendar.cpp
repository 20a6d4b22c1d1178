// The trading calendar: weekends and the dates of the holiday file are rest days.
//
// Holiday file: sections whose name contains "Zarni." followed by the year,
// month keys "01" … "12", values of comma-separated day numbers.
#include "SrvUnit/config/config_io.h"
#include "foundation/date_time.h"
#include "foundation/ini_file.h"
#include "foundation/text.h"

// Fills a fixed table of yyyymmdd numbers from the holiday file and answers whether a date is a
// rest day. LoadHolidays rebuilds the table from empty under lock_, and IsHoliday searches it
// under the same lock after testing for weekends without it. A reload therefore replaces earlier
// dates instead of adding to them.
std::string MConfigIO::GetHolidayPath() { return RootPattern("/system/cfg/Holiday.ini"); }

void MConfigIO::LoadHolidays() {
  MIniFile ini;
  // The path is built before lock_ is taken here, because RootPattern takes that lock itself.
  ini.Open(GetHolidayPath());
  MAutoLock hold(&lock_);
  holidayCount_ = 0;
  const int32_t sections = ini.GetSectionCount();
  for (int32_t s = 0; s < sections; ++s) {
    std::string name = ini.GetSectionName(static_cast<uint16_t>(s));
    std::string yearText = TextAfter(name, "Zarni.");
    if (yearText.empty()) continue;
    const int32_t year = ReadDecimal(yearText.c_str());
    for (int month = 1; month <= 12; ++month) {
      std::string value = ini.GetString(name, FormatText("%02d", month), "");
      while (!value.empty()) {
        std::string item;
        std::string rest;
        // Without a comma the whole remainder is the last day, and clearing rest ends the loop.
        if (SplitText(value, ",", &item, &rest) != 1) {
          item = value;
          rest.clear();
        }
        value = rest;
        const int32_t day = ReadDecimal(item.c_str());
        if (holidayCount_ < kMaxHolidays) {
          // Year 2024, key "05" and day 1 are stored as 20240501; once kMaxHolidays dates are
          // held, later ones are left out.
          holidays_[holidayCount_++] = year * 10000 + month * 100 + day;
        }
      }
    }
  }
  hold.Leave();
  ini.Close();
}

bool MConfigIO::IsHoliday(int32_t yyyymmdd) {
  // In test mode weekends count as working days too.
  if (testMode_ != 0) return false;
  const int32_t weekday =
      MDateTime::FromDate(yyyymmdd / 10000, (yyyymmdd / 100) % 100, yyyymmdd % 100).DayOfWeek();
  if (weekday == 0 || weekday == 6) return true;
  MAutoLock hold(&lock_);
  for (int32_t i = 0; i < holidayCount_; ++i) {
    if (holidays_[i] == yyyymmdd) return true;
  }
  return false;
}

int32_t MConfigIO::GetHolidayCount() {
  MAutoLock hold(&lock_);
  return holidayCount_;
}
