/*
 * Gives the service binding a set of functions that turn calls into text lines in one
 * mutex-guarded list, which tests read, search or poll. Install has to run before the code under
 * test logs or registers. Readers work on a copy of the list, so a search never holds up threads
 * that are logging.
 */
#include "support/service_capture.h"

#include <cstring>

#include "support/wait_for.h"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;

void Record(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_lines.push_back(line);
}

int32_t Write(uint16_t, int32_t, const char* text) {
  Record(text);
  return 1;
}
int32_t RegisterService(const ServiceRegInfo*) { return 1; }
int32_t RegisterSrvUnit(const UnitRegInfo* info, void* result) {
  const int id = ServiceCapture::nextUnitId++;
  // Clears four bytes, then stores the id in the first two; on a little-endian machine id 2
  // becomes 02 00 00 00.
  std::memset(result, 0, 4);
  std::memcpy(result, &id, 2);
  // The name may fill its array without a terminator, hence the bounded length.
  Record("register " + std::string(info->name, strnlen(info->name, sizeof info->name)));
  // A refused registration is still recorded and still uses up an id.
  return ServiceCapture::refuseUnits ? -7 : id;
}
int32_t Print(int32_t, const char* text) {
  Record(std::string("print ") + text);
  return 1;
}
int32_t ExitCode() { return 0; }
int32_t ServiceStatus(uint16_t unit, int32_t state) {
  Record("status " + std::to_string(unit) + " " + std::to_string(state));
  return 1;
}
int32_t StatusInfo(uint16_t unit, int32_t, const void*, int32_t length) {
  Record("info " + std::to_string(unit) + " " + std::to_string(length));
  return 1;
}
}  // namespace

std::atomic<bool> ServiceCapture::refuseUnits{false};
std::atomic<int> ServiceCapture::nextUnitId{2};

void ServiceCapture::Install() {
  ServiceEntryPoints e;
  e.registerService = RegisterService;
  e.registerSrvUnit = RegisterSrvUnit;
  e.writeView = e.writeInfo = e.writeWarning = e.writeError = e.writeReport = Write;
  e.print = e.printLn = Print;
  e.getExitCode = ExitCode;
  e.reportServiceStatus = ServiceStatus;
  e.reportStatusInfo = StatusInfo;
  ServiceBinding::Install(e);
}

void ServiceCapture::Clear() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_lines.clear();
}

std::vector<std::string> ServiceCapture::Lines() {
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_lines;
}

bool ServiceCapture::Contains(const std::string& text) {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool ServiceCapture::WaitFor(const std::string& text, int timeoutMs) {
  // The leading :: selects the free polling function; the plain name would find this member
  // instead.
  return ::WaitFor([&] { return Contains(text); }, timeoutMs);
}
