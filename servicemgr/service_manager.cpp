// libServiceInterActiveDll.so: the service manager's entry points.
//
// One ServiceManager object lives from the library's load to its unload (or
// the process's exit). Loading installs the exit-request handlers for SIGTERM,
// SIGINT and SIGHUP (with ZARNI_LOG_FILE, SIGHUP instead asks for the log
// file to be reopened, which the next log line or exit-code poll does), ignores SIGPIPE (a service
// whose log reader, journal or console client goes away must go on: writes then fail with EPIPE
// instead of ending the process) and reads the log settings; the first RegisterService opens the
// control socket. Unloading closes the socket, removes its file and puts the previous signal
// dispositions back.
//
// Every entry point may be called from any thread at any time, also from a
// command handler that the console thread is running. Besides the twelve
// entry points every caller binds, IsLogEnabled tells a caller whether a line
// would be shown, so that it need not format the lines the filter drops.
//
// Under systemd (NOTIFY_SOCKET set) the manager also tells systemd how the
// process is doing, from the transcoder unit's status reports: READY, STATUS
// and WATCHDOG (see service_notices.h), and STOPPING once the exit is asked
// for or the library is unloaded.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "servicemgr/console_server.h"
#include "servicemgr/log_sink.h"
#include "servicemgr/program_path.h"
#include "servicemgr/service_notices.h"
#include "servicemgr/systemd_notify.h"
#include "servicemgr/unit_table.h"
#include "servicemgr/utf8_text.h"
#include "zarni/service_api.h"

#define ZARNI_EXPORT extern "C" __attribute__((visibility("default")))

