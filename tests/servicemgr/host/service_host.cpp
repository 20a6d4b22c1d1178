// servicemgr_test_host: plays the unit for the service-manager tests. It loads the
// library given on its command line the way zarnidcd does (dlopen, dlsym),
// registers a process and four units and then, by mode:
//   serve    reports status, prints "ready", waits until GetExitCode < 0, prints
//            "exit code N", unloads the library and says whether the signal
//            handlers were put back
//   log      writes a fixed set of log lines, prints what the library's optional
//            IsLogEnabled says of each ("filter TEXT=0|1", or "filter absent")
//            and exits
//   threads  eight threads write two-line messages at once, then it exits
// usage: servicemgr_test_host LIBRARY MODE
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zarni/config_record.h"
#include "zarni/driver_api.h"
#include "zarni/service_api.h"

namespace {

// Plays a unit against a service-manager library and prints the outcome to standard output, where
// a test can compare it. main fills the one global table `api` by symbol name, and the handlers
// and modes reach the library only through that table. Each mode registers the process and its
// units through Register, makes its own calls and returns an exit code. The two handlers are
// global objects whose addresses go to the library at registration, so they are still alive when
// main unloads it.
struct Api {
  RegisterServiceFn registerService;
  RegisterSrvUnitFn registerSrvUnit;
  WriteLineFn writeView, writeInfo, writeWarning, writeError, writeReport;
  PrintFn print, printLn;
  GetExitCodeFn getExitCode;
  ReportServiceStatusFn reportServiceStatus;
  ReportStatusInfoFn reportStatusInfo;
  // Null when the library does not export it; LogLines tests for that before calling.
  IsLogEnabledFn isLogEnabled;  // optional
} api;

// T is deduced from the table field, so the symbol is cast to exactly that field's function type.
// A missing symbol leaves null in the field.
template <typename T>
bool Bind(void* library, const char* name, T* out) {
  *out = reinterpret_cast<T>(dlsym(library, name));
  if (*out == nullptr) std::fprintf(stderr, "servicemgr_test_host: %s missing\n", name);
  return *out != nullptr;
}

// Joins words[from] up to words[count - 1] with single spaces. For "echo a b" count is 3 and from
// is 1, giving "a b"; a bare "echo" gives an empty text.
std::string Joined(char** words, int32_t from, int32_t count) {
  std::string text;
  for (int32_t i = from; i < count; ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

// Answers 1 for a handled command and -1 for one it cannot parse; "fail" and "throw" exercise the
// two other ways a command can end.
class UnitHandler : public ICommandHandler {
 public:
  int32_t OnCommand(int32_t console, char** words, int32_t count) override {
    // The word list must end in a null pointer, like argv. Testing count first keeps words[0] from
    // being read for an empty command.
    if (count < 1 || words[count] != nullptr) return -1;
    std::string command = words[0];
    if (command == "echo") {
      api.printLn(console, Joined(words, 1, count).c_str());
      return 1;
    }
    // With any other number of words this falls through to the "cannot parse" answer. atoi turns a
    // word that is no number into 0, so nothing is printed but the command still counts as
    // handled.
    if (command == "lines" && count == 2) {
      int lines = std::atoi(words[1]);
      for (int i = 0; i < lines; ++i) api.printLn(console, ("line " + std::to_string(i)).c_str());
      return 1;
    }
    if (command == "whoami") {
      api.printLn(console, "transcoder");
      return 1;
    }
    if (command == "log") {  // logs and reports from inside a command
      api.writeInfo(1, 0, "logged from a command");
      api.reportServiceStatus(1, 1);
      api.print(console, "logged\n");
      return 1;
    }
    if (command == "fail") {  // handled; the answer reports a failure
      api.printLn(console, "no such code");
      return kCommandAnsweredFailure;
    }
    // The exception leaves OnCommand, so it is the caller's side of the interface that has to deal
    // with it.
    if (command == "throw") throw std::runtime_error("command failed");
    api.print(console, "cannot parse the command\n");
    return -1;
  }
};

class DriverHandler : public ICommandHandler {
 public:
  int32_t OnCommand(int32_t console, char** words, int32_t count) override {
    if (count == 1 && std::strcmp(words[0], "whoami") == 0) {
      api.printLn(console, "driver simdrv");
      return 1;
    }
    return -1;
  }
};

UnitHandler g_unitHandler;
DriverHandler g_driverHandler;

// Pads with zeros. A text as long as the field, or longer, is cut to the width and leaves no NUL,
// so readers must bound their read by the field's size.
void Fill(char* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  std::memcpy(field, text, std::min(width, std::strlen(text)));
}

int32_t AddUnit(const char* name, uint16_t type, ICommandHandler* handler, const char* executable) {
  UnitRegInfo info;
  std::memset(&info, 0, sizeof info);
  Fill(info.name, sizeof info.name, name);
  info.unitType = type;
  info.parentTag = type == 0x010B ? 0xFFFF : 0;
  info.handler = handler;
  Fill(info.description, sizeof info.description, "a unit of the service-manager tests....");
  Fill(info.executable, sizeof info.executable, executable);
  // Filled with a pattern so that an untouched result shows: it would print id=43690 high=170
  // instead of a real id.
  uint8_t result[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  int32_t answer = api.registerSrvUnit(&info, result);
  uint16_t id = 0;
  // The id is the first two bytes in native byte order; the other two are ORed together, so "high"
  // is 0 only when both are zero.
  std::memcpy(&id, result, 2);
  std::printf("RegisterSrvUnit %s -> %d id=%u high=%u\n", name, answer, id,
              static_cast<unsigned>(result[2] | result[3]));
  return answer;
}

// Returns a negative value only when the process itself is refused. The answers for the units are
// printed but do not stop the run.
int Register() {
  ServiceRegInfo service;
  std::memset(&service, 0, sizeof service);
  service.processKind = 2;
  Fill(service.processName, sizeof service.processName, "testhost");
  int32_t result = api.registerService(&service);
  std::printf("RegisterService -> %d\n", result);
  if (result < 0) return result;
  // The modes use the fixed unit numbers 1, 2 and 4, which count on the units being registered in
  // this order.
  AddUnit("股指期货转码机", 0x010B, &g_unitHandler, "zarnidcd");
  AddUnit("simdrv", 0x0201, &g_driverHandler, "libzarnisim.so");
  // A name that fills its field: no NUL follows it inside the record.
  AddUnit("abcdefghijklmnopqrstuvwxyz012345", 0x0202, nullptr, "exactly-thirty-two-bytes-long.so");
  // A driver whose name is GBK bytes (沪深drv), as a real driver's may be.
  AddUnit(
      "\xBB\xA6\xC9\xEE"
      "drv",
      0x0203, &g_driverHandler, "libgbk.so");
  // Standard output is fully buffered when it is a pipe, so without the flush a waiting reader
  // would not see these lines yet.
  std::fflush(stdout);
  return 1;
}

// Unit 1 gets a zeroed report with the config record at its start and the marker directly behind
// it; unit 2 gets a bare driver record, sent with its own size.
void ReportStatus() {
  std::vector<uint8_t> report(kStatusReportLength, 0);
  ConfigRecord record{};
  Fill(record.driverPath, sizeof record.driverPath, "/opt/zarni/libzarnisim.so");
  // Times are HHMMSS as one integer: 91500 is 09:15:00 and 151500 is 15:15:00.
  record.openTime = 91500;
  record.closeTime = 151500;
  Fill(record.dataRoot, sizeof record.dataRoot, "/var/lib/zarni");
  Fill(record.tlAddress, sizeof record.tlAddress, "10.0.0.5");
  record.tlPort = 8000;
  record.driverMode = 3;
  std::memcpy(report.data(), &record, sizeof record);
  std::memcpy(report.data() + sizeof record, &kStatusReportMarker, 4);
  api.reportServiceStatus(1, 1);
  api.reportStatusInfo(1, 0, report.data(), kStatusReportLength);
  DriverStatusRecord driver{};
  driver.running = 1;
  api.reportServiceStatus(2, 1);
  api.reportStatusInfo(2, 0, &driver, sizeof driver);
}

int Serve() {
  if (Register() < 0) return 3;
  ReportStatus();
  api.print(4242, "to stdout\n");                        // no such console: standard output
  api.print(4242, "name \xBB\xA6\xC9\xEE on stdout\n");  // a GBK name on standard output
  std::printf("ready\n");
  // Must come before the loop: a test that waits for "ready" on a pipe would otherwise wait while
  // the host waits for its stop.
  std::fflush(stdout);
  int32_t code = 0;
  // Asks every 20 ms and keeps the negative value that ended the loop, to print it below.
  while ((code = api.getExitCode()) >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  api.writeInfo(0, 0, "host stopping");
  std::printf("exit code %d\n", code);
  std::fflush(stdout);
  return 0;
}

int LogLines() {
  api.writeInfo(0, 0, "before registration");
  if (Register() < 0) return 3;
  api.writeView(1, 0, "view line");
  api.writeInfo(1, 0, "info line\r\n");
  api.writeWarning(1, 0, "warn line");
  api.writeError(1, 0, "error line");
  api.writeReport(1, 0, "report line");
  api.writeInfo(1, 5, "detail five");
  api.writeInfo(0, 0, "unit zero");
  api.writeInfo(99, 0, "unknown unit");
  // Mixes CR LF with a bare LF and ends in an empty line, to exercise the splitting into log
  // lines.
  api.writeInfo(1, 0, "first\r\nsecond\nthird\r\n\r\n");
  api.writeInfo(4, 0,
                "<DataIO>[\xBB\xA6\xC9\xEE"
                "300]\xE5\x8F\x98\xE6\x9B\xB4 \xFF");  // GBK, UTF-8, junk
  // What the library's own filter says of the lines above, on standard output.
  if (api.isLogEnabled == nullptr) {
    std::printf("filter absent\n");
    return 0;
  }
  // Levels 0 to 4 stand for view, info, warning, error and report; 7 and -1 lie outside that
  // range. The text is only a label, since the filter is asked by level and detail alone.
  const struct {
    const char* text;
    int32_t level;
    int32_t detail;
  } probes[] = {{"view line", 0, 0},   {"info line", 1, 0},       {"warn line", 2, 0},
                {"error line", 3, 0},  {"report line", 4, 0},     {"detail five", 1, 5},
                {"level seven", 7, 0}, {"level minus one", -1, 0}};
  for (const auto& probe : probes) {
    std::printf("filter %s=%d\n", probe.text, api.isLogEnabled(probe.level, probe.detail));
  }
  return 0;
}

// Writes 8 x 200 = 1600 messages of two lines each. Both lines repeat the thread and message
// number, so a reader of the log can tell whether a pair was torn apart.
int Threads() {
  if (Register() < 0) return 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int m = 0; m < 200; ++m) {
        std::string text = "thread " + std::to_string(t) + " message " + std::to_string(m) +
                           " part one\r\nthread " + std::to_string(t) + " message " +
                           std::to_string(m) + " part two";
        api.writeInfo(1, 0, text.c_str());
      }
    });
  }
  // All threads must end before main unloads the library, or they would run code that is no longer
  // mapped.
  for (std::thread& thread : threads) thread.join();
  return 0;
}

}  // namespace

