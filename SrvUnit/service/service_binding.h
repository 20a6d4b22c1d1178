// The binding of the service-manager library libServiceInterActiveDll.so:
// loaded once by its bare name (the run path $ORIGIN finds the copy beside the
// executable, LD_LIBRARY_PATH can put another in front) and kept loaded until
// the process ends. Its entry points live in process-wide pointers that every
// thread may call; the library accepts concurrent calls. Load runs on the main
// thread before any other thread exists. Twelve entry points are required;
// IsLogEnabled is bound when the library has it.
#pragma once

#include <cstdint>
#include <string>

#include "zarni/service_api.h"

struct ServiceEntryPoints {
  RegisterServiceFn registerService = nullptr;
  RegisterSrvUnitFn registerSrvUnit = nullptr;
  WriteLineFn writeView = nullptr;
  WriteLineFn writeInfo = nullptr;
  WriteLineFn writeWarning = nullptr;
  WriteLineFn writeError = nullptr;
  WriteLineFn writeReport = nullptr;
  PrintFn print = nullptr;
  PrintFn printLn = nullptr;
  GetExitCodeFn getExitCode = nullptr;
  ReportServiceStatusFn reportServiceStatus = nullptr;
  ReportStatusInfoFn reportStatusInfo = nullptr;
  // Optional: the library's level and detail filter. Null when the library
  // has none; every line is then formatted and handed over.
  IsLogEnabledFn isLogEnabled = nullptr;
};

class ServiceBinding {
 public:
  // 1 when the library is loaded and every required entry point found; otherwise a
  // negative code, with the reason in *reason.
  static int32_t Load(std::string* reason);
  static bool IsLoaded();
  // Installs entry points directly (tests that run the unit's modules in-process).
  static void Install(const ServiceEntryPoints& entries);
};

// The bound entry points; all null until Load or Install.
extern ServiceEntryPoints g_Service;
