// The ten entry points of the driver library. They are the only symbols the
// library exports (see zarnisim.map); each forwards to the one SimDriver of
// this copy of the library.
#include "drivers/sim/sim_driver.h"
#include "drivers/support/driver_exports.h"

namespace {

SimDriver& Driver() {
  static SimDriver driver;
  return driver;
}

}  // namespace

ZARNI_DRIVER_ENTRY_POINTS(Driver());
