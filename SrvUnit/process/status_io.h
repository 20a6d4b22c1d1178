// MStatusIO: registers the process and the unit with the service manager and
// sends the periodic status report (the settings record, then each driver's
// state and status record). Reports are serialised by the object's lock and
// come from the market-day thread; Register runs once on the main thread.
// The report ends with a UnitHeartbeat (the day's state, the market clock, the
// last minute flush and the consumer thread's progress since the last report).
// The market-day controller hands in its own state (DayStatus) with each
// report; the report never asks the controller for it.
#pragma once

#include <cstdint>

#include "foundation/critical_section.h"
#include "zarni/service_api.h"
#include "zarni/unit_heartbeat.h"

// The market-day controller's state as the heartbeat reports it.
struct DayStatus {
  uint8_t dayState = 0;        // 0 INIT, 1 QUOTE, 2 CLOSING, 3 AFTER_MARKET
  uint8_t initStep = 0;        // in INIT: a kInitStep value; 0 in the other states
  int32_t lastFlushTime = -1;  // local hhmmss of the last minute flush; -1 none since the start
};

class MStatusIO {
 public:
  // Registers the unit with `commands` as its console command handler.
  int32_t Register(ICommandHandler* commands);  // 1, or -1
  void ReportStatus(const DayStatus& day);

 private:
  UnitHeartbeat TakeHeartbeat(const DayStatus& day);  // under lock_

  MCriticalSection lock_;
  uint32_t lastConsumerPasses_ = 0;
};

MStatusIO& StatusIO();
