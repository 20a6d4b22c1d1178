// MMonitorIO: the unit's HTTP endpoint, off unless [Monitor] HttpPort is set,
// bound to [Monitor] HttpAddress (127.0.0.1 by default). It serves
//   /metrics  the counters in the Prometheus text format,
//   /status   the counters as one JSON object (as "print status json"),
//   /quotes   the live quote list as JSON (MQuoteBoard),
//   /page     the status page's refresh: the reading, its history
//             (MStatusHistory) and the quote list in one JSON object,
//   /         the status page (status_page.h), which reads /page;
// only GET (and HEAD); every other method (TRACE, CONNECT, a name the
// endpoint does not know, a POST with or without a body) gets 405, an unknown
// path 404, a request that does not parse 400. Every answer is built from the
// modules' lock-free counters and, for /quotes and /page, the store's
// published copy of the quote table (at most [Monitor] QuotesRefreshMs old);
// nothing is ever written.
//
// The connections, their deadlines and sizes, and the descriptor reserve are
// MHttpListener's (http_listener.h), at most [Monitor] MaxConnections held.
// Start and Stop run on the main thread, Apply (a reload) on the console's;
// one mutex orders them, and Stop waits for the listener's threads. A port
// that cannot be bound at start is logged and the unit runs without the
// endpoint.
//
// Apply puts new [Monitor] endpoint settings in force in one step, with one
// log line: the endpoint is started with them and the old one stopped. The
// new one is bound beside the old one first, so that a new address or port
// that cannot be bound leaves the old endpoint serving as it was; only a
// rebind of the very address and port in use closes the old one before. The
// counters run on over every restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "SrvUnit/config/monitor_settings.h"
#include "SrvUnit/monitor/http_listener.h"

class MMonitorIO {
 public:
  MMonitorIO();
  ~MMonitorIO();
  MMonitorIO(const MMonitorIO&) = delete;
  MMonitorIO& operator=(const MMonitorIO&) = delete;

  // Starts the endpoint the settings ask for: 1 serving, 0 off, -1 the
  // address and port could not be bound (logged).
  int32_t Start();
  int32_t Start(const MonitorSettings& settings);
  int32_t StartAt(const std::string& address, int32_t port);
  void Stop();

  // What Apply did.
  static constexpr int32_t kApplyUnchanged = 0;  // same endpoint settings: nothing done
  static constexpr int32_t kApplied = 1;         // in force (logged with `changes`)
  static constexpr int32_t kApplyRefused = -1;   // cannot be bound: the old ones kept (logged)
  // Puts the endpoint keys of `next` (HttpPort, HttpAddress, MaxConnections,
  // QuotesRefreshMs) in force; `changes` names them for the log line.
  int32_t Apply(const MonitorSettings& next, const std::string& changes);

  // The port served, 0 when off.
  int32_t Port() const { return port_.load(); }
  // The listener's counters since the start (zero while it never served).
  const HttpListenerCounters& Counters() const { return counters_; }

 private:
  struct Routes;  // the answers (monitor_io.cpp)
  // The listener not in use, started with `settings`; false (why in *error)
  // when it cannot be bound.
  bool StartSpare(const MonitorSettings& settings, std::string* error);
  void StopLocked();

  std::mutex mutex_;  // Start, Stop and Apply
  HttpListenerCounters counters_;
  MHttpListener listeners_[2] = {MHttpListener(&counters_), MHttpListener(&counters_)};
  int active_ = 0;            // the listener serving, when one does
  MonitorSettings settings_;  // in force while serving
  std::atomic<int32_t> port_{0};
};

MMonitorIO& TheMonitorIO();
