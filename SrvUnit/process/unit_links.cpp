// The store's links to the driver and broadcast modules.
#include "SrvUnit/process/unit_links.h"

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/store/store_links.h"

void LinkUnitModules() {
  SetStoreMarketSource(&DriverIO());
  SetStoreRecordSink(&TheBroadCast());
}
