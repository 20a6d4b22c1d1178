// Reading section [Recovery].
#include "SrvUnit/config/recovery_settings.h"

#include "SrvUnit/config/setting_rules.h"
#include "foundation/ini_file.h"

namespace {

// Fills a RecoverySettings from its section: the struct is reset, the integers are read through
// the checker by the rules below, and the address is tested at the end. Every rule falls back to
// its default, so a mistake here costs a warning and at most the service, not the start.
constexpr const char* kSection = "Recovery";
constexpr OnBadValue kDefault = OnBadValue::kUseDefault;
constexpr IntSetting kPort{kSection, "Port", 0, 0, 65535, kDefault};
// 130 bytes a record: the largest ring takes 2 GB, far above MemoryHigh; the
// default 34 MB.
constexpr IntSetting kRingRecords{kSection, "RingRecords",    262144,
                                  1024,     16 * 1024 * 1024, kDefault};
constexpr IntSetting kMaxConnections{kSection, "MaxConnections", 16, 1, 1024, kDefault};
constexpr IntSetting kSnapshotsPerSecond{kSection, "SnapshotsPerSecond", 4, 1, 1000, kDefault};
constexpr IntSetting kMaxResendRecords{kSection, "MaxResendRecords", 65536,
                                       1,        16 * 1024 * 1024,   kDefault};
constexpr IntSetting kRequestDeadlineMs{kSection, "RequestDeadlineMs", 5000, 100, 600000, kDefault};
constexpr IntSetting kIdleSeconds{kSection, "IdleSeconds", 60, 1, 86400, kDefault};
constexpr IntSetting kAnswerDeadlineMs{kSection, "AnswerDeadlineMs", 30000, 100, 600000, kDefault};

}  // namespace

void ReadRecoverySettings(MIniFile& ini, SettingsChecker& check, RecoverySettings* out) {
  *out = RecoverySettings();
  out->port = check.Read(kPort);
  out->address = ini.GetString(kSection, "Address", "127.0.0.1");
  out->ringRecords = check.Read(kRingRecords);
  out->maxConnections = check.Read(kMaxConnections);
  out->snapshotsPerSecond = check.Read(kSnapshotsPerSecond);
  out->maxResendRecords = check.Read(kMaxResendRecords);
  // Each limit is checked alone against its own range: RequestDeadlineMs=50 lies below 100, so
  // 5000 takes its place.
  out->requestDeadlineMs = check.Read(kRequestDeadlineMs);
  out->idleSeconds = check.Read(kIdleSeconds);
  out->answerDeadlineMs = check.Read(kAnswerDeadlineMs);
  if (!IsDottedIPv4(out->address)) {
    check.Warn("设置[Recovery] Address的值\"" + out->address +
               "\"不是IPv4地址(如127.0.0.1)：补发服务不启动");
    // Enabled() tests only the port, so zeroing it is what turns the service off; done before the
    // port is read, it would be overwritten.
    out->port = 0;
    out->address = "127.0.0.1";
  }
}
