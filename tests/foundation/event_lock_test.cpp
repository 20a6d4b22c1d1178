// MEvent (auto-reset) and MCriticalSection / MAutoLock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/critical_section.h"
#include "foundation/error_code.h"
#include "foundation/event.h"
#include "foundation/stopwatch.h"
#include "support/wait_for.h"

namespace {

// Whether another thread can enter the section right now (and leaves it again).
bool FreeForOtherThread(MCriticalSection* section) {
  bool entered = false;
  std::thread other([&] {
    entered = section->TryEnter();
    if (entered) section->Leave();
  });
  other.join();
  return entered;
}

TEST(EventTest, OneSetLetsOneWaitPass) {
  MEvent event;
  ASSERT_EQ(event.Create(), 1);
  EXPECT_TRUE(event.IsCreated());
  EXPECT_EQ(event.Wait(0), kErrEventTimeout);  // starts non-signalled
  event.Set();
  event.Set();  // not counted
  EXPECT_EQ(event.Wait(0), 1);
  EXPECT_EQ(event.Wait(0), kErrEventTimeout);
  EXPECT_EQ(event.Wait(20), kErrEventTimeout);
}

TEST(EventTest, SetWakesExactlyOneWaiter) {
  MEvent event;
  ASSERT_EQ(event.Create(), 1);
  std::atomic<int> passed{0};
  auto waiter = [&] {
    if (event.Wait(-1) == 1) ++passed;
  };
  std::thread first(waiter);
  std::thread second(waiter);
  ASSERT_TRUE(WaitFor([&] { return event.Waiters() == 2; }));
  event.Set();
  // One waiter passes and leaves; the other is still counted, so still blocked.
  ASSERT_TRUE(WaitFor([&] { return passed.load() == 1 && event.Waiters() == 1; }));
  EXPECT_EQ(passed.load(), 1);
  event.Set();
  first.join();
  second.join();
  EXPECT_EQ(passed.load(), 2);
}

TEST(EventTest, SetFromAnotherThreadEndsATimedWait) {
  MEvent event;
  ASSERT_EQ(event.Create(), 1);
  std::thread setter([&] {
    while (event.Waiters() == 0) MSleep(1);  // the wait below has begun
    event.Set();
  });
  EXPECT_EQ(event.Wait(60000), 1);
  setter.join();
}

TEST(EventTest, NotCreatedOrClosed) {
  MEvent event;
  EXPECT_FALSE(event.IsCreated());
  event.Set();  // nothing to signal
  EXPECT_EQ(event.Wait(0), kErrEventTimeout);
  EXPECT_EQ(event.Wait(-1), kErrEventTimeout);  // must not block

  ASSERT_EQ(event.Create(), 1);
  event.Set();
  ASSERT_EQ(event.Create(), 1);  // a new event: the old signal is gone
  EXPECT_EQ(event.Wait(0), kErrEventTimeout);
  event.Close();
  EXPECT_FALSE(event.IsCreated());
  EXPECT_EQ(event.Wait(0), kErrEventTimeout);
  event.Close();
}

TEST(AutoLockTest, LeaveTwiceLeavesOnce) {
  MCriticalSection section;
  section.Enter();  // held once directly
  {
    MAutoLock lock(&section);  // and once through the lock (recursive)
    lock.Leave();
    lock.Leave();
    EXPECT_FALSE(FreeForOtherThread(&section));
  }
  EXPECT_FALSE(FreeForOtherThread(&section));  // the destructor left nothing more
  section.Leave();
  EXPECT_TRUE(FreeForOtherThread(&section));
}

// An early Leave and the destructor leave the section once between them, so
// a hold the thread had before (the section is recursive) is kept.
TEST(SectionLockTest, HoldsUntilLeftOrDestroyedAndLeavesOnce) {
  MCriticalSection section;
  {
    SectionLock hold(section);
    EXPECT_FALSE(FreeForOtherThread(&section));
  }
  EXPECT_TRUE(FreeForOtherThread(&section));
  section.Enter();  // held once directly
  {
    SectionLock hold(section);
    hold.Leave();
    EXPECT_FALSE(FreeForOtherThread(&section));
  }
  EXPECT_FALSE(FreeForOtherThread(&section));  // the destructor left nothing more
  section.Leave();
  EXPECT_TRUE(FreeForOtherThread(&section));
}

TEST(AutoLockTest, HoldsUntilDestroyedAndSwitchesSections) {
  MCriticalSection a, b;
  {
    MAutoLock lock;
    EXPECT_TRUE(FreeForOtherThread(&a));  // holds nothing yet
    lock.Enter(&a);
    EXPECT_FALSE(FreeForOtherThread(&a));
    lock.Enter(&b);  // leaves a first
    EXPECT_TRUE(FreeForOtherThread(&a));
    EXPECT_FALSE(FreeForOtherThread(&b));
  }
  EXPECT_TRUE(FreeForOtherThread(&b));
  MAutoLock none(nullptr);
  none.Leave();
}

}  // namespace
