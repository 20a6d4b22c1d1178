// SimCommandHandler: the driver's console commands, reached through the
// service manager ("zarnictl @<driver name> status").
//
//   status   market clock, speed, rate, instrument counts, frames and updates sent
//   help     the list of commands
//
// Answers go out through the context's formatPrintLn with the console id of
// the request. Thread-safety: OnCommand may run on any thread; the driver
// takes its own lock.
#pragma once

#include <cstdint>

#include "zarni/service_api.h"

class SimDriver;

class SimCommandHandler : public ICommandHandler {
 public:
  explicit SimCommandHandler(SimDriver* driver) : driver_(driver) {}
  int32_t OnCommand(int32_t console, char** words, int32_t count) override;

 private:
  SimDriver* driver_;
};
