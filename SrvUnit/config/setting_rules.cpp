// Strict reading of the integer settings and the texts of their problems.
#include "SrvUnit/config/setting_rules.h"

#include <climits>

#include "foundation/ini_file.h"

namespace {

// Returned by GetString for an absent key, which keeps "absent" apart from "present but empty".
// The control characters make a clash with a written value unlikely.
constexpr char kMissing[] = "\x01missing\x01";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The range alone would let 126000 through; its minutes part is 1260 % 100 = 60, so it is
// rejected.
bool ValidTimeOfDay(int64_t hhmmss) {
  return hhmmss >= 0 && hhmmss <= 235959 && hhmmss % 100 < 60 && hhmmss / 100 % 100 < 60;
}

std::string RangeText(const IntSetting& s) {
  std::string range = std::to_string(s.low) + ".." + std::to_string(s.high);
  if (s.kind == ValueKind::kTimeOfDay) range += "（时间HHMMSS，分和秒为00..59）";
  return range;
}

}  // namespace

// Accepts one optional sign and decimal digits, with blanks around them. The caller may use *value
// only when the result is kNumber.
NumberText ParseSettingNumber(const std::string& text, int64_t* value) {
  std::size_t i = 0;
  std::size_t end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Catches empty text as well as a lone sign.
  if (i == end) return NumberText::kNotANumber;
  int64_t magnitude = 0;
  bool tooLarge = false;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return NumberText::kNotANumber;
    // Accumulation stops once the limit is passed, so the 64-bit number cannot overflow. The scan
    // still continues, so that a long digit string with a letter at its end is reported as not a
    // number rather than too large.
    if (!tooLarge) magnitude = magnitude * 10 + (text[i] - '0');
    // The limit is one above INT32_MAX because -2147483648 is valid; a positive 2147483648 is
    // caught by the check after the sign is applied.
    if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) tooLarge = true;
  }
  if (tooLarge) return NumberText::kTooLarge;
  *value = negative ? -magnitude : magnitude;
  if (*value > INT32_MAX || *value < INT32_MIN) return NumberText::kTooLarge;
  return NumberText::kNumber;
}

// Wants exactly four parts of 0..255 and nothing around them, not even blanks.
bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    int value = 0;
    // Stops after three digits, so in "1234.1.1.1" the fourth digit is found where a dot is
    // required.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + (text[i++] - '0');
    }
    const std::size_t digits = i - start;
    // A single "0" is valid but "01" is not, since some address parsers read a leading zero as
    // octal.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

// Gives a usable number in every case: the written value if it is valid, otherwise the default.
// Problems are collected instead of ending the load, so the caller has to look at them afterwards.
int32_t SettingsChecker::Read(const IntSetting& s) {
  std::string text = ini_.GetString(s.section, s.key, kMissing);
  // The second spelling is consulted only when the first key is absent, not when its value is bad.
  if (text == kMissing && s.otherSpelling != nullptr) {
    text = ini_.GetString(s.section, s.otherSpelling, kMissing);
  }
  // An absent key is no problem and leaves no entry.
  if (text == kMissing) return s.defaultValue;

  int64_t value = 0;
  const NumberText parsed = ParseSettingNumber(text, &value);
  // For the manager port 70000 parses but exceeds 65535, so a warning is recorded and 6001 is
  // returned.
  bool valid = parsed == NumberText::kNumber && value >= s.low && value <= s.high;
  if (valid && s.kind == ValueKind::kTimeOfDay) valid = ValidTimeOfDay(value);
  if (valid) return static_cast<int32_t>(value);

  std::string line = std::string("<MConfigIO>设置[") + s.section + "] " + s.key + "的值\"" + text +
                     "\"" + (parsed == NumberText::kNotANumber ? "不是十进制整数" : "超出范围") +
                     "，应为" + RangeText(s);
  const bool refuse = s.onBad == OnBadValue::kRefuse;
  line += refuse ? "：拒绝启动" : "：改用默认值" + std::to_string(s.defaultValue);
  problems_.push_back({refuse, line});
  return s.defaultValue;
}

bool SettingsChecker::Refused() const {
  for (const SettingsProblem& problem : problems_) {
    if (problem.refused) return true;
  }
  return false;
}

namespace {

// Leaves out blanks and the NATS wildcards * and >, which have a meaning of their own in subjects.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool CheckNatsUrl(const std::string& url, std::string* problem) {
  std::size_t at = url.find("://");
  const std::string scheme = at == std::string::npos ? "" : url.substr(0, at);
  // The comparison is case-sensitive, and a missing "://" arrives here as an empty scheme. Past
  // this point at is a valid position.
  if (scheme != "nats" && scheme != "tls") {
    *problem = "中的地址须以nats://或tls://开头";
    return false;
  }
  std::string rest = url.substr(at + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('@') != std::string::npos) {
    *problem = "中的地址含有用户名或密码，请改用[NatsConfig] TokenFile或CredentialsFile";
    return false;
  }
  std::string host = rest;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:4222" gives host
  // "::1" and port "4222".
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      *problem = "中的IPv6地址缺少]";
      return false;
    }
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      *problem = "中的地址格式错误";
      return false;
    }
    if (!after.empty()) port = after.substr(1);
    for (char c : host) {
      if (!(c == ':' || c == '.' || IsNameChar(c))) host.clear();
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets does not pass.
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    for (char c : host) {
      if (!(c == '.' || IsNameChar(c))) host.clear();
    }
  }
  if (host.empty()) {
    *problem = "中的主机名为空或含有不允许的字符";
    return false;
  }
  if (port.empty() && rest.find(':') == std::string::npos) return true;
  int64_t value = 0;
  // The digit test comes first because ParseSettingNumber would also accept a sign or surrounding
  // blanks, as in "+4222".
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      ParseSettingNumber(port, &value) != NumberText::kNumber || value < 1 || value > 65535) {
    *problem = "中的端口应为1..65535";
    return false;
  }
  return true;
}

}  // namespace

// Stops at the first bad address and writes *problem only then; the text is a fragment that the
// caller puts after the value.
bool CheckNatsUrlList(const std::string& text, std::string* problem) {
  if (text.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t first = item.find_first_not_of(" \t");
    const std::size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
    // Refuses "a,,b" and a trailing comma alike; in the latter case start equals the text's
    // length, for which substr returns an empty string.
    if (item.empty()) {
      *problem = "中有空的地址";
      return false;
    }
    if (!CheckNatsUrl(item, problem)) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool IsNatsSubjectName(const std::string& text, bool dotted) {
  if (text.empty() || text.size() > 200) return false;
  // True while the current token has no character yet. This rejects ".a" and "a..b" in the loop
  // and "a." at the end, while "a.b" passes if dotted is set.
  bool tokenStart = true;
  for (char c : text) {
    if (c == '.' && dotted && !tokenStart) {
      tokenStart = true;
      continue;
    }
    if (!IsNameChar(c)) return false;
    tokenStart = false;
  }
  return !tokenStart;
}
