// The ring of records waiting for the publisher's thread.
#include "SrvUnit/publish/record_buffer.h"

#include <chrono>

// The oldest record sits at head_ and the rest follow it, wrapping past the end of slots_. At
// least one slot must exist, as SetCapacity takes a remainder by slots_.size().
PublishBuffer::PublishBuffer(std::size_t capacity) : slots_(capacity > 0 ? capacity : 1) {}

bool PublishBuffer::Push(const PublishItem& item) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (count_ == slots_.size()) {
      ++dropped_;
      return false;
    }
    std::size_t at = head_ + count_;
    // Both terms are below or at the size, so one subtraction is enough: with 4 slots, head_ 3 and
    // count_ 2, 5 becomes slot 1.
    if (at >= slots_.size()) at -= slots_.size();
    slots_[at] = item;
    ++count_;
    // Only a sleeping taker needs the (comparatively costly) wake-up.
    wake = waiting_;
    // Cleared under the lock, so further pushes before the taker runs do not notify again.
    waiting_ = false;
  }
  if (wake) ready_.notify_one();
  return true;
}

std::size_t PublishBuffer::Take(std::vector<PublishItem>* out, std::size_t max, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (count_ == 0 && !woken_ && timeoutMs > 0) {
    waiting_ = true;
    ready_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [&] { return count_ > 0 || woken_; });
    waiting_ = false;
  }
  // A Wake that came before the wait is remembered until here, then used up: it cuts short one
  // Take only.
  woken_ = false;
  std::size_t taken = 0;
  while (taken < max && count_ > 0) {
    out->push_back(slots_[head_]);
    head_ = head_ + 1 == slots_.size() ? 0 : head_ + 1;
    --count_;
    ++taken;
  }
  return taken;
}

void PublishBuffer::SetCapacity(std::size_t capacity) {
  if (capacity == 0) capacity = 1;
  std::lock_guard<std::mutex> hold(mutex_);
  if (capacity == slots_.size()) return;
  std::vector<PublishItem> slots(capacity);
  const std::size_t kept = count_ < capacity ? count_ : capacity;
  // Unrolls the ring from slot 0, oldest first: 5 records cut to a capacity of 3 add 2 to
  // dropped_.
  for (std::size_t i = 0; i < kept; ++i) slots[i] = slots_[(head_ + i) % slots_.size()];
  dropped_ += count_ - kept;
  slots_ = std::move(slots);
  head_ = 0;
  count_ = kept;
}

std::size_t PublishBuffer::Capacity() {
  std::lock_guard<std::mutex> hold(mutex_);
  return slots_.size();
}

void PublishBuffer::Wake() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    woken_ = true;
  }
  ready_.notify_one();
}

std::size_t PublishBuffer::Size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return count_;
}

uint64_t PublishBuffer::Dropped() {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}
