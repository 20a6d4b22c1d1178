/*
 * Asks the loader which file holds this function's address, with a fixed name as fallback.
 */
#include "drivers/sim/sim_library_path.h"

#include <dlfcn.h>

std::string SimLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SimLibraryPath), &info) != 0 && info.dli_fname != nullptr &&
      *info.dli_fname != '\0') {
    return info.dli_fname;
  }
  return "libzarnisim.so";
}
