// UnitHeartbeat: what the unit's status report carries after the settings
// record and its marker, so that a service manager can tell how the day goes
// and whether the unit's threads are alive. The market-day thread sends the
// report every 6 s; the report itself shows that thread alive, and
// `consumerProgress` shows whether the queue consumer thread has made a pass
// since the previous report. Packed little-endian.
//
// Report layout (ReportStatusInfo, kind 0): ConfigRecord (610 bytes), the u32
// kStatusReportMarker, then this record; kHeartbeatReportLength in all. A
// report without it (614 bytes) is one of a unit that sends no heartbeat.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarni/config_record.h"

#pragma pack(push, 1)
struct UnitHeartbeat {
  uint32_t marker;           // kUnitHeartbeatMarker
  uint8_t dayState;          // 0 INIT, 1 QUOTE, 2 CLOSING, 3 AFTER_MARKET
  uint8_t consumerProgress;  // 1: the consumer thread made a pass since the last report
  int32_t marketDate;     // market clock of the store, yyyymmdd; 0 before the day's initialisation
  int32_t marketTime;     // hhmmss
  int32_t lastFlushTime;  // local hhmmss of the last minute flush; -1 none since the start
  uint32_t consumerPasses;  // passes of the consumer thread since the start (wraps)
  uint8_t initStep;         // in INIT: a kInitStep value; 0 in the other states
  int32_t openTime;         // [MarketConfig] OpenTime, hhmmss
  uint8_t reserved[9];      // zero
};
#pragma pack(pop)

static_assert(sizeof(UnitHeartbeat) == 36);
static_assert(offsetof(UnitHeartbeat, dayState) == 4);
static_assert(offsetof(UnitHeartbeat, consumerProgress) == 5);
static_assert(offsetof(UnitHeartbeat, marketDate) == 6);
static_assert(offsetof(UnitHeartbeat, marketTime) == 10);
static_assert(offsetof(UnitHeartbeat, lastFlushTime) == 14);
static_assert(offsetof(UnitHeartbeat, consumerPasses) == 18);
static_assert(offsetof(UnitHeartbeat, initStep) == 22);
static_assert(offsetof(UnitHeartbeat, openTime) == 23);
static_assert(offsetof(UnitHeartbeat, reserved) == 27);

// What the INIT state is doing (an older unit sends 0 for all of them).
constexpr uint8_t kInitStepInitialising = 0;    // initialising the day now
constexpr uint8_t kInitStepWaitingForOpen = 1;  // the local time is before OpenTime
constexpr uint8_t kInitStepRetrying =
    2;  // the driver had no data yet, or it failed: retried every 5 s

constexpr uint32_t kUnitHeartbeatMarker = 0x3142485Au;  // "ZHB1"
constexpr int32_t kHeartbeatOffset = kStatusReportLength;
constexpr int32_t kHeartbeatReportLength =
    kStatusReportLength + static_cast<int32_t>(sizeof(UnitHeartbeat));
