// MHttpListener: a small HTTP/1.1 listener that no client can turn against the
// process. It holds at most `maxConnections` connections; when all are held a
// new one takes the place of the oldest one still sending its request (that
// one is closed, counted as evicted), and is refused at accept (closed at
// once, counted) only when every held connection is already being answered.
// Each request must arrive whole (request line, headers, a body of at most
// `maxBodyBytes`) within `requestDeadline` of the accept, however it drips;
// the answer must be taken within `answerDeadline`. The request line and
// headers may take `maxHeaderBytes` and `maxHeaderLines` lines; a longer
// request line gets 414, more header bytes or lines 431, a longer body 413,
// what does not parse 400. Every connection carries one request and is closed
// after the answer. While fewer than `descriptorReserve` descriptors are free
// in the process it stops accepting (the clients wait in the kernel's queue),
// so that a client can never make a file open of the process fail.
//
// All connections are served by one event thread, run at a lower priority
// than the day's threads: a slow client only ever holds its own connection,
// and a flood of clients takes no core from trading. The answers are made by `handler` on a pool of
// `answerThreads` threads, so that one slow answer holds no reading either.
// The handler gets the method as sent and the target; the listener adds the
// length, "Connection: close", and strips the body of an answer to HEAD.
//
// Thread-safety: Start and Stop from one thread; Stop waits for the threads.
// The counters are atomics, read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HttpLimits {
  int32_t maxConnections = 16;
  std::chrono::milliseconds requestDeadline{5000};
  std::chrono::milliseconds answerDeadline{5000};
  std::size_t maxHeaderBytes = 16384;  // request line and headers together
  std::size_t maxHeaderLines = 64;
  std::size_t maxTargetBytes = 8192;
  std::size_t maxBodyBytes = 4096;
  int64_t descriptorReserve = 64;
  int32_t answerThreads = 2;
};

struct HttpRequest {
  std::string method;  // as sent: "GET", "HEAD", "TRACE", "FOO"
  std::string target;
  bool hasBody = false;
};

struct HttpAnswer {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using HttpHandler = std::function<HttpAnswer(const HttpRequest&)>;

struct HttpListenerCounters {
  std::atomic<uint64_t> accepted{0};      // connections taken in
  std::atomic<uint64_t> refused{0};       // closed at accept: every place busy answering
  std::atomic<uint64_t> evicted{0};       // closed for a newer one while still sending
  std::atomic<uint64_t> timedOut{0};      // request or answer past its deadline
  std::atomic<uint64_t> reserveWaits{0};  // accepts put off for the descriptor reserve
  std::atomic<uint64_t> answers[5] = {};  // by status class: 1xx … 5xx
  std::atomic<int64_t> open{0};           // connections held now
};

class MHttpListener {
 public:
  MHttpListener();
  // Counts into `shared` (which outlives the listener) instead of its own:
  // two listeners that take turns on one endpoint keep one set of counters.
  explicit MHttpListener(HttpListenerCounters* shared);
  ~MHttpListener();
  MHttpListener(const MHttpListener&) = delete;
  MHttpListener& operator=(const MHttpListener&) = delete;

  // Binds address:port (an IPv4 address; port 0 picks a free one) and starts
  // serving. False when it cannot be bound; `error` (may be null) says why.
  bool Start(const std::string& address, uint16_t port, const HttpLimits& limits,
             HttpHandler handler, std::string* error);
  void Stop();
  uint16_t Port() const { return port_; }
  // Counted since the listener was made, over every Start.
  const HttpListenerCounters& Counters() const { return *counters_; }

 private:
  struct Impl;
  HttpListenerCounters ownCounters_;
  HttpListenerCounters* counters_ = &ownCounters_;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};
