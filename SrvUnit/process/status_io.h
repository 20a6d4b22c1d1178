// MStatusIO: registers the process and the unit with the service manager and
// sends the periodic status report (the settings record, then each driver's
// state and status record). Reports are serialised by the object's lock and
// come from the market-day thread; Register runs once on the main thread.
#pragma once

#include <cstdint>

#include "foundation/critical_section.h"
#include "zarni/service_api.h"

class MStatusIO {
 public:
  // Registers the unit with `commands` as its console command handler.
  int32_t Register(ICommandHandler* commands);  // 1, or -1
  void ReportStatus();

 private:
  MCriticalSection lock_;
};

MStatusIO& StatusIO();
