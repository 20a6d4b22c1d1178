// Loading the service-manager library and binding its twelve entry points
// (and the optional log filter).
#include "SrvUnit/service/service_binding.h"

#include <cstdlib>

#include "foundation/file.h"
#include "foundation/library.h"
#include "foundation/system_info.h"

ServiceEntryPoints g_Service;

// The private library directory of an installed tree, relative to bin/
// (cmake/install.cmake lays it out and sets the run path to it).
#ifndef ZARNI_PRIVATE_LIBRARY_DIR
#define ZARNI_PRIVATE_LIBRARY_DIR "../lib/zarnidcd"
#endif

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

// The library is looked for where the system's search would find it for the
// executable: the directories of LD_LIBRARY_PATH first, then the executable's
// own directory (its run path $ORIGIN), then lib/zarnidcd/ beside that
// directory (the run path $ORIGIN/../lib/zarnidcd of an installed tree), then
// the system's directories. The search is spelled out because an interposed
// dlopen (the address sanitizer's) would otherwise apply its own library's run
// path instead of ours.
static std::string LocateServiceLibrary() {
  const char* searchPath = std::getenv("LD_LIBRARY_PATH");
  std::string rest = searchPath != nullptr ? searchPath : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + ZARNI_SERVICE_LIBRARY;
    if (MFile::Exists(candidate)) return candidate;
  }
  MSystemInfo::Record();
  if (MSystemInfo::ProgramDirectory().empty()) return ZARNI_SERVICE_LIBRARY;
  const std::string beside = MSystemInfo::ProgramDirectory() + ZARNI_SERVICE_LIBRARY;
  if (MFile::Exists(beside)) return beside;
  // An installed tree: bin/zarnidcd and lib/zarnidcd/ (the run path's second entry).
  const std::string installed =
      MSystemInfo::ProgramDirectory() + ZARNI_PRIVATE_LIBRARY_DIR "/" ZARNI_SERVICE_LIBRARY;
  if (MFile::Exists(installed)) return installed;
  return ZARNI_SERVICE_LIBRARY;
}

int32_t ServiceBinding::Load(std::string* reason) {
  int32_t result = Library().Load(LocateServiceLibrary());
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
  // Not every service manager reports its filter; without it every line is formatted.
  e.isLogEnabled = reinterpret_cast<IsLogEnabledFn>(Library().Find("IsLogEnabled"));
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
