// TLCounters: the TL client's connection to the TL data server and what it
// received since the process started: the connection state, connects and
// failed connects, item replies accepted, records queued for the store and
// replies dropped as protocol errors.
//
// Thread-safety: relaxed atomics written by the receive thread (and the
// controlling thread, which marks reception on and off); read by any thread.
#pragma once

#include <atomic>
#include <cstdint>

struct TLCounters {
  // kConnecting until the first item reply of the first connection,
  // kReconnecting on a later connection until its first item reply: a server
  // that takes the connection but answers no item is never "connected".
  enum State : int32_t {
    kOff = 0,
    kConnecting = 1,
    kConnected = 2,
    kOutage = 3,
    kReconnecting = 4
  };

  std::atomic<int32_t> state{kOff};
  std::atomic<uint64_t> connects{0};
  std::atomic<uint64_t> connectFailures{0};
  std::atomic<uint64_t> itemsReceived{0};   // replies that carried a record
  std::atomic<uint64_t> itemsQueued{0};     // records newer than their code's last
  std::atomic<uint64_t> protocolErrors{0};  // replies with a bad declared length
};

extern TLCounters g_tlCounters;
inline TLCounters& TheTLCounters() { return g_tlCounters; }

inline const char* TLStateName(int32_t state) {
  switch (state) {
    case TLCounters::kConnecting:
      return "connecting";
    case TLCounters::kConnected:
      return "connected";
    case TLCounters::kOutage:
      return "outage";
    case TLCounters::kReconnecting:
      return "reconnecting";
    default:
      return "off";
  }
}