namespace zarni::svc {
namespace {

// Set by the signal handler: the number of the signal that asked for the exit.
constinit std::atomic<int> g_exitSignal{0};
// True between the manager's construction and its destruction.
constinit std::atomic<bool> g_live{false};

extern "C" void OnExitSignal(int signal) { g_exitSignal.store(signal, std::memory_order_relaxed); }

// Set by SIGHUP when the lines go to a log file: reopen it (logrotate).
constinit std::atomic<bool> g_reopenAsked{false};

extern "C" void OnReopenSignal(int) { g_reopenAsked.store(true, std::memory_order_relaxed); }

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

class ServiceManager {
 public:
  ServiceManager()
      : sink_(LogSettings::FromEnvironment()),
        console_(units_, ConsoleServer::Callbacks{
                             [this](LogLevel level, const std::string& text) {
                               sink_.Write(level, 0, kOwnName, text);
                             },
                             [this] { stopRequested_ = true; },
                             [this](const std::vector<std::string>& args, std::string* answer) {
                               return Reload(args, answer);
                             }}),
        notices_(notify_.WatchdogEnabled()) {
    for (size_t i = 0; i < std::size(kExitSignals); ++i) {
      struct sigaction action {};
      action.sa_handler =
          kExitSignals[i] == SIGHUP && sink_.WritesFile() ? OnReopenSignal : OnExitSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      sigaction(kExitSignals[i], &action, &previous_[i]);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
    AnnounceNotify();
    g_live = true;
  }

  ~ServiceManager() {
    NotifyStopping();
    g_live = false;
    console_.Stop();
    for (size_t i = 0; i < std::size(kExitSignals); ++i) {
      sigaction(kExitSignals[i], &previous_[i], nullptr);
    }
    sigaction(SIGPIPE, &previousPipe_, nullptr);
  }

  int32_t RegisterService(const ServiceRegInfo* info) {
    if (info == nullptr) {
      sink_.Write(LogLevel::kWarning, 0, kOwnName, "RegisterService without a record refused");
      return -1;
    }
    std::string name = BoundedText(info->processName, sizeof info->processName);
    units_.SetProcess(info->processKind, name);
    sink_.Write(LogLevel::kInfo, 0, kOwnName,
                "registered process " + name + " (kind " + std::to_string(info->processKind) +
                    ", pid " + std::to_string(::getpid()) + ")");
    std::lock_guard<std::mutex> lock(consoleMutex_);
    if (!consoleStarted_) {
      consoleStarted_ = true;
      console_.Start(DefaultConsolePath());
    }
    return 1;
  }

  int32_t RegisterSrvUnit(const UnitRegInfo* info, void* result) {
    if (info == nullptr || result == nullptr) {
      sink_.Write(LogLevel::kWarning, 0, kOwnName,
                  "RegisterSrvUnit without a record or a result location refused");
      return -1;
    }
    std::memset(result, 0, 4);
    int32_t id = units_.Add(*info);
    std::string name = BoundedText(info->name, sizeof info->name);
    if (id < 0) {
      sink_.Write(LogLevel::kError, 0, kOwnName,
                  "registering unit " + name + " refused: " + std::to_string(kMaxUnits) +
                      " units are registered already");
      return id;
    }
    uint16_t shortId = static_cast<uint16_t>(id);
    std::memcpy(result, &shortId, sizeof shortId);
    char type[32];
    std::snprintf(type, sizeof type, "type 0x%04X, parent 0x%04X", info->unitType, info->parentTag);
    sink_.Write(LogLevel::kInfo, 0, kOwnName,
                "registered unit " + std::to_string(id) + " " + name + " (" + type +
                    ", executable " + BoundedText(info->executable, sizeof info->executable) +
                    (info->handler != nullptr ? ", takes commands)" : ")"));
    return id;
  }

  bool Enabled(LogLevel level, int32_t detail) const { return sink_.Enabled(level, detail); }

  int32_t Write(LogLevel level, uint16_t unit, int32_t detail, const char* text) {
    ReopenIfAsked();
    if (!sink_.Enabled(level, detail)) return 1;
    sink_.Write(level, detail, units_.NameOf(unit), text != nullptr ? text : "");
    return 1;
  }

  int32_t Print(int32_t console, const char* text, bool newline) {
    if (text == nullptr) return -1;
    std::string line = ToValidUtf8(text);  // answers show GBK names too
    if (newline) line += '\n';
    if (console_.Print(console, line)) return 1;
    std::lock_guard<std::mutex> lock(stdoutMutex_);
    WriteAll(1, line);
    return 1;
  }

  int32_t GetExitCode() {
    ReopenIfAsked();
    int signal = g_exitSignal.load(std::memory_order_relaxed);
    if (signal == 0 && !stopRequested_) return 0;
    if (!exitLogged_.exchange(true)) {
      sink_.Write(LogLevel::kInfo, 0, kOwnName,
                  signal != 0 ? std::string("exit requested by ") + SignalName(signal)
                              : std::string("exit requested by the console"));
      NotifyStopping();
    }
    return -1;
  }

  int32_t ReportServiceStatus(uint16_t unit, int32_t state) {
    return units_.SetState(unit, state) ? 1 : -1;
  }

  int32_t ReportStatusInfo(uint16_t unit, int32_t kind, const void* data, int32_t length) {
    if (!units_.SetInfo(unit, kind, data, length)) return -1;
    if (notify_.Active()) {
      const std::optional<uint16_t> type = units_.TypeOf(unit);
      std::lock_guard<std::mutex> lock(notifyMutex_);
      notify_.Send(notices_.OnStatusReport(type.value_or(0), data, length));
    }
    return 1;
  }

 private:
  static constexpr const char* kOwnName = "servicemgr";
  // The status report comes every 6 s; a watchdog shorter than two of them
  // restarts a healthy unit.
  static constexpr uint64_t kShortestWatchdogUsec = 12'000'000;

  void AnnounceNotify() {
    if (!notify_.Active()) return;
    if (!notify_.WatchdogEnabled()) {
      sink_.Write(LogLevel::kInfo, 0, kOwnName, "notifying systemd (no watchdog)");
      return;
    }
    const uint64_t usec = notify_.WatchdogUsec();
    char text[200];
    std::snprintf(text, sizeof text, "notifying systemd, watchdog %.1f s", usec / 1e6);
    sink_.Write(LogLevel::kInfo, 0, kOwnName, text);
    if (usec < kShortestWatchdogUsec) {
      std::snprintf(text, sizeof text,
                    "the watchdog time of %.1f s is shorter than two status reports (6 s apart):"
                    " systemd will restart a healthy unit; set WatchdogSec=30 or more",
                    usec / 1e6);
      sink_.Write(LogLevel::kWarning, 0, kOwnName, text);
    }
  }

  void ReopenIfAsked() {
    if (!g_reopenAsked.load(std::memory_order_relaxed)) return;
    if (!g_reopenAsked.exchange(false)) return;
    const std::string problem = sink_.Reopen();
    if (problem.empty()) {
      sink_.Write(LogLevel::kInfo, 0, kOwnName, "log file reopened (SIGHUP)", true);
    } else {
      sink_.Write(LogLevel::kWarning, 0, kOwnName, problem, true);
    }
  }

  // The console's "reload": the log file reopened, the filter set from the
  // ZARNI_LOG_LEVEL=… and ZARNI_LOG_DETAIL=… words (zarnictl sends its own
  // environment's, which under systemd is the unit file's as it is now).
  bool Reload(const std::vector<std::string>& args, std::string* answer) {
    std::string level, detail;
    for (const std::string& arg : args) {
      if (arg.rfind("ZARNI_LOG_LEVEL=", 0) == 0) {
        level = arg.substr(16);
      } else if (arg.rfind("ZARNI_LOG_DETAIL=", 0) == 0) {
        detail = arg.substr(17);
      } else {
        *answer = "reload takes ZARNI_LOG_LEVEL=LEVEL and ZARNI_LOG_DETAIL=N, not " + arg;
        return false;
      }
    }
    LogSettings filter;
    filter.minLevel = sink_.MinLevel();
    filter.maxDetail = sink_.MaxDetail();
    if (!filter.ApplyFilterTexts(level, detail)) {
      *answer =
          "reload: ZARNI_LOG_LEVEL must be VIEW, INFO, WARN, ERROR or REPORT and "
          "ZARNI_LOG_DETAIL a number";
      return false;
    }
    const bool changed =
        filter.minLevel != sink_.MinLevel() || filter.maxDetail != sink_.MaxDetail();
    sink_.SetFilter(filter.minLevel, filter.maxDetail);
    std::string text = std::string("log: level ") + LogLevelName(filter.minLevel) + ", detail " +
                       std::to_string(filter.maxDetail) + (changed ? " (changed)" : " (unchanged)");
    if (sink_.WritesFile()) {
      const std::string problem = sink_.Reopen();
      text += problem.empty() ? ", log file reopened" : "; " + problem;
    }
    sink_.Write(LogLevel::kInfo, 0, kOwnName, "reload: " + text, true);
    *answer = text + "\n";
    return true;
  }

  void NotifyStopping() {
    if (!notify_.Active()) return;
    std::lock_guard<std::mutex> lock(notifyMutex_);
    notify_.Send(notices_.OnStopping());
  }

  LogSink sink_;
  UnitTable units_;
  ConsoleServer console_;
  const SystemdNotify notify_;
  std::mutex notifyMutex_;  // guards notices_
  ServiceNotices notices_;
  std::mutex consoleMutex_;  // guards consoleStarted_
  bool consoleStarted_ = false;
  std::mutex stdoutMutex_;  // one Print to standard output at a time
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> exitLogged_{false};
  struct sigaction previous_[std::size(kExitSignals)]{};
  struct sigaction previousPipe_ {};
};

ServiceManager g_manager;

// After the manager is gone (the process is exiting) lines still reach
// standard error, unfiltered.
int32_t LateWrite(LogLevel level, const char* text) {
  WriteAll(2, FormatLogLines(LocalStamp(), level, "zarnidcd", text != nullptr ? text : "", false));
  return 1;
}

int32_t WriteAt(LogLevel level, uint16_t unit, int32_t detail, const char* text) {
  if (!g_live) return LateWrite(level, text);
  return g_manager.Write(level, unit, detail, text);
}

}  // namespace
}  // namespace zarni::svc

using zarni::svc::g_live;
using zarni::svc::g_manager;
using zarni::svc::LogLevel;
using zarni::svc::WriteAt;

ZARNI_EXPORT int32_t RegisterService(const ServiceRegInfo* info) {
  return g_live ? g_manager.RegisterService(info) : -1;
}

ZARNI_EXPORT int32_t RegisterSrvUnit(const UnitRegInfo* info, void* result) {
  return g_live ? g_manager.RegisterSrvUnit(info, result) : -1;
}

ZARNI_EXPORT int32_t WriteView(uint16_t unit, int32_t detail, const char* text) {
  return WriteAt(LogLevel::kView, unit, detail, text);
}

ZARNI_EXPORT int32_t WriteInfo(uint16_t unit, int32_t detail, const char* text) {
  return WriteAt(LogLevel::kInfo, unit, detail, text);
}

ZARNI_EXPORT int32_t WriteWarning(uint16_t unit, int32_t detail, const char* text) {
  return WriteAt(LogLevel::kWarning, unit, detail, text);
}

ZARNI_EXPORT int32_t WriteError(uint16_t unit, int32_t detail, const char* text) {
  return WriteAt(LogLevel::kError, unit, detail, text);
}

ZARNI_EXPORT int32_t WriteReport(uint16_t unit, int32_t detail, const char* text) {
  return WriteAt(LogLevel::kReport, unit, detail, text);
}

// The filter in force, so that a caller formats no line that would be dropped.
// Once the manager is gone every line is written (unfiltered, see LateWrite).
ZARNI_EXPORT int32_t IsLogEnabled(int32_t level, int32_t detail) {
  if (level < static_cast<int32_t>(LogLevel::kView) ||
      level > static_cast<int32_t>(LogLevel::kReport)) {
    return 0;
  }
  if (!g_live) return 1;
  return g_manager.Enabled(static_cast<LogLevel>(level), detail) ? 1 : 0;
}

ZARNI_EXPORT int32_t Print(int32_t console, const char* text) {
  return g_live ? g_manager.Print(console, text, false) : -1;
}

ZARNI_EXPORT int32_t PrintLn(int32_t console, const char* text) {
  return g_live ? g_manager.Print(console, text, true) : -1;
}

ZARNI_EXPORT int32_t GetExitCode(void) {
  if (!g_live) return -1;
  return g_manager.GetExitCode();
}

ZARNI_EXPORT int32_t ReportServiceStatus(uint16_t unit, int32_t state) {
  return g_live ? g_manager.ReportServiceStatus(unit, state) : -1;
}

ZARNI_EXPORT int32_t ReportStatusInfo(uint16_t unit, int32_t kind, const void* data,
                                      int32_t length) {
  return g_live ? g_manager.ReportStatusInfo(unit, kind, data, length) : -1;
}

// The entry points have exactly the types the unit binds them as.
static_assert(std::is_same_v<decltype(&RegisterService), RegisterServiceFn>);
static_assert(std::is_same_v<decltype(&RegisterSrvUnit), RegisterSrvUnitFn>);
static_assert(std::is_same_v<decltype(&WriteInfo), WriteLineFn>);
static_assert(std::is_same_v<decltype(&Print), PrintFn>);
static_assert(std::is_same_v<decltype(&GetExitCode), GetExitCodeFn>);
static_assert(std::is_same_v<decltype(&ReportServiceStatus), ReportServiceStatusFn>);
static_assert(std::is_same_v<decltype(&ReportStatusInfo), ReportStatusInfoFn>);
static_assert(std::is_same_v<decltype(&IsLogEnabled), IsLogEnabledFn>);
