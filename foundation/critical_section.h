// MCriticalSection: a recursive mutex (the thread that holds it may enter it
// again). MAutoLock: holds at most one section and leaves it on Leave or on
// destruction; a second Leave does nothing. A forced termination of a thread
// unwinds its stack, so a section held through MAutoLock is left.
#pragma once

#include <mutex>

class MCriticalSection {
 public:
  MCriticalSection() = default;
  MCriticalSection(const MCriticalSection&) = delete;
  MCriticalSection& operator=(const MCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class MAutoLock {
 public:
  MAutoLock() = default;
  explicit MAutoLock(MCriticalSection* section) { Enter(section); }
  ~MAutoLock() { Leave(); }
  MAutoLock(const MAutoLock&) = delete;
  MAutoLock& operator=(const MAutoLock&) = delete;

  void Enter(MCriticalSection* section) {
    Leave();
    section_ = section;
    if (section_ != nullptr) section_->Enter();
  }
  void Leave() {
    if (section_ != nullptr) {
      MCriticalSection* held = section_;
      section_ = nullptr;
      held->Leave();
    }
  }

 private:
  MCriticalSection* section_ = nullptr;
};
