// MStatusIO: registers the process and the unit with the service manager and
// sends the periodic status report (the settings record, then each driver's
// state and status record). Reports are serialised by the object's lock and
// come from the market-day thread; Register runs once on the main thread.
// The report ends with a UnitHeartbeat (the day's state, the market clock, the
// last minute flush and the consumer thread's progress since the last report).
#pragma once

#include <cstdint>

#include "foundation/critical_section.h"
#include "zarni/service_api.h"
#include "zarni/unit_heartbeat.h"

class MStatusIO {
 public:
  // Registers the unit with `commands` as its console command handler.
  int32_t Register(ICommandHandler* commands);  // 1, or -1
  void ReportStatus();

 private:
  UnitHeartbeat TakeHeartbeat();  // under lock_

  MCriticalSection lock_;
  uint32_t lastConsumerPasses_ = 0;
};

MStatusIO& StatusIO();
