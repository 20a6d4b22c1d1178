// The ten entry points of the recording driver. They are the only symbols the
// library exports (see zarnirecord.map); each forwards to the one
// RecordDriver of this copy of the library.
#include "drivers/record/record_driver.h"
#include "drivers/support/driver_exports.h"

ZARNI_DRIVER_ENTRY_POINTS(TheRecordDriver());
