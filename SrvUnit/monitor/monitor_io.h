// MMonitorIO: the unit's HTTP endpoint, off unless [Monitor] HttpPort is set,
// bound to [Monitor] HttpAddress (127.0.0.1 by default). It serves
//   /metrics  the counters in the Prometheus text format,
//   /status   the counters as one JSON object (as "print status json"),
//   /quotes   the live quote list as JSON (MQuoteBoard),
//   /page     the status page's refresh: the reading, its history
//             (MStatusHistory) and the quote list in one JSON object,
//   /         the status page (status_page.h), which reads /page;
// only GET (and HEAD); another method gets 405, an unknown path 404, a request
// the server cannot parse 400. Every answer is built from the modules'
// lock-free counters and short copies made under the store's locks; nothing
// is ever written.
//
// The server (cpp-httplib) runs on its own listening thread and a pool of two
// worker threads; each connection carries one request. Start and Stop run on the main thread; Stop
// waits for the threads. A port that cannot be bound is logged and the unit runs without the
// endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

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

 private:
  struct Server;  // the cpp-httplib server and its routes (monitor_io.cpp)
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int32_t port_ = 0;
};

MMonitorIO& TheMonitorIO();
