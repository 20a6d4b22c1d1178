/*
 * Works out the console socket's path, for the service and for its client. A non-empty
 * ZARNI_CONSOLE wins in both cases; otherwise the path is built from the running program's own
 * directory, and the client also considers the runtime path.
 */
#include "servicemgr/program_path.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zarni::svc {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error and adds no NUL, so a result that fills the buffer
  // counts as failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
  std::string text(path, static_cast<size_t>(length));
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return std::string();
  // The slash is kept so that callers can append a file name directly.
  return text.substr(0, slash + 1);
}

std::string DefaultConsolePath() {
  const char* configured = std::getenv("ZARNI_CONSOLE");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return ProgramDirectory() + "zarnidcd.sock";
}

std::string ChooseClientConsolePath(const char* configured, const std::string& beside,
                                    const std::string& runtime,
                                    bool (*exists)(const std::string& path)) {
  if (configured != nullptr && configured[0] != '\0') return configured;
  if (exists(beside)) return beside;
  if (exists(runtime)) return runtime;
  // With neither file present the caller still gets a path to try.
  return beside;
}

std::string ClientConsolePath() {
  return ChooseClientConsolePath(std::getenv("ZARNI_CONSOLE"), ProgramDirectory() + "zarnidcd.sock",
                                 kRuntimeConsolePath, [](const std::string& path) {
                                   struct stat info {};
                                   // lstat does not follow links, so a dangling symbolic link
                                   // counts as existing.
                                   return ::lstat(path.c_str(), &info) == 0;
                                 });
}

}  // namespace zarni::svc
