// Loading and exporting the settings file.
#include "SrvUnit/config/config_io.h"

#include <cstring>

#include "foundation/file.h"
#include "foundation/ini_file.h"
#include "foundation/system_info.h"
#include "foundation/text.h"

namespace {

// The [BuySellNum] keys in UTF-8 and in the GBK spelling of older installations.
struct BuySellKey {
  const char* utf8;
  const char* gbk;
  int32_t defaultValue;
};
constexpr BuySellKey kBuySellKeys[4] = {
    {"股指", "\xB9\xC9\xD6\xB8", 5},
    {"上海", "\xC9\xCF\xBA\xA3", 1},
    {"大连", "\xB4\xF3\xC1\xAC", 1},
    {"郑州", "\xD6\xA3\xD6\xDD", 1},
};

constexpr char kMissing[] = "\x01missing\x01";

int32_t GetIntEitherSpelling(MIniFile& ini, const char* section, const BuySellKey& key) {
  std::string value = ini.GetString(section, key.utf8, kMissing);
  if (value == kMissing) value = ini.GetString(section, key.gbk, kMissing);
  if (value == kMissing) return key.defaultValue;
  return ReadDecimal(value.c_str());
}

void ReadString(MIniFile& ini, const char* section, const char* key, const char* defaultValue,
                char* field, std::size_t width) {
  std::string value = ini.GetString(section, key, defaultValue);
  CopyTerminated(field, width, value.c_str());
}

}  // namespace

MConfigIO& ConfigIO() {
  static MConfigIO instance;
  return instance;
}

MConfigIO::MConfigIO() { std::memset(&record_, 0, sizeof record_); }

std::string MConfigIO::SettingsPath() { return MSystemInfo::ProgramDirectory() + "zarnidcd.ini"; }

int32_t MConfigIO::LoadSettings() {
  MIniFile ini;
  if (ini.Open(SettingsPath()) < 1) exportPending_ = 1;
  {
    MAutoLock hold(&lock_);
    ConfigRecord& r = record_;
    r.driverMode = static_cast<uint8_t>(ini.GetInt("DriverConfig", "DriverMode", 0));
    ReadString(ini, "DriverConfig", "DriverPath", "", r.driverPath, sizeof r.driverPath);
    ReadString(ini, "DriverConfig", "2ndDriverPath", "", r.secondDriverPath,
               sizeof r.secondDriverPath);
    r.openTime = ini.GetInt("MarketConfig", "OpenTime", 90000);
    r.closeTime = ini.GetInt("MarketConfig", "CloseTime", 160000);
    r.noCheckLocalDate = ini.GetBool("MarketConfig", "NoCheckLocalDate", false) ? 1 : 0;
    r.managerPort = static_cast<uint16_t>(ini.GetInt("servermanger", "port", 6001));
    ReadString(ini, "KovoConfig", "KovoPath", "", r.dataRoot, sizeof r.dataRoot);
    std::size_t rootLength = std::strlen(r.dataRoot);
    if (rootLength > 0 && r.dataRoot[rootLength - 1] == '\\') r.dataRoot[rootLength - 1] = '\0';
    r.sendIpx = ini.GetBool("BroadCastConfig", "SendIpxFlag", false) ? 1 : 0;
    r.useTLData = ini.GetBool("TLData", "UseTLData", false) ? 1 : 0;
    ReadString(ini, "TLData", "TlDataIPAddr", "127.0.0.1", r.tlAddress, sizeof r.tlAddress);
    r.tlPort = static_cast<uint16_t>(ini.GetInt("TLData", "TlDataPort", 8000));
    ReadString(ini, "TLData", "TlDataFilePath", "", r.tlFilePath, sizeof r.tlFilePath);
    r.keep1MinDays = ini.GetInt("MarketConfig", "keep1mindays", 0);
    r.keep5MinDays = ini.GetInt("MarketConfig", "keep5mindays", 0);
    r.maxBackupFileDays = ini.GetInt("MarketConfig", "maxbackupfiledays", 10);
    for (int i = 0; i < 4; ++i) {
      r.buySellNum[i] =
          static_cast<uint8_t>(GetIntEitherSpelling(ini, "BuySellNum", kBuySellKeys[i]));
    }
    r.sendInitPacket = ini.GetInt("BroadCastConfig", "sendinitpkg", 1) != 0 ? 1 : 0;
    r.cacheMavnow = ini.GetInt("MarketConfig", "CacheMavnow", 0) != 0 ? 1 : 0;
    installKey_ = ini.GetString("BroadCastConfig", "InstallKey", "");
    syncIntervalMs_ = ini.GetInt("MarketConfig", "SyncIntervalMs", 100);
    tlFetchTimeout_ = ini.GetInt("TLData", "TlFetchTimeout", 30);
    recordsPerDatagram_ = ini.GetInt("BroadCastConfig", "RecordsPerDatagram", 1);
  }
  ini.Close();

  LoadHolidays();

  std::string root = FieldText(record_.dataRoot, sizeof record_.dataRoot);
  static const char* const kDirectories[] = {
      "%s/sysdata/realtime/zarni/", "%s/sysdata/history/zarni/day/",
      "%s/sysdata/history/zarni/min/", "%s/sysdata/history/zarni/1mn/"};
  for (const char* pattern : kDirectories) {
    MFile::CreateDirectoryTree(FormatText(pattern, root.c_str()));
  }

  ExportSettings();
  return 1;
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
  if (index == 1) return FieldText(record_.secondDriverPath, sizeof record_.secondDriverPath);
  return FieldText(record_.driverPath, sizeof record_.driverPath);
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
  return installKey_;
}

uint8_t MConfigIO::GetDriverMode() {
  MAutoLock hold(&lock_);
  return record_.driverMode;
}
