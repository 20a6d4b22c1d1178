// Auto-reset event over a mutex, a condition variable and a flag.
#include "foundation/event.h"

#include <chrono>
#include <new>

#include "foundation/error_code.h"

// Closing first means that creating again starts from a fresh state: an unconsumed signal is
// dropped.
int32_t MEvent::Create() {
  Close();
  state_.reset(new (std::nothrow) State());
  if (state_ == nullptr) return MErrorCode::FromErrno(12);  // ENOMEM
  return 1;
}

void MEvent::Set() {
  if (state_ == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->signalled = true;
  }
  // Notified after the mutex is released, so the woken thread does not block on it at once.
  state_->cond.notify_one();
}

int32_t MEvent::Wait(int32_t timeoutMs) {
  if (state_ == nullptr) return kErrEventTimeout;
  std::unique_lock<std::mutex> hold(state_->mutex);
  ++state_->waiters;
  bool signalled = true;
  if (timeoutMs < 0) {
    // The predicate absorbs spurious wake-ups and returns at once when Set came first.
    state_->cond.wait(hold, [this] { return state_->signalled; });
  } else {
    signalled = state_->cond.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                      [this] { return state_->signalled; });
  }
  --state_->waiters;
  if (!signalled) return kErrEventTimeout;
  // Cleared under the mutex, so one Set releases one Wait; two Sets before a Wait count as one.
  state_->signalled = false;
  return 1;
}

int32_t MEvent::Waiters() {
  if (state_ == nullptr) return 0;
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->waiters;
}

void MEvent::Close() { state_.reset(); }
