// Reading section [NatsConfig].
#include "SrvUnit/config/nats_settings.h"

#include "SrvUnit/config/setting_rules.h"
#include "foundation/file.h"
#include "foundation/ini_file.h"
#include "foundation/text.h"

namespace {

constexpr const char* kSection = "NatsConfig";
constexpr IntSetting kReplicas{kSection, "Replicas", 1, 1, 5, OnBadValue::kRefuse};
constexpr IntSetting kMaxAgeHours{kSection, "MaxAgeHours", 24,
                                  1,        24 * 366,      OnBadValue::kUseDefault};
constexpr IntSetting kBufferRecords{kSection, "BufferRecords", 65536,
                                    1,        4 * 1024 * 1024, OnBadValue::kUseDefault};
constexpr IntSetting kTimeHeaders{kSection, "TimeHeaders", 0, 0, 1, OnBadValue::kUseDefault};

// Strips blanks and tabs from both ends only; text made of nothing else becomes "".
std::string Trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A subject token setting: the default when absent, refused when not a name.
void ReadName(MIniFile& ini, SettingsChecker& check, const char* key, bool dotted,
              std::string* value) {
  // The field's present content serves as the default, so ReadNatsSettings must reset the
  // structure before calling this.
  const std::string text = Trimmed(ini.GetString(kSection, key, value->c_str()));
  if (IsNatsSubjectName(text, dotted)) {
    *value = text;
    return;
  }
  // The field keeps its default after a refusal, and reading goes on.
  check.Refuse(std::string("设置[NatsConfig] ") + key + "的值\"" + text +
               (dotted ? "\"不是NATS主题前缀(以点分隔的字母、数字、_、-)：拒绝启动"
                       : "\"不是NATS主题名(字母、数字、_、-)：拒绝启动"));
}

// A secret file: only its name is kept and shown, never what it holds. Like
// a private key for ssh, it is refused when its group or other users have
// any access to it (0600 or 0400 will do).
void ReadSecretFile(MIniFile& ini, SettingsChecker& check, const char* key, std::string* path) {
  *path = Trimmed(ini.GetString(kSection, key, ""));
  if (path->empty()) return;
  if (!MFile::Exists(*path)) {
    check.Refuse(std::string("设置[NatsConfig] ") + key + "指定的文件" + *path +
                 "不存在：拒绝启动");
    return;
  }
  const int32_t mode = MFile::PermissionBits(*path);
  if (mode >= 0 && (mode & 077) != 0) {
    check.Refuse(std::string("设置[NatsConfig] ") + key + "指定的文件" + *path +
                 FormatText("的权限%04o允许组或其他用户访问(应为0600)：拒绝启动", mode));
  }
}

}  // namespace

void ReadNatsSettings(MIniFile& ini, SettingsChecker& check, NatsSettings* out) {
  *out = NatsSettings();
  const std::string urls = Trimmed(ini.GetString(kSection, "Url", ""));
  std::string problem;
  if (!CheckNatsUrlList(urls, &problem)) {
    // A value with a user or password in it is not repeated in the log.
    const std::string shown = urls.find('@') == std::string::npos ? "\"" + urls + "\"" : "";
    check.Refuse("设置[NatsConfig] Url的值" + shown + problem + "：拒绝启动");
  } else {
    out->urls = urls;
  }
  ReadName(ini, check, "Subject", true, &out->subject);
  ReadName(ini, check, "UnitName", false, &out->unitName);
  ReadName(ini, check, "Stream", false, &out->stream);
  ReadSecretFile(ini, check, "TokenFile", &out->tokenFile);
  ReadSecretFile(ini, check, "CredentialsFile", &out->credentialsFile);
  if (!out->tokenFile.empty() && !out->credentialsFile.empty()) {
    check.Refuse("设置[NatsConfig] TokenFile和CredentialsFile只能设置一个：拒绝启动");
  }
  out->replicas = check.Read(kReplicas);
  out->maxAgeHours = check.Read(kMaxAgeHours);
  out->bufferRecords = check.Read(kBufferRecords);
  out->timeHeaders = check.Read(kTimeHeaders);
}
