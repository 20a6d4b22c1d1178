// MCriticalSection: a recursive mutex (the thread that holds it may enter it
// again). MAutoLock: holds at most one section and leaves it on Leave or on
// destruction; a second Leave does nothing. SectionLock: holds one section
// from its construction to Leave or destruction, and tells the compiler's
// thread-safety analysis so (MAutoLock, whose section may change or be null,
// is invisible to it). A forced termination of a thread unwinds its stack, so
// a section held through either guard is left.
//
// The analysis refuses taking a section the thread already holds, although
// the mutex would allow it: code it checks never re-enters a section.
#pragma once

#include <mutex>

#include "foundation/thread_annotations.h"

class CAPABILITY("mutex") MCriticalSection {
 public:
  MCriticalSection() = default;
  MCriticalSection(const MCriticalSection&) = delete;
  MCriticalSection& operator=(const MCriticalSection&) = delete;

  void Enter() ACQUIRE() { mutex_.lock(); }
  bool TryEnter() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void Leave() RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// The section a MAutoLock holds is known only at run time, which the analysis
// cannot follow: its members are not checked, and what it holds is not seen.
class MAutoLock {
 public:
  MAutoLock() = default;
  explicit MAutoLock(MCriticalSection* section) { Enter(section); }
  ~MAutoLock() { Leave(); }
  MAutoLock(const MAutoLock&) = delete;
  MAutoLock& operator=(const MAutoLock&) = delete;

  void Enter(MCriticalSection* section) NO_THREAD_SAFETY_ANALYSIS {
    Leave();
    section_ = section;
    if (section_ != nullptr) section_->Enter();
  }
  void Leave() NO_THREAD_SAFETY_ANALYSIS {
    if (section_ != nullptr) {
      MCriticalSection* held = section_;
      section_ = nullptr;
      held->Leave();
    }
  }

 private:
  MCriticalSection* section_ = nullptr;
};

// The section is held from construction; Leave leaves it early (the analysis
// refuses a second Leave and any use of what it guards after the first).
class SCOPED_CAPABILITY SectionLock {
 public:
  explicit SectionLock(MCriticalSection& section) ACQUIRE(section) : section_(&section) {
    section.Enter();
  }
  ~SectionLock() RELEASE() { Leave(); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

  void Leave() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (section_ != nullptr) {
      MCriticalSection* held = section_;
      section_ = nullptr;
      held->Leave();
    }
  }

 private:
  MCriticalSection* section_;
};
