#include "servicemgr/program_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace zarni::svc {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
  std::string text(path, static_cast<size_t>(length));
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return std::string();
  return text.substr(0, slash + 1);
}

std::string DefaultConsolePath() {
  const char* configured = std::getenv("ZARNI_CONSOLE");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return ProgramDirectory() + "zarnidcd.sock";
}

}  // namespace zarni::svc
