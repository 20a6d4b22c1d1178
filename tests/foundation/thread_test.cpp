// MThread: cooperative stop, forced stop after the time-out, the process-wide
// stop flag and thread names.
#include "foundation/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/stopwatch.h"
#include "support/wait_for.h"

namespace {

// A worker that loops until its thread's ShouldStop, as the unit's threads do.
struct Cooperative {
  MThread* thread = nullptr;
  std::atomic<int> passes{0};
  std::atomic<bool> ended{false};

  static int32_t Run(void* raw) {
    auto* self = static_cast<Cooperative*>(raw);
    while (!self->thread->ShouldStop()) {
      ++self->passes;
      MSleep(5);
    }
    self->ended = true;
    return 0;
  }
};

class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearProcessStopFlag(); }
};

TEST_F(ThreadTest, StopOnANeverStartedThreadOnlySetsTheFlag) {
  MThread thread;
  EXPECT_FALSE(thread.ShouldStop());
  EXPECT_FALSE(thread.IsRunning());
  thread.Stop(0);
  EXPECT_TRUE(thread.ShouldStop());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.WasTerminated());
  thread.Stop(0);  // twice is harmless
}

TEST_F(ThreadTest, CooperativeStop) {
  MThread thread;
  Cooperative work;
  work.thread = &thread;
  ASSERT_EQ(thread.Start("行情处理", &Cooperative::Run, &work), 1);
  EXPECT_EQ(thread.Name(), "行情处理");
  ASSERT_TRUE(WaitFor([&] { return work.passes.load() > 0; }));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.ShouldStop());
  thread.Stop(60000);
  EXPECT_TRUE(work.ended.load());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.WasTerminated());
}

TEST_F(ThreadTest, AThreadThatEndedIsJoinedAtOnce) {
  MThread thread;
  std::atomic<bool> ran{false};
  auto once = [](void* raw) -> int32_t {
    static_cast<std::atomic<bool>*>(raw)->store(true);
    return 7;  // the exit code is not used
  };
  ASSERT_EQ(thread.Start("once", once, &ran), 1);
  ASSERT_TRUE(WaitFor([&] { return ran.load() && !thread.IsRunning(); }));
  MStopwatch watch;
  thread.Stop(120000);
  EXPECT_LT(watch.Elapsed(), 60000u);  // did not sit out the time-out
  EXPECT_FALSE(thread.WasTerminated());
  EXPECT_FALSE(thread.IsRunning());
}

TEST_F(ThreadTest, ProcessStopFlagReachesEveryThread) {
  MThread first, second;
  Cooperative a, b;
  a.thread = &first;
  b.thread = &second;
  ASSERT_EQ(first.Start("first", &Cooperative::Run, &a), 1);
  ASSERT_EQ(second.Start("second", &Cooperative::Run, &b), 1);
  EXPECT_FALSE(ProcessStopFlag());
  SetProcessStopFlag();
  EXPECT_TRUE(ProcessStopFlag());
  EXPECT_TRUE(first.ShouldStop());
  EXPECT_TRUE(second.ShouldStop());
  // Both leave their loops on their own, before any Stop.
  EXPECT_TRUE(WaitFor([&] { return a.ended.load() && b.ended.load(); }));
  EXPECT_FALSE(first.IsRunning());
  first.Stop(60000);
  second.Stop(60000);
  EXPECT_FALSE(first.WasTerminated());
  EXPECT_FALSE(second.WasTerminated());
}

TEST_F(ThreadTest, StartClearsTheStopFlagsAndStopsTheOldThread) {
  MThread thread;
  Cooperative old, fresh;
  old.thread = &thread;
  fresh.thread = &thread;
  ASSERT_EQ(thread.Start("old", &Cooperative::Run, &old), 1);
  SetProcessStopFlag();
  ASSERT_TRUE(WaitFor([&] { return old.ended.load(); }));
  thread.Stop(60000);
  EXPECT_TRUE(thread.ShouldStop());

  ASSERT_EQ(thread.Start("fresh", &Cooperative::Run, &fresh), 1);
  EXPECT_FALSE(ProcessStopFlag());
  EXPECT_FALSE(thread.ShouldStop());
  ASSERT_TRUE(WaitFor([&] { return fresh.passes.load() > 0; }));

  // Start on a running thread stops that one first.
  Cooperative third;
  third.thread = &thread;
  ASSERT_EQ(thread.Start("third", &Cooperative::Run, &third), 1);
  EXPECT_TRUE(fresh.ended.load());
  EXPECT_FALSE(thread.WasTerminated());
  EXPECT_EQ(thread.Name(), "third");
  ASSERT_TRUE(WaitFor([&] { return third.passes.load() > 0; }));
}

