// zarnilisten --recover HOST:PORT: the broadcast received through the
// receiving library (zarni/receive.h), every gap filled from the unit's
// recovery service, with --snapshot from a snapshot first. Prints no record;
// on standard error "caught up to record N of run R" each time nothing is
// missing and the newest number the service named has arrived, and at the end
// the summary (records live, filled, lost, fill latency p50/p99). With
// --table FILE the table of rows is written at the end: the 128-byte records
// of every row, transform undone, in the order of their keys.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

namespace zarnilisten {

struct RecoverOptions {
  std::string host;
  uint16_t port = 0;
  bool snapshot = false;
  std::string tableFile;
};

// Splits HOST:PORT; false when it is not that.
bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port);

// Runs until *stop; the exit status.
int RunRecovering(uint32_t address, uint16_t udpPort, const uint8_t key[8], int32_t date,
                  const RecoverOptions& options, volatile std::sig_atomic_t* stop);

}  // namespace zarnilisten
