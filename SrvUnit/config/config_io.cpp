// Loading and exporting the settings file.
#include "SrvUnit/config/config_io.h"

#include <cstdlib>
#include <cstring>

#include "SrvUnit/config/setting_rules.h"
#include "foundation/error_code.h"
#include "foundation/file.h"
#include "foundation/ini_file.h"
#include "foundation/system_info.h"
#include "foundation/text.h"

namespace {

// Why an existing settings file gave nothing: the error of opening it or of
// reading from it, else (it read, but did not parse) a text of our own.
std::string UnreadableReason(const std::string& path) {
  MFile file;
  int32_t result = file.Open(path, kFileReadShared);
  if (result == 1) {
    char byte = 0;
    result = file.Read(&byte, 1);
  }
  if (result < 0) return MErrorCode::GetText(result);
  return "内容无法解析";
}

}  // namespace

MConfigIO& ConfigIO() {
  static MConfigIO instance;
  return instance;
}

MConfigIO::MConfigIO() { std::memset(&record_, 0, sizeof record_); }

// zarnidcd.ini beside the executable; ZARNI_INI names another file (an
// installation keeps the executable in bin/ and its settings under etc/).
std::string MConfigIO::SettingsPath() {
  const char* configured = std::getenv("ZARNI_INI");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return MSystemInfo::ProgramDirectory() + "zarnidcd.ini";
}

int32_t MConfigIO::LoadSettings() {
  const std::string settingsPath = SettingsPath();
  // A file that is there but cannot be read stops the start: the defaults
  // would stand in for settings that somebody wrote.
  const bool settingsExisted = MFile::Exists(settingsPath);
  if (!settingsExisted) return RefuseMissingSettings(settingsPath);
  MIniFile ini;
  const bool settingsRead = ini.Open(settingsPath) >= 1;
  if (!settingsRead) exportPending_ = 1;
  SettingsChecker check(ini);
  {
    MAutoLock hold(&lock_);
    ReadSettingsTable(ini, check, &record_, &extra_);
    ReadMonitorSettings(ini, check, &monitor_);
    ReadNatsSettings(ini, check, &nats_);
    ReadRecoverySettings(ini, check, &recovery_);
  }
  ini.Close();

  if (settingsExisted && !settingsRead) {
    // Nothing else is checked: every value would be a default.
    problems_.clear();
    problems_.push_back({true, "<MConfigIO>设置文件" + settingsPath + "无法读取[" +
                                   UnreadableReason(settingsPath) + "]：拒绝启动"});
    ExportSettings();
    return kSettingsRefused;
  }

  // The libraries the driver mode needs, and the data root.
  if (extra_.driverPath.empty()) check.Refuse("设置[DriverConfig] DriverPath为空：拒绝启动");
  if (record_.driverMode == 3 && extra_.secondDriverPath.empty()) {
    check.Refuse(
        "设置[DriverConfig] DriverMode = 3需要第二个驱动，但[DriverConfig] "
        "2ndDriverPath为空：拒绝启动");
  }
  // An empty data root would put the whole tree at the file-system root; a
  // cut one, or one that does not exist, would build a stray tree somewhere
  // else. The folders below an existing root are created.
  std::string root = FieldText(record_.dataRoot, sizeof record_.dataRoot);
  bool rootUsable = false;
  if (root.empty()) {
    check.Refuse("设置[KovoConfig] KovoPath为空：拒绝启动");
  } else if (extra_.dataRootWritten.size() >= sizeof record_.dataRoot) {
    check.Refuse("设置[KovoConfig] KovoPath\"" + extra_.dataRootWritten + "\"长于" +
                 std::to_string(sizeof record_.dataRoot - 1) + "个字符：拒绝启动");
  } else if (const int32_t checked = MFile::CheckDirectory(root); checked < 0) {
    check.Refuse("设置[KovoConfig] KovoPath的目录" + root + "不能使用[" +
                 MErrorCode::GetText(checked) + "]：拒绝启动");
  } else {
    rootUsable = true;
  }
  problems_ = check.TakeProblems();

  if (rootUsable) {
    LoadHolidays();
    static const char* const kDirectories[] = {
        "%s/sysdata/realtime/zarni/", "%s/sysdata/history/zarni/day/",
        "%s/sysdata/history/zarni/min/", "%s/sysdata/history/zarni/1mn/"};
    for (const char* pattern : kDirectories) {
      MFile::CreateDirectoryTree(FormatText(pattern, root.c_str()));
    }
  }

  ExportSettings();
  for (const SettingsProblem& problem : problems_) {
    if (problem.refused) return kSettingsRefused;
  }
  return 1;
}

