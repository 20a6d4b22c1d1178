// A quiet service manager for programs that drive the unit's modules in
// process by the million (fuzz targets, benchmarks): registrations succeed
// (unit id 2), log lines and prints are counted and dropped. ZARNI_FUZZ_LOG=1
// prints them on standard error instead, to see what a single input did.
// Install may give the filter the real manager reports at its default level
// (DefaultFilter: INFO and above, detail 0), so that the unit formats no line
// the real manager would drop; without one every line is formatted.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SrvUnit/service/service_binding.h"

namespace quiet_service {

inline std::atomic<uint64_t> g_lines{0};

inline bool Verbose() {
  static const bool verbose = [] {
    const char* v = std::getenv("ZARNI_FUZZ_LOG");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return verbose;
}

inline int32_t Write(uint16_t, int32_t, const char* text) {
  ++g_lines;
  if (Verbose()) std::fprintf(stderr, "log: %s\n", text);
  return 1;
}
inline int32_t RegisterService(const ServiceRegInfo*) { return 1; }
inline int32_t RegisterSrvUnit(const UnitRegInfo*, void* result) {
  const int id = 2;
  std::memset(result, 0, 4);
  std::memcpy(result, &id, 2);
  return id;
}
inline int32_t Print(int32_t, const char* text) { return Write(0, 0, text); }
inline int32_t ExitCode() { return 0; }
inline int32_t ServiceStatus(uint16_t, int32_t) { return 1; }
inline int32_t StatusInfo(uint16_t, int32_t, const void*, int32_t) { return 1; }

inline int32_t DefaultFilter(int32_t level, int32_t detail) { return level >= 1 && detail <= 0; }

inline void Install(IsLogEnabledFn filter = nullptr) {
  ServiceEntryPoints e;
  e.registerService = RegisterService;
  e.registerSrvUnit = RegisterSrvUnit;
  e.writeView = e.writeInfo = e.writeWarning = e.writeError = e.writeReport = Write;
  e.print = e.printLn = Print;
  e.getExitCode = ExitCode;
  e.reportServiceStatus = ServiceStatus;
  e.reportStatusInfo = StatusInfo;
  e.isLogEnabled = filter;
  ServiceBinding::Install(e);
}

}  // namespace quiet_service
