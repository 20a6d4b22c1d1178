// Loading the service-manager library and binding its twelve entry points.
#include "SrvUnit/host/service_binding.h"

#include "foundation/library.h"

ServiceEntryPoints g_Service;

namespace {

MLibrary& Library() {
  // Never destroyed before the process ends: threads may log until the very end.
  static MLibrary* library = new MLibrary();
  return *library;
}

template <typename Fn>
bool Bind(Fn* slot, const char* name, std::string* missing) {
  *slot = reinterpret_cast<Fn>(Library().Find(name));
  if (*slot == nullptr && missing->empty()) *missing = name;
  return *slot != nullptr;
}

}  // namespace

int32_t ServiceBinding::Load(std::string* reason) {
  int32_t result = Library().Load(ZARNI_SERVICE_LIBRARY);
  if (result < 0) {
    if (reason != nullptr) *reason = Library().LastErrorText();
    return result;
  }
  ServiceEntryPoints e;
  std::string missing;
  Bind(&e.registerService, "RegisterService", &missing);
  Bind(&e.registerSrvUnit, "RegisterSrvUnit", &missing);
  Bind(&e.writeView, "WriteView", &missing);
  Bind(&e.writeInfo, "WriteInfo", &missing);
  Bind(&e.writeWarning, "WriteWarning", &missing);
  Bind(&e.writeError, "WriteError", &missing);
  Bind(&e.writeReport, "WriteReport", &missing);
  Bind(&e.print, "Print", &missing);
  Bind(&e.printLn, "PrintLn", &missing);
  Bind(&e.getExitCode, "GetExitCode", &missing);
  Bind(&e.reportServiceStatus, "ReportServiceStatus", &missing);
  Bind(&e.reportStatusInfo, "ReportStatusInfo", &missing);
  if (!missing.empty()) {
    // Every entry point is called unconditionally later, so a library without
    // one of them is no service manager at all.
    if (reason != nullptr) *reason = "missing entry point " + missing;
    Library().Unload();
    return -1;
  }
  g_Service = e;
  return 1;
}

bool ServiceBinding::IsLoaded() { return g_Service.getExitCode != nullptr; }

void ServiceBinding::Install(const ServiceEntryPoints& entries) { g_Service = entries; }
