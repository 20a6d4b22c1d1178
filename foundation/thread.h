// MThread: one worker thread with a cooperative stop and a forced one.
//
// Stop sets the thread's own stop flag, waits up to the time-out for the thread
// function to return, and otherwise cancels the thread (pthread_cancel, which
// unwinds its stack and so leaves the locks it held through MAutoLock) and joins
// it. A cancelled thread that reaches no cancellation point within one more
// second is detached instead, so Stop never hangs. Thread functions check
// ShouldStop at the top of every pass. An exception that escapes a thread
// function ends that thread only; its exit code is not used.
//
// A cancellation unwinds the stack as an exception that is not a C++ one. Any
// catch-all on a cancellable path must let it through, or the process aborts:
//   catch (...) { if (IsThreadCancellation()) throw; ...handle the rest... }
// (catch (abi::__forced_unwind&) { throw; } does the same, but binds a null
// reference, which the undefined-behaviour sanitizer rejects.)
//
// The process-wide stop flag is set once by the shut-down sequence; every
// thread's ShouldStop sees it. Start clears it (no thread is started once
// shut-down has begun). Start / Stop are called from one controlling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

using ThreadFunction = int32_t (*)(void* argument);

// Only inside a catch-all: true while a thread cancellation (or any other
// exception not thrown by C++ code) is being handled; rethrow it at once.
bool IsThreadCancellation();

// Binds the calling thread to one CPU: 1, or a system-error code (no such CPU,
// not allowed).
int32_t PinCurrentThread(int32_t cpu);
// A hint to the CPU inside a busy-wait loop (x86 pause).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void SetProcessStopFlag();
void ClearProcessStopFlag();
bool ProcessStopFlag();

class MThread {
 public:
  MThread();
  ~MThread();
  MThread(const MThread&) = delete;
  MThread& operator=(const MThread&) = delete;

  // Stop(5000); clear both stop flags; start. 1, or a system-error code.
  int32_t Start(const char* name, ThreadFunction function, void* argument);
  void Stop(uint32_t timeoutMs);
  bool ShouldStop() const;
  // Started, not yet stopped, and its function has not returned.
  bool IsRunning() const;
  const std::string& Name() const { return name_; }
  // True when the last thread that Stop ended had to be cancelled; Start clears it.
  bool WasTerminated() const { return terminated_; }

 private:
  struct Impl;  // the native thread and its finished flag
  std::unique_ptr<Impl> impl_;
  bool terminated_ = false;
  std::string name_;
  std::atomic<bool> stop_{false};
};