// No settings file where it was looked for. The unit cannot run on defaults
// (it needs a data root and a driver), so nothing is created — no empty
// settings file, no export, no data directories — and the start stops with
// the place it looked in.
int32_t MConfigIO::RefuseMissingSettings(const std::string& settingsPath) {
  MAutoLock hold(&lock_);
  exportPending_ = 0;
  const char* configured = std::getenv("ZARNI_INI");
  const bool named = configured != nullptr && configured[0] != '\0';
  problems_.clear();
  problems_.push_back(
      {true, "<MConfigIO>找不到设置文件" + settingsPath + "：拒绝启动 (no settings file at " +
                 settingsPath +
                 (named ? ", named by ZARNI_INI"
                        : "; without ZARNI_INI it is zarnidcd.ini beside the executable") +
                 ")"});
  return kSettingsMissing;
}

void MConfigIO::ExportSettings() {
  MAutoLock hold(&lock_);
  if (exportPending_ == 0) return;
  exportPending_ = 0;
  const ConfigRecord& r = record_;
  MIniFile ini;
  ini.Open(ExportPath());
  ini.SetString("DriverConfig", "DriverPath", FieldText(r.driverPath, sizeof r.driverPath));
  ini.SetString("DriverConfig", "2ndDriverPath",
                FieldText(r.secondDriverPath, sizeof r.secondDriverPath));
  ini.SetInt("MarketConfig", "OpenTime", r.openTime);
  ini.SetInt("MarketConfig", "CloseTime", r.closeTime);
  ini.SetString("KovoConfig", "KovoPath", FieldText(r.dataRoot, sizeof r.dataRoot));
  ini.SetBool("BroadCastConfig", "SendIpxFlag", r.sendIpx != 0);
  ini.SetBool("TLData", "UseTLData", r.useTLData != 0);
  ini.SetString("TLData", "TlDataIPAddr", FieldText(r.tlAddress, sizeof r.tlAddress));
  ini.SetInt("TLData", "TlDataPort", r.tlPort);
  ini.SetString("TLData", "TlDataFilePath", FieldText(r.tlFilePath, sizeof r.tlFilePath));
  ini.SetInt("servermanger", "port", r.managerPort);
  ini.Close();
}

void MConfigIO::GetConfigRecord(ConfigRecord* out) {
  if (out == nullptr) return;
  MAutoLock hold(&lock_);
  std::memcpy(out, &record_, sizeof record_);
}

std::string MConfigIO::GetDriverPath(int index) {
  MAutoLock hold(&lock_);
  return index == 1 ? extra_.secondDriverPath : extra_.driverPath;
}

int32_t MConfigIO::GetOpenCloseTime(int32_t* open, int32_t* close) {
  MAutoLock hold(&lock_);
  if (open != nullptr) *open = record_.openTime;
  if (close != nullptr) *close = record_.closeTime;
  return 1;
}

uint8_t MConfigIO::GetSendIpxFlag() {
  MAutoLock hold(&lock_);
  return record_.sendIpx;
}

void MConfigIO::GetTLSettings(uint8_t* use, char address[80], uint16_t* port, char path[256]) {
  MAutoLock hold(&lock_);
  if (use != nullptr) *use = record_.useTLData;
  if (address != nullptr) std::memcpy(address, record_.tlAddress, sizeof record_.tlAddress);
  if (port != nullptr) *port = record_.tlPort;
  if (path != nullptr) std::memcpy(path, record_.tlFilePath, sizeof record_.tlFilePath);
}

uint8_t MConfigIO::GetNoCheckLocalDate() {
  MAutoLock hold(&lock_);
  return record_.noCheckLocalDate;
}

uint8_t MConfigIO::GetBuySellNum(uint8_t category) const {
  if (category >= 12) return 1;
  return record_.buySellNum[category / 3];
}

uint8_t MConfigIO::GetSendInitPacket() {
  MAutoLock hold(&lock_);
  return record_.sendInitPacket;
}

uint8_t MConfigIO::GetCacheMavnow() {
  MAutoLock hold(&lock_);
  return record_.cacheMavnow;
}

std::string MConfigIO::GetInstallKey() {
  MAutoLock hold(&lock_);
  return extra_.installKey;
}

uint8_t MConfigIO::GetDriverMode() {
  MAutoLock hold(&lock_);
  return record_.driverMode;
}
