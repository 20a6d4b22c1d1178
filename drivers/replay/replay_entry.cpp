// The ten entry points of the replay driver. They are the only symbols the
// library exports (see zarnireplay.map); each forwards to the one
// ReplayDriver of this copy of the library.
#include "drivers/replay/replay_driver.h"
#include "drivers/support/driver_exports.h"

ZARNI_DRIVER_ENTRY_POINTS(TheReplayDriver());
