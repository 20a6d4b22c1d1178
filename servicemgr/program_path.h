// Where the console socket lives by default: ZARNI_CONSOLE when set, else
// "zarnidcd.sock" in the directory of the running executable. zarnictl sits
// beside zarnidcd in an installation, so both find the same path.
#pragma once

#include <string>

namespace zarni::svc {

// The directory of /proc/self/exe with its trailing '/', or "" when unknown.
std::string ProgramDirectory();

std::string DefaultConsolePath();

}  // namespace zarni::svc
