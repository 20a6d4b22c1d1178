// The state MTLClient shares with its receive threads (private to SrvUnit/tl).
//
// Shared lives as long as the client or its last receive thread: the item
// list and the stamps, both under the list lock, and the last error. Run
// belongs to one receive thread: its copy of the server address, port and
// poll period, the running flag the thread polls, and the done signal it
// gives when it ends (a manual-reset event: once set it stays set).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "SrvUnit/tl/tl_client.h"
#include "foundation/critical_section.h"

struct MTLClient::Shared {
  MCriticalSection listLock;
  std::deque<TLDataRecord> items;        // under listLock
  std::map<std::string, double> stamps;  // under listLock; key: the 6-character code
  std::atomic<int32_t> lastError{0};
};

struct MTLClient::Run {
  std::string address;
  uint16_t port = 0;
  uint32_t pollPeriodMs = MTLClient::kPollPeriodMs;

  std::atomic<bool> running{true};
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;  // under mutex

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      running.store(false);
    }
    wake.notify_all();
  }
  // Sleeps the time, or less when Stop comes first.
  void Sleep(uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(mutex);
    wake.wait_for(hold, std::chrono::milliseconds(milliseconds),
                  [this] { return !running.load(); });
  }
  void SetDone() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      done = true;
    }
    wake.notify_all();
  }
  // True when done came within the time.
  bool WaitDone(uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(mutex);
    return wake.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return done; });
  }
};