// Holds a lock and never looks at its stop flag.
struct Stubborn {
  MCriticalSection* section = nullptr;
  std::atomic<bool> holding{false};
  std::atomic<bool> unwound{false};

  struct Mark {
    std::atomic<bool>* flag;
    ~Mark() { flag->store(true); }
  };

  static int32_t Run(void* raw) {
    auto* self = static_cast<Stubborn*>(raw);
    Mark mark{&self->unwound};
    MAutoLock lock(self->section);
    self->holding = true;
    try {
      for (;;) MSleep(10);
    } catch (...) {
      if (IsThreadCancellation()) throw;  // the cancellation must go on unwinding
      return -1;
    }
  }
};

TEST_F(ThreadTest, AThreadThatIgnoresItsStopIsTerminated) {
  MCriticalSection section;
  Stubborn work;
  work.section = &section;
  MThread thread;
  ASSERT_EQ(thread.Start("stubborn", &Stubborn::Run, &work), 1);
  ASSERT_TRUE(WaitFor([&] { return work.holding.load(); }));
  EXPECT_FALSE(section.TryEnter());

  thread.Stop(100);
  EXPECT_TRUE(thread.WasTerminated());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(work.unwound.load());  // its stack was unwound
  ASSERT_TRUE(section.TryEnter());   // and the lock it held was left
  section.Leave();

  // The object can start a thread again, and that one stops normally.
  Cooperative next;
  next.thread = &thread;
  ASSERT_EQ(thread.Start("next", &Cooperative::Run, &next), 1);
  EXPECT_FALSE(thread.WasTerminated());
  thread.Stop(60000);
  EXPECT_TRUE(next.ended.load());
  EXPECT_FALSE(thread.WasTerminated());
}

// Spins without ever reaching a cancellation point until released.
struct Spinner {
  std::atomic<bool> spinning{false};
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};

  static int32_t Run(void* raw) {
    auto* self = static_cast<Spinner*>(raw);
    self->spinning = true;
    while (!self->release.load()) {
    }
    self->done = true;
    return 0;
  }
};

TEST_F(ThreadTest, AThreadThatCannotBeCancelledDoesNotHangStop) {
  Spinner work;
  {
    MThread thread;
    ASSERT_EQ(thread.Start("spinner", &Spinner::Run, &work), 1);
    ASSERT_TRUE(WaitFor([&] { return work.spinning.load(); }));
    thread.Stop(50);  // gives up after the time-out and the cancellation grace
    EXPECT_TRUE(thread.WasTerminated());
    EXPECT_FALSE(thread.IsRunning());
  }  // the MThread is gone; the thread still runs, detached
  EXPECT_FALSE(work.done.load());
  work.release = true;
  EXPECT_TRUE(WaitFor([&] { return work.done.load(); }));
}

TEST_F(ThreadTest, AnEscapingExceptionEndsOnlyTheThread) {
  MThread thread;
  auto throwing = [](void*) -> int32_t { throw std::runtime_error("escapes"); };
  ASSERT_EQ(thread.Start("throws", throwing, nullptr), 1);
  ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
  thread.Stop(60000);
  EXPECT_FALSE(thread.WasTerminated());
}

std::string NameSeenByThread(const char* name) {
  struct Probe {
    char seen[32] = {};
    std::atomic<bool> done{false};
  } probe;
  auto read = [](void* raw) -> int32_t {
    auto* p = static_cast<Probe*>(raw);
    pthread_getname_np(pthread_self(), p->seen, sizeof p->seen);
    p->done = true;
    return 0;
  };
  MThread thread;
  if (thread.Start(name, read, &probe) != 1) return "<start failed>";
  WaitFor([&] { return probe.done.load(); });
  thread.Stop(60000);
  return probe.seen;
}

TEST_F(ThreadTest, SystemNameIsCutAtACharacterBoundary) {
  EXPECT_EQ(NameSeenByThread("DcdProcess"), "DcdProcess");
  EXPECT_EQ(NameSeenByThread("QueueConsumerThread"), "QueueConsumerTh");  // 15 bytes
  // 3-byte characters: 18 bytes cut to 15, 2 + 15 bytes cut to 14.
  EXPECT_EQ(NameSeenByThread("行情处理线程"), "行情处理线");
  EXPECT_EQ(NameSeenByThread("ab行情处理线程"), "ab行情处理");
}

}  // namespace
