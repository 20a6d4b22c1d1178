// The settings table: every plain setting of zarnidcd.ini that LoadSettings
// reads — its section, key and default, how its value reads and the field it
// fills — one row each, read in the table's order (which is the order of the
// problems reported). Integers are read with the rules of setting_rules.h,
// flags as booleans, texts as written, and a choice between two words warns
// and takes its default for any other. What the status report shows goes into
// the packed ConfigRecord; the rest into ExtraSettings beside it. The sections
// with rules of their own ([Monitor], [NatsConfig], [Recovery]) keep their
// own readers.
//
// Thread-safety: none; used by LoadSettings on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "zarni/config_record.h"

class MIniFile;
class SettingsChecker;

// The settings kept outside ConfigRecord (its layout is fixed).
struct ExtraSettings {
  std::string driverPath;          // [DriverConfig] DriverPath, whole
  std::string secondDriverPath;    // [DriverConfig] 2ndDriverPath, whole
  std::string dataRootWritten;     // [KovoConfig] KovoPath as written (the record holds it cut)
  std::string installKey;          // [BroadCastConfig] InstallKey
  int32_t syncIntervalMs = 100;    // [MarketConfig] SyncIntervalMs
  int32_t tlFetchTimeout = 30;     // [TLData] TlFetchTimeout, seconds
  int32_t recordsPerDatagram = 1;  // [BroadCastConfig] RecordsPerDatagram
  bool consumerPolls = false;      // [DriverConfig] ConsumerWait = poll
  int32_t consumerCpu = -1;        // [DriverConfig] ConsumerCpu, -1 none
};

// Fills every field of the table from `ini`; what is wrong goes to `check`.
void ReadSettingsTable(MIniFile& ini, SettingsChecker& check, ConfigRecord* record,
                       ExtraSettings* extra);
