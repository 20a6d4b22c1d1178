// The file path of this very library, as the dynamic loader knows it (found
// with dladdr on one of its own functions). Two copies of the driver loaded
// under different file names each see their own path.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

std::string SimLibraryPath();
