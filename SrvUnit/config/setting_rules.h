// SettingsChecker: reads the integer settings of zarnidcd.ini against their
// ranges and collects what is wrong with them.
//
// A value must be a plain decimal integer (blanks around it and a sign
// allowed) inside the setting's range; a time of day HHMMSS must also have
// minutes and seconds below 60. A missing key takes its default without a
// word. Anything else — no number, trailing text, an overflow, a value out of
// range — is a problem that names the setting, the value as written and the
// range. A setting whose wrong value would change what the unit does with the
// market, or whom it talks to, refuses the start (kRefuse); any other takes
// its default with a warning (kUseDefault).
//
// Thread-safety: none; used by LoadSettings on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MIniFile;

// One thing wrong with the settings, as the log line that reports it.
struct SettingsProblem {
  bool refused = false;  // the start must not go on
  std::string text;
};

enum class OnBadValue { kUseDefault, kRefuse };
enum class ValueKind { kInteger, kTimeOfDay };

struct IntSetting {
  const char* section;
  const char* key;
  int32_t defaultValue;
  int32_t low;
  int32_t high;
  OnBadValue onBad;
  ValueKind kind = ValueKind::kInteger;
  const char* otherSpelling = nullptr;  // the key's GBK spelling, looked up second
};

// How a value text reads as an integer.
enum class NumberText { kNumber, kNotANumber, kTooLarge };
NumberText ParseSettingNumber(const std::string& text, int64_t* value);
// Whether text is a dotted-quad IPv4 address (four decimal parts 0..255, no
// blanks, no leading zeros in a part of more than one digit).
bool IsDottedIPv4(const std::string& text);

class SettingsChecker {
 public:
  explicit SettingsChecker(MIniFile& ini) : ini_(ini) {}

  // The value in force: the one written when it is valid, else the default
  // (a problem is noted for a value that is not valid).
  int32_t Read(const IntSetting& setting);
  // A problem found by the caller.
  void Refuse(const std::string& text) { problems_.push_back({true, "<MConfigIO>" + text}); }
  void Warn(const std::string& text) { problems_.push_back({false, "<MConfigIO>" + text}); }

  bool Refused() const;
  std::vector<SettingsProblem> TakeProblems() { return std::move(problems_); }

 private:
  MIniFile& ini_;
  std::vector<SettingsProblem> problems_;
};

// [NatsConfig] Url: empty, or a comma list of nats://HOST[:PORT] (or tls://)
// addresses, HOST a name, an IPv4 address or [an IPv6 address], PORT 1-65535.
// A user or password inside an address is refused: they belong in the token or
// credentials file. False with the reason in *problem.
bool CheckNatsUrlList(const std::string& text, std::string* problem);
// A NATS subject name: letters, digits, '_' and '-'; with `dotted`, several of
// them joined by single dots.
bool IsNatsSubjectName(const std::string& text, bool dotted);
