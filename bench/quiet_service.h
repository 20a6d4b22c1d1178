// A service manager for the benchmarks that start the unit's modules in
// process: it drops every log line, accepts every registration (unit id 2) and
// every status report. With the default filter the unit formats no line the
// real manager would drop at its default level (INFO, detail 0).
#pragma once

#include <cstdint>

#include "SrvUnit/service/service_binding.h"

namespace benchquiet {

inline int32_t Quiet(uint16_t, int32_t, const char*) { return 1; }
inline int32_t Registered(const UnitRegInfo*, void* result) {
  static_cast<uint8_t*>(result)[0] = 2;
  return 2;
}
inline int32_t Status(uint16_t, int32_t) { return 1; }
inline int32_t DefaultFilter(int32_t level, int32_t detail) { return level >= 1 && detail <= 0; }

// Binds the quiet manager; `filter` answers which lines it would show (none
// given: the unit formats every line, as with a manager that cannot say).
inline void InstallQuietServiceManager(IsLogEnabledFn filter = nullptr) {
  ServiceEntryPoints quiet;
  quiet.writeView = quiet.writeInfo = quiet.writeWarning = quiet.writeError = quiet.writeReport =
      Quiet;
  quiet.registerSrvUnit = Registered;
  quiet.reportServiceStatus = Status;
  quiet.isLogEnabled = filter;
  ServiceBinding::Install(quiet);
}

}  // namespace benchquiet
