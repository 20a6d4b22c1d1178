// A recording stand-in for libServiceInterActiveDll.so, for tests that must
// see what crossed the service-manager interface.
//
// Every call becomes one text line, appended to the file named by
// ZARNI_DOUBLE_LOG and written to standard error as well:
//   RegisterService kind=2 name=<process name> result=1
//   RegisterSrvUnit name=<name> type=267 parent=65535 handler=1 executable=<file>
//                   result=1 description=<text>
//   WriteInfo unit=1 detail=0 text=<text>        (also WriteView … WriteReport)
//   Print console=7 text=<text>                  (also PrintLn)
//   GetExitCode result=0                         (the first call, and the first negative one)
//   ReportServiceStatus unit=1 state=1
//   ReportStatusInfo unit=1 kind=0 length=614 hex=<the bytes, at most 8192>
//   Command words=<line> result=1                (a command from the command file)
// Texts are written with CR as \r and LF as \n, so that each call stays one line.
//
// Environment:
//   ZARNI_DOUBLE_REFUSE=service,unit,driver  RegisterService returns -5 (service);
//       RegisterSrvUnit of the first unit -6 (unit), of every later unit -7 (driver)
//   ZARNI_DOUBLE_EXIT_FILE=PATH  GetExitCode is negative while PATH exists
//   ZARNI_DOUBLE_COMMAND_FILE=PATH  polled every 50 ms; when it appears (write it
//       elsewhere and rename it into place), its first line of words goes to the
//       first unit's handler with console 7; what is printed to console 7 meanwhile
//       is appended to PATH.out, then a line "RESULT <n>", and PATH is deleted.
// GetExitCode also turns negative after SIGTERM, SIGINT or SIGHUP.
//
// The double exports the twelve required entry points only, not the optional
// IsLogEnabled: a unit bound to it formats and hands over every line, so that
// every line (any level, any detail) is recorded.
//
// Every entry point may be called from any thread.
#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarni/service_api.h"

#define ZARNI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kCommandConsole = 7;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

constinit std::atomic<int> g_signal{0};
extern "C" void OnSignal(int signal) { g_signal.store(signal); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Escaped(const char* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') {
      out += "\\r";
    } else if (*p == '\n') {
      out += "\\n";
    } else {
      out += *p;
    }
  }
  return out;
}

