// ServiceNotices: what the service manager tells systemd about the process,
// decided from what the process's units report. Pure: it returns the lines of
// one notify message ("READY=1\nSTATUS=…\nWATCHDOG=1"), the caller sends them.
//
// - READY=1 with the first status report of the transcoder unit: the unit has
//   registered, its drivers are started and its market-day thread runs.
// - STATUS= with every such report: the market-day state, the market clock
//   and the last minute flushed, from the report's UnitHeartbeat.
// - WATCHDOG=1 with a report whose heartbeat says that the consumer thread has
//   made progress since the report before. The market-day thread sends the
//   report every 6 s, so a hung market-day thread, a stuck consumer or a
//   deadlock between them stops the WATCHDOG messages.
// - STOPPING=1 once, when the exit is under way.
//
// Not thread-safe: the caller serialises the calls.
#pragma once

#include <cstdint>
#include <string>

#include "zarni/unit_heartbeat.h"

namespace zarni::svc {

// The STATUS= text of a heartbeat.
std::string HeartbeatStatusText(const UnitHeartbeat& heartbeat);

class ServiceNotices {
 public:
  explicit ServiceNotices(bool watchdog) : watchdog_(watchdog) {}

  // A status report of a unit of `unitType`; "" when there is nothing to send.
  std::string OnStatusReport(uint16_t unitType, const void* data, int32_t length);
  // "STOPPING=1" the first time, "" after.
  std::string OnStopping();

  bool ReadySent() const { return readySent_; }

 private:
  bool watchdog_;
  bool readySent_ = false;
  bool stoppingSent_ = false;
};

}  // namespace zarni::svc
