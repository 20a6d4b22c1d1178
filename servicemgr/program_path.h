// Where the console socket lives by default: ZARNI_CONSOLE when set, else
// "zarnidcd.sock" in the directory of the running executable. zarnictl sits
// beside zarnidcd in an installation, so both find the same path; under the
// systemd unit both look in /run/zarnidcd/.
#pragma once

#include <string>

namespace zarni::svc {

// The directory of /proc/self/exe with its trailing '/', or "" when unknown.
std::string ProgramDirectory();

std::string DefaultConsolePath();

// The console socket of the systemd unit (RuntimeDirectory=zarnidcd,
// ZARNI_CONSOLE pointing there).
constexpr const char* kRuntimeConsolePath = "/run/zarnidcd/zarnidcd.sock";

// Where zarnictl connects when no --socket is given: `configured`
// (ZARNI_CONSOLE) when set and not empty; else `beside` (zarnidcd.sock beside
// zarnictl) when it exists; else `runtime` when it exists; else `beside`, so
// that the error names the usual place.
std::string ChooseClientConsolePath(const char* configured, const std::string& beside,
                                    const std::string& runtime,
                                    bool (*exists)(const std::string& path));
std::string ClientConsolePath();

}  // namespace zarni::svc
