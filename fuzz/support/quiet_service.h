// The service manager's entry points for a fuzz target: registrations
// succeed, log lines and prints are counted and dropped (a run of millions of
// inputs would otherwise keep them all). ZARNI_FUZZ_LOG=1 prints them on
// standard error instead, to see what a single input did.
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

inline void Install() {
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

}  // namespace quiet_service
