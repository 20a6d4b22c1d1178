// The program directory, read from /proc/self/exe, and the process id.
#include "foundation/system_info.h"

#include <unistd.h>

#include <climits>

namespace {
std::string& Directory() {
  static std::string directory;
  return directory;
}
}  // namespace

void MSystemInfo::Record() {
  char path[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) {
    Directory().clear();
    return;
  }
  std::string whole(path, static_cast<std::size_t>(n));
  std::size_t slash = whole.rfind('/');
  if (slash != std::string::npos) whole.resize(slash + 1);
  if (whole.size() > 255) whole.clear();  // too long to hold: treated as unknown
  Directory() = whole;
}

const std::string& MSystemInfo::ProgramDirectory() { return Directory(); }

void MSystemInfo::SetProgramDirectory(const std::string& directory) { Directory() = directory; }

int32_t MSystemInfo::ProcessId() { return static_cast<int32_t>(getpid()); }
