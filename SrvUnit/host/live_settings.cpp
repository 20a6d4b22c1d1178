/*
 * Rereads the [Monitor] and [NatsConfig] sections, compares them with a private copy of the
 * settings in force, and applies the ones that differ. ApplyLiveSettings drives it under one
 * mutex: both sections are read and checked first, then each goes its own way to Keep (has
 * problems), to ApplyMonitor or ApplyNats (differs), or is passed over. The copy behind InForce()
 * is updated only after a section has been applied, so after a refusal the next reload still
 * compares with what is running.
 */
#include "SrvUnit/host/live_settings.h"

#include <mutex>
#include <vector>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/config/monitor_settings.h"
#include "SrvUnit/config/nats_settings.h"
#include "SrvUnit/config/setting_rules.h"
#include "SrvUnit/monitor/monitor_io.h"
#include "SrvUnit/monitor/status_history.h"
#include "SrvUnit/publish/nats_publisher.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/log.h"
#include "foundation/ini_file.h"
#include "foundation/text.h"

namespace {

// The settings in force: those of the start until a reload applies others.
struct LiveSettings {
  // These initializers run once, at the first InForce() call, so ConfigIO() must have loaded the
  // start's settings by then. Reloads afterwards change this copy and not ConfigIO().
  MonitorSettings monitor = ConfigIO().GetMonitorSettings();
  NatsSettings nats = ConfigIO().GetNatsSettings();
};

// Guards the copy behind InForce() and keeps two reloads from interleaving their stops and starts.
std::mutex g_reload;

LiveSettings& InForce() {
  static LiveSettings live;
  return live;
}

// Adds an entry only for a value that differs: HttpPort going from 8080 to 9090 adds "HttpPort
// 8080→9090", equal values add nothing.
void Note(std::vector<std::string>* out, const char* key, const std::string& was,
          const std::string& now) {
  if (was != now) out->push_back(std::string(key) + " " + was + "→" + now);
}

void Note(std::vector<std::string>* out, const char* key, int64_t was, int64_t now) {
  Note(out, key, std::to_string(was), std::to_string(now));
}

// The quotes keep an empty value visible, as in TokenFile ""→"a".
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The result is text for answers and logs; whether to apply at all is decided by the settings' own
// ==. A field that == compares but this list leaves out would be applied without being named.
std::string MonitorChanges(const MonitorSettings& was, const MonitorSettings& now) {
  std::vector<std::string> parts;
  Note(&parts, "HttpPort", was.httpPort, now.httpPort);
  Note(&parts, "HttpAddress", was.httpAddress, now.httpAddress);
  Note(&parts, "MaxConnections", was.maxConnections, now.maxConnections);
  Note(&parts, "QuotesRefreshMs", was.quotesRefreshMs, now.quotesRefreshMs);
  Note(&parts, "HopLatency", was.hopLatency ? 1 : 0, now.hopLatency ? 1 : 0);
  return Joined(parts);
}

// Only the names of the secret files are shown, never what they hold; an Url
// never carries a user or password (setting_rules.h).
std::string NatsChanges(const NatsSettings& was, const NatsSettings& now) {
  std::vector<std::string> parts;
  Note(&parts, "Url", Quoted(was.urls), Quoted(now.urls));
  Note(&parts, "Subject", was.subject, now.subject);
  Note(&parts, "UnitName", was.unitName, now.unitName);
  Note(&parts, "Stream", was.stream, now.stream);
  Note(&parts, "TokenFile", Quoted(was.tokenFile), Quoted(now.tokenFile));
  Note(&parts, "CredentialsFile", Quoted(was.credentialsFile), Quoted(now.credentialsFile));
  Note(&parts, "Replicas", was.replicas, now.replicas);
  Note(&parts, "MaxAgeHours", was.maxAgeHours, now.maxAgeHours);
  Note(&parts, "BufferRecords", was.bufferRecords, now.bufferRecords);
  Note(&parts, "TimeHeaders", was.timeHeaders, now.timeHeaders);
  return Joined(parts);
}

void Answer(int32_t console, const std::string& line) {
  FormatPrintLn(console, "%s", line.c_str());
}

// A section that cannot be used as written: each problem, and that the old
// settings stay.
void Keep(int32_t console, const char* section, const std::vector<SettingsProblem>& problems) {
  for (const SettingsProblem& problem : problems) {
    LogWarning(0, "<MCommandIO>重新读取设置文件：%s", problem.text.c_str());
    Answer(console, problem.text);
  }
  LogWarning(0, "<MCommandIO>设置[%s]有误：保留原设置运行", section);
  FormatPrintLn(console, "设置[%s]有误：保留原设置运行", section);
}

// On a refusal it returns before the latency switch, the history or the copy in force is touched,
// so the old settings stay whole.
void ApplyMonitor(int32_t console, const MonitorSettings& next) {
  LiveSettings& live = InForce();
  const std::string changes = MonitorChanges(live.monitor, next);
  MMonitorIO& monitor = TheMonitorIO();
  // Must be read before Apply, which can open or close the port.
  const bool wasServing = monitor.Port() > 0;
  const int32_t applied = monitor.Apply(next, changes);
  if (applied == MMonitorIO::kApplyRefused) {
    FormatPrintLn(console, "设置[Monitor]无法生效(%s)：保留原设置运行", changes.c_str());
    return;
  }
  if (next.hopLatency != live.monitor.hopLatency) {
    SetHopLatencyEnabled(next.hopLatency);
    // The endpoint's own line names every change; alone, this one says it.
    if (applied == MMonitorIO::kApplyUnchanged) {
      LogInfo(0, "<MMonitorIO>按新设置%s每段延迟的计数(%s)", next.hopLatency ? "开始" : "停止",
              changes.c_str());
    }
  }
  // The status page's history is sampled only while the page can be read.
  if (monitor.Port() > 0) {
    // Started only on the change from not serving to serving; a history already sampling is left
    // to run on.
    if (!wasServing) TheStatusHistory().Start();
  } else {
    TheStatusHistory().Stop();
  }
  // Comes last because the comparisons above need the old values.
  live.monitor = next;
  FormatPrintLn(console, "设置[Monitor]已生效(%s)", changes.c_str());
}

// Three outcomes: publishing is switched off, started, or restarted with new settings. The
// broadcast's tap has to follow the publisher, set while it runs and cleared when it does not.
void ApplyNats(int32_t console, const NatsSettings& next) {
  LiveSettings& live = InForce();
  const std::string changes = NatsChanges(live.nats, next);
  NatsPublisher& publisher = ThePublisher();
  std::string problem;
  // Checked before the running publisher is touched, so an unreadable secret file costs no
  // restart.
  if (next.Enabled() && !NatsPublisher::SecretReadable(next, &problem)) {
    LogError(0, "<NatsPublisher>%s：保留原设置运行", problem.c_str());
    FormatPrintLn(console, "设置[NatsConfig]无法生效(%s)：保留原设置运行", problem.c_str());
    return;
  }
  if (!next.Enabled()) {
    // The tap goes first, so the broadcast has stopped handing records over before the publisher
    // stops.
    TheBroadCast().SetTap(nullptr);
    publisher.Stop();
    LogInfo(0, "<NatsPublisher>按新设置停止NATS发布(%s)", changes.c_str());
  } else {
    const bool wasRunning = publisher.Running();
    // While the thread restarts the broadcast's records wait in the buffer.
    if (publisher.Start(next) < 0) {
      // The secret file went away since it was read just now.
      if (wasRunning) publisher.Start(live.nats);
      // Reached after the attempt to go back to the old settings. If that worked the tap stays in
      // place; if nothing runs it is removed.
      if (!publisher.Running()) TheBroadCast().SetTap(nullptr);
      FormatPrintLn(console, "设置[NatsConfig]无法生效：保留原设置运行");
      return;
    }
    // On a restart the tap was never taken off, so it needs setting only when the publisher was
    // not running before.
    if (!wasRunning) TheBroadCast().SetTap(&publisher);
    LogInfo(0, "<NatsPublisher>按新设置%sNATS发布(%s)", wasRunning ? "重启" : "开始",
            changes.c_str());
  }
  live.nats = next;
  FormatPrintLn(console, "设置[NatsConfig]已生效(%s)", changes.c_str());
}

}  // namespace