// Exits with 2 for wrong usage, a library that does not load, a missing symbol or an unknown mode,
// and with 3 when the process is refused.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: servicemgr_test_host LIBRARY serve|log|threads\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "servicemgr_test_host: %s\n", dlerror());
    return 2;
  }
  // The single & evaluates every Bind, where && would stop at the first failure, so one run names
  // all missing symbols.
  bool bound =
      Bind(library, "RegisterService", &api.registerService) &
      Bind(library, "RegisterSrvUnit", &api.registerSrvUnit) &
      Bind(library, "WriteView", &api.writeView) & Bind(library, "WriteInfo", &api.writeInfo) &
      Bind(library, "WriteWarning", &api.writeWarning) &
      Bind(library, "WriteError", &api.writeError) &
      Bind(library, "WriteReport", &api.writeReport) & Bind(library, "Print", &api.print) &
      Bind(library, "PrintLn", &api.printLn) & Bind(library, "GetExitCode", &api.getExitCode) &
      Bind(library, "ReportServiceStatus", &api.reportServiceStatus) &
      Bind(library, "ReportStatusInfo", &api.reportStatusInfo);
  if (!bound) return 2;
  api.isLogEnabled = reinterpret_cast<IsLogEnabledFn>(dlsym(library, "IsLogEnabled"));
  std::string mode = argv[2];
  int result = mode == "serve"     ? Serve()
               : mode == "log"     ? LogLines()
               : mode == "threads" ? Threads()
                                   : 2;
  // Unloading comes before the query below, so that the library has had its chance to put the
  // handlers back. Nothing may be called through api from here on.
  dlclose(library);
  struct sigaction current {};
  // A null new action only reads the current one; SIGTERM is the signal looked at.
  sigaction(SIGTERM, nullptr, &current);
  std::printf("handlers %s\n", current.sa_handler == SIG_DFL ? "restored" : "left");
  return result;
}
