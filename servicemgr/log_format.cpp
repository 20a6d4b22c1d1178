/*
 * Turns one log message into finished UTF-8 lines, and maps levels to and from text and syslog
 * numbers. FormatLogLines builds a single prefix from the stamp, the level name and the unit, then
 * repeats it before each piece of the text. LocalStamp supplies the time for that prefix. No state
 * is kept between calls.
 */
#include "servicemgr/log_format.h"

#include <strings.h>
#include <time.h>

#include <cstdio>

#include "servicemgr/utf8_text.h"

namespace zarni::svc {

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kView:
      return "VIEW";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarning:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kReport:
      return "REPORT";
  }
  return "INFO";
}

// Syslog numbers fall as urgency rises, while LogLevel values rise. kReport fits neither order: it
// is the highest LogLevel, yet its priority 5 ranks below a warning's 4.
int SyslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::kView:
      return 7;
    case LogLevel::kInfo:
      return 6;
    case LogLevel::kWarning:
      return 4;
    case LogLevel::kError:
      return 3;
    case LogLevel::kReport:
      return 5;
  }
  return 6;
}

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  struct Name {
    const char* text;
    LogLevel level;
  };
  static constexpr Name kNames[] = {
      {"VIEW", LogLevel::kView},       {"INFO", LogLevel::kInfo},   {"WARN", LogLevel::kWarning},
      {"WARNING", LogLevel::kWarning}, {"ERROR", LogLevel::kError}, {"REPORT", LogLevel::kReport},
  };
  for (const Name& name : kNames) {
    // Comparing lengths first makes this a whole-word match, so "INF" is refused, and it bounds
    // strncasecmp, since a string_view need not end in a NUL.
    if (text.size() == std::char_traits<char>::length(name.text) &&
        strncasecmp(text.data(), name.text, text.size()) == 0) {
      return name.level;
    }
  }
  return std::nullopt;
}

LogStamp LocalStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  LogStamp stamp;
  // On failure the stamp keeps its defaults, so the message is still logged, dated 1970-01-01
  // 00:00:00.000.
  if (localtime_r(&now.tv_sec, &local) == nullptr) return stamp;
  stamp.year = local.tm_year + 1900;
  stamp.month = local.tm_mon + 1;
  stamp.day = local.tm_mday;
  stamp.hour = local.tm_hour;
  stamp.minute = local.tm_min;
  stamp.second = local.tm_sec;
  stamp.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return stamp;
}

std::string FormatLogLines(const LogStamp& stamp, LogLevel level, std::string_view unit,
                           std::string_view text, bool journalPrefix) {
  // Large enough for any int values: seven of up to 11 characters (77), 15 for the separators,
  // padded level and bracket, 3 for "<N>" and the NUL make 96. The length snprintf returns can
  // therefore be used unchecked.
  char head[96];
  int headLength = 0;
  if (journalPrefix) {
    headLength = std::snprintf(head, sizeof head, "<%d>", SyslogPriority(level));
  }
  headLength +=
      std::snprintf(head + headLength, sizeof head - headLength,
                    "%04d-%02d-%02d %02d:%02d:%02d.%03d %-6s [", stamp.year, stamp.month, stamp.day,
                    stamp.hour, stamp.minute, stamp.second, stamp.millisecond, LogLevelName(level));
  std::string prefix(head, static_cast<size_t>(headLength));
  if (IsValidUtf8(unit)) {
    prefix.append(unit);
  } else {
    prefix.append(ToValidUtf8(unit));
  }
  prefix.append("]");

  std::string converted;
  if (!IsValidUtf8(text)) {
    converted = ToValidUtf8(text);
    // text now points into converted, which has to outlive the loop below.
    text = converted;
  }

  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);

  std::string lines;
  lines.reserve(text.size() + prefix.size() + 2);
  size_t start = 0;
  // Runs at least once, so an empty text still yields a line holding just the prefix. "a\n\nb"
  // gives three lines, the middle one without text.
  while (true) {
    size_t end = text.find_first_of("\r\n", start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    lines.append(prefix);
    if (!line.empty()) {
      lines.push_back(' ');
      lines.append(line);
    }
    lines.push_back('\n');
    if (end == std::string_view::npos) break;
    start = end + 1;
    // Takes CR LF as one break: in "a\r\nb" the CR is at 1, start becomes 2 and then 3. Without
    // this step an empty line would appear between "a" and "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace zarni::svc
