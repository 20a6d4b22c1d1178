// Log lines of the service manager: levels, their names and syslog priorities,
// and the formatting of one message into complete lines.
//
// A line reads "2025-03-04 09:15:00.123 INFO   [unit name] text". A message
// whose text holds line breaks becomes one line per text line, each with the
// same prefix, so that no log line ever spans two lines. With the journal
// prefix each line starts with "<N>", the syslog priority of its level.
// Unit name and text are shown as valid UTF-8 (GBK names converted, see
// utf8_text.h), so every line is fit for the journal, grep and terminals.
//
// Everything here is a pure function of its arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarni::svc {

enum class LogLevel : int32_t { kView = 0, kInfo = 1, kWarning = 2, kError = 3, kReport = 4 };

// "VIEW", "INFO", "WARN", "ERROR", "REPORT".
const char* LogLevelName(LogLevel level);

// The syslog priority the journal files the level under: 7 debug (VIEW),
// 6 info, 4 warning, 3 err, 5 notice (REPORT).
int SyslogPriority(LogLevel level);

// A ZARNI_LOG_LEVEL value: a level name in any letter case ("WARNING" is taken
// for WARN). Nothing for any other text.
std::optional<LogLevel> ParseLogLevel(std::string_view text);

// Local wall-clock time of a line, to the millisecond.
struct LogStamp {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The current local time (localtime_r, so TZ applies).
LogStamp LocalStamp();

// The lines of one message, each ended by "\n". Trailing CR and LF characters
// of the text are dropped; CR LF, LF and a lone CR inside it each end a line.
std::string FormatLogLines(const LogStamp& stamp, LogLevel level, std::string_view unit,
                           std::string_view text, bool journalPrefix);

}  // namespace zarni::svc
