// MConfigIO: the unit's single settings object.
//
// LoadSettings reads zarnidcd.ini from the program directory once at start-up
// into one packed ConfigRecord and the ExtraSettings beside it (by the table
// of settings_table.h, then the readers of [Monitor], [NatsConfig] and
// [Recovery]), loads the holiday table, creates the data directories and,
// when the settings file could not be read, exports the values in force to
// ../../config/servicesystem/ZarniDCD.ini (relative to the current directory).
// A missing settings file is not created: LoadSettings returns
// kSettingsMissing, having created and exported nothing.
// Integer values are checked against their ranges (setting_rules.h); what is
// wrong is kept as SettingsProblems for the start-up to log, and a value
// that cannot be used makes LoadSettings return kSettingsRefused. So do a
// settings file that exists but cannot be read, an empty DriverPath (or
// 2ndDriverPath in two-driver mode) and a data root that is empty, longer than
// its field or not an existing directory; the data directories are created
// only below a root that exists. It logs
// nothing itself: it runs before the unit has registered, and this module does
// not reach the log facade. Afterwards the record is read-only; LoadHolidays may
// refill the holiday table. One critical section guards the record and the
// holiday table; no other lock is ever taken while it is held. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SrvUnit/config/monitor_settings.h"
#include "SrvUnit/config/nats_settings.h"
#include "SrvUnit/config/recovery_settings.h"
#include "SrvUnit/config/setting_rules.h"
#include "SrvUnit/config/settings_table.h"
#include "foundation/critical_section.h"
#include "zarni/config_record.h"

constexpr int32_t kSettingsRefused = -1;
// No settings file where LoadSettings looked (ZARNI_INI, else beside the
// executable): nothing is created, the start stops.
constexpr int32_t kSettingsMissing = -3;

class MConfigIO {
 public:
  MConfigIO();
  virtual ~MConfigIO() = default;
  MConfigIO(const MConfigIO&) = delete;
  MConfigIO& operator=(const MConfigIO&) = delete;

  // 1, kSettingsRefused when a setting is unusable, or kSettingsMissing when
  // there is no settings file; either way every problem found is in
  // GetSettingsProblems, for the caller to log.
  int32_t LoadSettings();
  const std::vector<SettingsProblem>& GetSettingsProblems() const { return problems_; }
  void ExportSettings();
  // Path of the settings file: program directory + "zarnidcd.ini".
  static std::string SettingsPath();
  static const char* ExportPath() { return "../../config/servicesystem/ZarniDCD.ini"; }

