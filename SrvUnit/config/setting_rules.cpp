// Strict reading of the integer settings and the texts of their problems.
#include "SrvUnit/config/setting_rules.h"

#include <climits>

#include "foundation/ini_file.h"

namespace {

constexpr char kMissing[] = "\x01missing\x01";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool ValidTimeOfDay(int64_t hhmmss) {
  return hhmmss >= 0 && hhmmss <= 235959 && hhmmss % 100 < 60 && hhmmss / 100 % 100 < 60;
}

std::string RangeText(const IntSetting& s) {
  std::string range = std::to_string(s.low) + ".." + std::to_string(s.high);
  if (s.kind == ValueKind::kTimeOfDay) range += "（时间HHMMSS，分和秒为00..59）";
  return range;
}

}  // namespace

NumberText ParseSettingNumber(const std::string& text, int64_t* value) {
  std::size_t i = 0;
  std::size_t end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return NumberText::kNotANumber;
  int64_t magnitude = 0;
  bool tooLarge = false;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return NumberText::kNotANumber;
    if (!tooLarge) magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) tooLarge = true;
  }
  if (tooLarge) return NumberText::kTooLarge;
  *value = negative ? -magnitude : magnitude;
  if (*value > INT32_MAX || *value < INT32_MIN) return NumberText::kTooLarge;
  return NumberText::kNumber;
}

bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + (text[i++] - '0');
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

int32_t SettingsChecker::Read(const IntSetting& s) {
  std::string text = ini_.GetString(s.section, s.key, kMissing);
  if (text == kMissing && s.otherSpelling != nullptr) {
    text = ini_.GetString(s.section, s.otherSpelling, kMissing);
  }
  if (text == kMissing) return s.defaultValue;

  int64_t value = 0;
  const NumberText parsed = ParseSettingNumber(text, &value);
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
