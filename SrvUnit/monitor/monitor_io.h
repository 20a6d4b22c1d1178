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
// Start and Stop run on the main thread; Stop waits for the listener's
// threads. A port that cannot be bound is logged and the unit runs without the
// endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
  int32_t StartAt(const std::string& address, int32_t port);
  void Stop();
  // The port served, 0 when off.
  int32_t Port() const { return port_; }
  // The listener's counters since the start (zero while it never served).
  const HttpListenerCounters& Counters() const { return listener_.Counters(); }

 private:
  struct Routes;  // the answers (monitor_io.cpp)
  std::shared_ptr<Routes> routes_;
  MHttpListener listener_;
  int32_t port_ = 0;
};

MMonitorIO& TheMonitorIO();