  void GetConfigRecord(ConfigRecord* out);
  // The whole path as written, however long: 1 the second driver, anything
  // else the main one. (The ConfigRecord holds a copy cut to 79 characters,
  // for the status report; nothing is ever loaded from it.)
  std::string GetDriverPath(int index);
  int32_t GetOpenCloseTime(int32_t* open, int32_t* close);
  uint8_t GetSendIpxFlag();
  void GetTLSettings(uint8_t* use, char address[80], uint16_t* port, char path[256]);
  uint8_t GetNoCheckLocalDate();
  uint8_t GetBuySellNum(uint8_t category) const;
  uint8_t GetSendInitPacket();
  uint8_t GetCacheMavnow();
  uint8_t GetDriverMode();
  // [BroadCastConfig] InstallKey as written, "" when absent. Kept out
  // of ConfigRecord: it is never exported, logged or put into the status report.
  std::string GetInstallKey();
  // Settings kept out of ConfigRecord (its layout is fixed). Read once at
  // start-up and read-only afterwards, so they take no lock.
  // [MarketConfig] SyncIntervalMs: the longest time a written data file waits
  // for its flush to disk; 0 flushes after every record.
  // (The start-up hands it to the file flusher.)
  int32_t GetSyncIntervalMs() const { return extra_.syncIntervalMs; }
  // [TLData] TlFetchTimeout: seconds the start-of-day TL file fetch may take.
  int32_t GetTLFetchTimeout() const { return extra_.tlFetchTimeout; }
  // [BroadCastConfig] RecordsPerDatagram: 1-4 records of one frame per datagram.
  int32_t GetRecordsPerDatagram() const { return extra_.recordsPerDatagram; }
  // [DriverConfig] ConsumerWait: "poll" keeps the consumer thread from
  // parking while the market is in its quote state ("sleep", the default, as
  // in every other state); [DriverConfig] ConsumerCpu: the CPU it is pinned
  // to, -1 (the default) none.
  bool GetConsumerPolls() const { return extra_.consumerPolls; }
  int32_t GetConsumerCpu() const { return extra_.consumerCpu; }
  // [Monitor] HopLatency: 1 (the default) counts the per-hop latency
  // histograms, 0 turns them off.
  bool GetHopLatency() const { return monitor_.hopLatency; }
  // [Monitor] HttpPort: the port of the monitor's HTTP endpoint; 0 (the
  // default) keeps it off. [Monitor] HttpAddress: the IPv4 address it binds,
  // 127.0.0.1 unless set (a value that is no IPv4 address keeps it off).
  int32_t GetHttpPort() const { return monitor_.httpPort; }
  const std::string& GetHttpAddress() const { return monitor_.httpAddress; }
  // [Monitor] MaxConnections: connections the endpoint holds at once (16).
  // [Monitor] QuotesRefreshMs: the oldest copy of the quote table /quotes
  // answers from (250 ms); the table is copied at most that often.
  int32_t GetHttpMaxConnections() const { return monitor_.maxConnections; }
  int32_t GetQuotesRefreshMs() const { return monitor_.quotesRefreshMs; }
  // [Monitor] as read at start (monitor_settings.h). A reload applies a new
  // [Monitor] and [NatsConfig] to the endpoint and the publisher, never here.
  const MonitorSettings& GetMonitorSettings() const { return monitor_; }
  // [NatsConfig]: the NATS JetStream publisher (nats_settings.h).
  const NatsSettings& GetNatsSettings() const { return nats_; }
  // [Recovery]: the recovery service (recovery_settings.h).
  const RecoverySettings& GetRecoverySettings() const { return recovery_; }
  int32_t GetKeep1MinDays() const { return record_.keep1MinDays; }
  int32_t GetKeep5MinDays() const { return record_.keep5MinDays; }
  int32_t GetMaxBackupFileDays() const { return record_.maxBackupFileDays; }
  void SetTestMode(uint8_t on) { testMode_ = on; }
  uint8_t GetTestMode() const { return testMode_; }

  // Trading calendar.
  void LoadHolidays();
  bool IsHoliday(int32_t yyyymmdd);
  int32_t GetHolidayCount();
  std::string GetHolidayPath();

  // Data file paths under the data root, each at most 255 characters.
  std::string GetRootPath();
  std::string GetRealtimeDir();
  std::string GetMavinfoPath();
  std::string GetNametblPath();
  std::string GetMavnowPath();
  std::string GetMavnowexPath();
  std::string GetMavhisnPath();
  std::string GetMavhisn2Path();
  std::string GetMavtranPath();
  std::string GetMavtlPath();
  std::string GetDailyDataPath();
  std::string GetDayLinePath(const char* code);
  std::string GetOneMinutePath(const char* code);
  std::string GetNMinutePath(const char* code);
  std::string GetCdpPath();
  std::string GetInfoFilePath();
  std::string GetInfoTmpPath();
  // The data root as set (no trailing '/').
  std::string GetDataRoot();
  // The history files of one code under a given data root, as the three above.
  static std::string DayLinePathIn(const std::string& dataRoot, const char* code);
  static std::string OneMinutePathIn(const std::string& dataRoot, const char* code);
  static std::string NMinutePathIn(const std::string& dataRoot, const char* code);

  static constexpr int kMaxHolidays = 100;

 private:
  int32_t RefuseMissingSettings(const std::string& settingsPath);
  std::string RootPattern(const char* suffix);
  static std::string CodePattern(const std::string& root, const char* pattern, const char* code);

  MCriticalSection lock_;
  ConfigRecord record_;
  uint8_t exportPending_ = 0;
  uint8_t testMode_ = 0;
  ExtraSettings extra_;  // what the record has no field for, or holds cut
  MonitorSettings monitor_;
  NatsSettings nats_;
  RecoverySettings recovery_;
  std::vector<SettingsProblem> problems_;  // of the last LoadSettings
  int32_t holidays_[kMaxHolidays] = {};
  int32_t holidayCount_ = 0;
};

// The process-wide settings object.
MConfigIO& ConfigIO();