std::string Bounded(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

void AppendFile(const std::string& path, const std::string& data) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

class Double {
 public:
  Double()
      : logPath_(Env("ZARNI_DOUBLE_LOG")),
        refuse_(Env("ZARNI_DOUBLE_REFUSE").append(",").insert(0, ",")),
        exitFile_(Env("ZARNI_DOUBLE_EXIT_FILE")),
        commandFile_(Env("ZARNI_DOUBLE_COMMAND_FILE")) {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      sigaction(kSignals[i], &action, &previous_[i]);
    }
    if (!commandFile_.empty()) poller_ = std::thread([this] { Poll(); });
  }

  ~Double() {
    stop_ = true;
    if (poller_.joinable()) poller_.join();
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }

  void Record(const std::string& line) {
    std::string text = line + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    AppendFile(logPath_, text);
    ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
  }

  bool Refuses(const char* what) const {
    return refuse_.find(std::string(",") + what + ",") != std::string::npos;
  }

  int32_t RegisterService(const ServiceRegInfo* info) {
    int32_t result = Refuses("service") ? -5 : 1;
    if (info == nullptr) {
      Record("RegisterService record=null result=-1");
      return -1;
    }
    Record("RegisterService kind=" + std::to_string(info->processKind) +
           " name=" + Bounded(info->processName, sizeof info->processName) +
           " result=" + std::to_string(result));
    return result;
  }

  int32_t RegisterSrvUnit(const UnitRegInfo* info, void* result) {
    if (info == nullptr || result == nullptr) {
      Record("RegisterSrvUnit record=null result=-1");
      return -1;
    }
    std::memset(result, 0, 4);
    int32_t answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bool first = unitCalls_++ == 0;
      if (first && Refuses("unit")) {
        answer = -6;
      } else if (!first && Refuses("driver")) {
        answer = -7;
      } else {
        units_.push_back(info->handler);
        answer = static_cast<int32_t>(units_.size());
        uint16_t id = static_cast<uint16_t>(answer);
        std::memcpy(result, &id, sizeof id);
      }
    }
    Record("RegisterSrvUnit name=" + Bounded(info->name, sizeof info->name) + " type=" +
           std::to_string(info->unitType) + " parent=" + std::to_string(info->parentTag) +
           " handler=" + (info->handler != nullptr ? "1" : "0") +
           " executable=" + Bounded(info->executable, sizeof info->executable) +
           " result=" + std::to_string(answer) +
           " description=" + Bounded(info->description, sizeof info->description));
    return answer;
  }

  int32_t Write(const char* level, uint16_t unit, int32_t detail, const char* text) {
    Record(std::string(level) + " unit=" + std::to_string(unit) +
           " detail=" + std::to_string(detail) + " text=" + Escaped(text));
    return 1;
  }

  int32_t Print(const char* name, int32_t console, const char* text, bool newline) {
    Record(std::string(name) + " console=" + std::to_string(console) + " text=" + Escaped(text));
    if (text == nullptr) return -1;
    std::string out = std::string(text) + (newline ? "\n" : "");
    if (console == kCommandConsole && inCommand_) {
      AppendFile(commandFile_ + ".out", out);
    } else {
      ssize_t ignored = ::write(1, out.data(), out.size());
      (void)ignored;
    }
    return 1;
  }

  int32_t GetExitCode() {
    bool exit =
        g_signal.load() != 0 || (!exitFile_.empty() && ::access(exitFile_.c_str(), F_OK) == 0);
    int32_t result = exit ? -1 : 0;
    bool first = !loggedFirst_.exchange(true);
    bool firstExit = exit && !loggedExit_.exchange(true);
    if (first || firstExit) Record("GetExitCode result=" + std::to_string(result));
    return result;
  }

  int32_t ReportStatusInfo(uint16_t unit, int32_t kind, const void* data, int32_t length) {
    std::string line = "ReportStatusInfo unit=" + std::to_string(unit) +
                       " kind=" + std::to_string(kind) + " length=" + std::to_string(length);
    if (data != nullptr && length > 0) {
      static const char kHex[] = "0123456789abcdef";
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      line += " hex=";
      for (int32_t i = 0; i < length && i < 8192; ++i) {
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 15];
      }
    }
    Record(line);
    return 1;
  }

 private:
  ICommandHandler* FirstHandler() {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.empty() ? nullptr : units_.front();
  }

  bool HasUnit() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !units_.empty();
  }

  void Poll() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::access(commandFile_.c_str(), F_OK) != 0 || !HasUnit()) continue;
      std::string line;
      {
        std::ifstream in(commandFile_);
        std::getline(in, line);
      }
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      std::vector<std::string> words;
      size_t at = 0;
      while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end;
      }
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      int32_t result = -1;
      ICommandHandler* handler = FirstHandler();
      if (handler != nullptr) {
        inCommand_ = true;
        try {
          result =
              handler->OnCommand(kCommandConsole, argv.data(), static_cast<int32_t>(words.size()));
        } catch (abi::__forced_unwind&) {
          throw;
        } catch (...) {
          result = -4;
        }
        inCommand_ = false;
      }
      AppendFile(commandFile_ + ".out", "RESULT " + std::to_string(result) + "\n");
      Record("Command words=" + line + " result=" + std::to_string(result));
      ::unlink(commandFile_.c_str());
    }
  }

  const std::string logPath_;
  const std::string refuse_;
  const std::string exitFile_;
  const std::string commandFile_;
  std::mutex mutex_;  // guards the log file, units_ and unitCalls_
  std::vector<ICommandHandler*> units_;
  int unitCalls_ = 0;
  std::atomic<bool> inCommand_{false};
  std::atomic<bool> loggedFirst_{false};
  std::atomic<bool> loggedExit_{false};
  std::atomic<bool> stop_{false};
  std::thread poller_;
  struct sigaction previous_[std::size(kSignals)]{};
};

Double g_double;

}  // namespace

ZARNI_EXPORT int32_t RegisterService(const ServiceRegInfo* info) {
  return g_double.RegisterService(info);
}
ZARNI_EXPORT int32_t RegisterSrvUnit(const UnitRegInfo* info, void* result) {
  return g_double.RegisterSrvUnit(info, result);
}
ZARNI_EXPORT int32_t WriteView(uint16_t unit, int32_t detail, const char* text) {
  return g_double.Write("WriteView", unit, detail, text);
}
ZARNI_EXPORT int32_t WriteInfo(uint16_t unit, int32_t detail, const char* text) {
  return g_double.Write("WriteInfo", unit, detail, text);
}
ZARNI_EXPORT int32_t WriteWarning(uint16_t unit, int32_t detail, const char* text) {
  return g_double.Write("WriteWarning", unit, detail, text);
}
ZARNI_EXPORT int32_t WriteError(uint16_t unit, int32_t detail, const char* text) {
  return g_double.Write("WriteError", unit, detail, text);
}
ZARNI_EXPORT int32_t WriteReport(uint16_t unit, int32_t detail, const char* text) {
  return g_double.Write("WriteReport", unit, detail, text);
}
ZARNI_EXPORT int32_t Print(int32_t console, const char* text) {
  return g_double.Print("Print", console, text, false);
}
ZARNI_EXPORT int32_t PrintLn(int32_t console, const char* text) {
  return g_double.Print("PrintLn", console, text, true);
}
ZARNI_EXPORT int32_t GetExitCode(void) { return g_double.GetExitCode(); }
ZARNI_EXPORT int32_t ReportServiceStatus(uint16_t unit, int32_t state) {
  g_double.Record("ReportServiceStatus unit=" + std::to_string(unit) +
                  " state=" + std::to_string(state));
  return 1;
}
ZARNI_EXPORT int32_t ReportStatusInfo(uint16_t unit, int32_t kind, const void* data,
                                      int32_t length) {
  return g_double.ReportStatusInfo(unit, kind, data, length);
}