// Matches the exact section spelling at the start of a "[Section] Key" name: "[Monitor] HttpPort"
// is true, "[Recovery] Port" is false.
bool IsLiveSettingsSection(const std::string& key) {
  return key.rfind("[Monitor] ", 0) == 0 || key.rfind("[NatsConfig] ", 0) == 0;
}

bool ApplyLiveSettings(int32_t console, const std::string& path) {
  std::lock_guard<std::mutex> hold(g_reload);
  LiveSettings& live = InForce();
  MIniFile ini;
  if (ini.Open(path) < 1) {
    LogWarning(0, "<MCommandIO>设置文件%s无法读取：[Monitor]和[NatsConfig]保留原设置运行",
               path.c_str());
    FormatPrintLn(console, "设置文件%s无法读取：[Monitor]和[NatsConfig]保留原设置运行",
                  path.c_str());
    // Counts as reported, since the console has already had an answer.
    return true;
  }
  MonitorSettings monitor;
  // Each section has its own checker, so a mistake in one does not hold back a good change in the
  // other.
  SettingsChecker monitorCheck(ini);
  ReadMonitorSettings(ini, monitorCheck, &monitor);
  const std::vector<SettingsProblem> monitorProblems = monitorCheck.TakeProblems();
  NatsSettings nats;
  SettingsChecker natsCheck(ini);
  ReadNatsSettings(ini, natsCheck, &nats);
  const std::vector<SettingsProblem> natsProblems = natsCheck.TakeProblems();
  ini.Close();

  bool reported = false;
  if (!monitorProblems.empty()) {
    Keep(console, "Monitor", monitorProblems);
    reported = true;
  } else if (!(monitor == live.monitor)) {
    ApplyMonitor(console, monitor);
    reported = true;
  }
  if (!natsProblems.empty()) {
    Keep(console, "NatsConfig", natsProblems);
    reported = true;
  } else if (!(nats == live.nats)) {
    ApplyNats(console, nats);
    reported = true;
  }
  // False means that both sections were read without problems and equal the settings in force, so
  // nothing was answered here.
  return reported;
}
