// MonitorSettings: section [Monitor] of zarnidcd.ini, the HTTP endpoint and
// the per-hop latency histograms. Read by MConfigIO::LoadSettings at start
// and again by a reload (ReadMonitorSettings), checked with the rules of
// setting_rules.h. A value out of its range gives way to the default, with a
// warning; an HttpAddress that is no IPv4 address keeps the endpoint off.
#pragma once

#include <cstdint>
#include <string>

class MIniFile;
class SettingsChecker;

struct MonitorSettings {
  int32_t httpPort = 0;                   // HttpPort: 0 keeps the endpoint off
  std::string httpAddress = "127.0.0.1";  // HttpAddress: the IPv4 address bound
  int32_t maxConnections = 16;            // MaxConnections: held at once
  int32_t quotesRefreshMs = 250;          // QuotesRefreshMs: oldest copy /quotes answers from
  bool hopLatency = true;                 // HopLatency: the per-hop histograms counted

  bool operator==(const MonitorSettings&) const = default;
};

// Reads [Monitor]; what is wrong goes to `check` (warnings only).
void ReadMonitorSettings(MIniFile& ini, SettingsChecker& check, MonitorSettings* out);
