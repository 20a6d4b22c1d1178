// Reading section [Monitor].
#include "SrvUnit/config/monitor_settings.h"

#include "SrvUnit/config/setting_rules.h"
#include "foundation/ini_file.h"
#include "foundation/text.h"

namespace {

// Fills a MonitorSettings from its section, with each integer checked against the range declared
// here and the address checked last. Bad values end as warnings, so this section cannot refuse the
// start.
constexpr OnBadValue kUseDefault = OnBadValue::kUseDefault;
// The per-hop latency histograms: 0 turns them off.
constexpr IntSetting kHopLatency{"Monitor", "HopLatency", 1, 0, 1, kUseDefault};
// The monitor's HTTP endpoint: 0 keeps it off.
constexpr IntSetting kHttpPort{"Monitor", "HttpPort", 0, 0, 65535, kUseDefault};
constexpr char kDefaultHttpAddress[] = "127.0.0.1";
constexpr IntSetting kHttpMaxConnections{"Monitor", "MaxConnections", 16, 1, 1024, kUseDefault};
constexpr IntSetting kQuotesRefreshMs{"Monitor", "QuotesRefreshMs", 250, 0, 60000, kUseDefault};

}  // namespace

void ReadMonitorSettings(MIniFile& ini, SettingsChecker& check, MonitorSettings* out) {
  *out = MonitorSettings();
  out->hopLatency = check.Read(kHopLatency) != 0;
  out->httpPort = check.Read(kHttpPort);
  out->httpAddress = ini.GetString("Monitor", "HttpAddress", kDefaultHttpAddress);
  out->maxConnections = check.Read(kHttpMaxConnections);
  out->quotesRefreshMs = check.Read(kQuotesRefreshMs);
  if (!IsDottedIPv4(out->httpAddress)) {
    check.Warn("设置[Monitor] HttpAddress的值\"" + out->httpAddress +
               "\"不是IPv4地址(如127.0.0.1)：HTTP监控接口不启动");
    out->httpPort = 0;
    out->httpAddress = kDefaultHttpAddress;
  }
}
