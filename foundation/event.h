// MEvent: an auto-reset event without a name (mutex + condition variable +
// flag). Set wakes one waiter, or lets the next Wait pass at once; a Wait that
// returns 1 clears the flag. Starts non-signalled once created. Thread-safe;
// Close must not race with a Wait in progress (callers order that).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class MEvent {
 public:
  MEvent() = default;
  ~MEvent() { Close(); }
  MEvent(const MEvent&) = delete;
  MEvent& operator=(const MEvent&) = delete;

  int32_t Create();  // 1, or a system-error code
  void Set();
  // 1 when signalled, kErrEventTimeout on time-out or when not created.
  // A negative time-out waits without limit.
  int32_t Wait(int32_t timeoutMs);
  void Close();
  bool IsCreated() const { return state_ != nullptr; }
  // Threads blocked in Wait right now. One that is counted holds the event's
  // mutex or waits on it, so a Set made after it was seen reaches it.
  int32_t Waiters();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cond;
    bool signalled = false;
    int32_t waiters = 0;
  };
  std::unique_ptr<State> state_;
};
