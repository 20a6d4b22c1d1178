// A table guarded the way the store's tables are. Compiled as it stands it
// keeps every lock rule; each LOCK_CASE_* macro plants one broken rule that
// the analysis must refuse.
#include "foundation/critical_section.h"
#include "foundation/thread_annotations.h"

class Table {
 public:
  int Get() EXCLUDES(lock_) {
    SectionLock hold(lock_);
    return GetLocked();
  }

  void Set(int value) EXCLUDES(lock_) {
    SectionLock hold(lock_);
    value_ = value;
#if defined(LOCK_CASE_TAKEN_TWICE)
    Get();  // re-enters the held lock
#endif
  }

  int LeaveEarly() EXCLUDES(lock_) {
    SectionLock hold(lock_);
    const int value = value_;
    hold.Leave();
#if defined(LOCK_CASE_READ_AFTER_LEAVE)
    return value_;
#endif
    return value;
  }

  bool SetIfFree(int value) EXCLUDES(lock_) {
#if defined(LOCK_CASE_TRY_UNCHECKED)
    lock_.TryEnter();
#else
    if (!lock_.TryEnter()) return false;
#endif
    value_ = value;
    lock_.Leave();
    return true;
  }

#if defined(LOCK_CASE_UNGUARDED_READ)
  int Peek() { return value_; }
#endif
#if defined(LOCK_CASE_HELPER_WITHOUT_LOCK)
  int Peek() { return GetLocked(); }
#endif
#if defined(LOCK_CASE_LEFT_HELD)
  void Hold() EXCLUDES(lock_) { lock_.Enter(); }
#endif

 private:
  int GetLocked() REQUIRES(lock_) { return value_; }

  MCriticalSection lock_;
  int value_ GUARDED_BY(lock_) = 0;
};

int main() {
  Table table;
  table.Set(1);
  table.SetIfFree(2);
  return table.Get() + table.LeaveEarly() == 4 ? 0 : 1;
}
