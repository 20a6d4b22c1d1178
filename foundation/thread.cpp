// Worker threads over pthreads.
//
// The thread and its controller share one heap block (function, argument,
// name, finished flag). The thread holds its own reference, so the block
// outlives an MThread that had to give up on a thread that would not end.
// The finished flag is set by a guard on the thread's stack: it is set when
// the function returns, when an exception leaves it, and when a cancellation
// unwinds it, so Stop waits on a condition variable against the monotonic
// clock and joins only a thread that is on its way out.
//
// Stopping is cooperative first (the stop flags), then pthread_cancel. A
// cancelled thread ends at its next cancellation point (sleeping, waiting on
// a condition variable, reading a descriptor); one that reaches none within
// a further second is detached and left to end when it can.
#include "foundation/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "foundation/error_code.h"

namespace {

std::atomic<bool> g_processStop{false};

// How long Stop waits for a cancelled thread to unwind before it detaches it.
constexpr std::chrono::milliseconds kCancelGrace{1000};

// Linux keeps at most 15 bytes of a thread name; cut at a character boundary
// so a UTF-8 name never ends in half a character.
std::string ShortThreadName(const char* name) {
  std::string whole = name != nullptr ? name : "";
  if (whole.size() <= 15) return whole;
  std::size_t end = 15;
  while (end > 0 && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80) --end;
  return whole.substr(0, end);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds only. A cancellation unwinds the thread's stack
// without returning from its frames, so their guard areas stay marked below
// the stack pointer. The first cleanup on the way up asks the sanitizer to
// clear them, and the sanitizer's own probe of the signal stack, whose buffer
// lies in that area, would be reported as a bad write and abort the process.
// Only that probe's check is waived; everything else stays checked.
extern "C" const char* __asan_default_suppressions() { return "interceptor_name:sigaltstack\n"; }
#endif

bool IsThreadCancellation() {
  // A cancellation is not a C++ exception: libstdc++ hands out no pointer to it.
  return !std::current_exception();
}

void SetProcessStopFlag() { g_processStop.store(true); }
void ClearProcessStopFlag() { g_processStop.store(false); }
bool ProcessStopFlag() { return g_processStop.load(); }

struct MThread::Impl {
  struct Shared {
    ThreadFunction function = nullptr;
    void* argument = nullptr;
    std::string shortName;
    std::mutex mutex;
    std::condition_variable cond;
    bool finished = false;
  };

  pthread_t handle{};
  bool joinable = false;
  std::shared_ptr<Shared> shared;

  // Sets the finished flag when the thread's stack unwinds past it.
  struct FinishGuard {
    Shared* shared;
    ~FinishGuard() {
      {
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->finished = true;
      }
      shared->cond.notify_all();
    }
  };

  static void* Run(void* raw);
  // Waits until the thread has finished or the time-out passed; true when finished.
  bool WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(shared->mutex);
    return shared->cond.wait_for(hold, timeout, [this] { return shared->finished; });
  }
};

void* MThread::Impl::Run(void* raw) {
  std::shared_ptr<Shared> shared;
  {
    auto* handover = static_cast<std::shared_ptr<Shared>*>(raw);
    shared = std::move(*handover);
    delete handover;
  }
  FinishGuard guard{shared.get()};
  if (!shared->shortName.empty()) pthread_setname_np(pthread_self(), shared->shortName.c_str());
  try {
    shared->function(shared->argument);  // the exit code is not used
  } catch (...) {
    if (IsThreadCancellation()) throw;  // must go on unwinding, or the process aborts
    // Any other exception that escapes a thread function ends that thread only.
  }
  return nullptr;
}

MThread::MThread() : impl_(std::make_unique<Impl>()) {}

MThread::~MThread() { Stop(5000); }

int32_t MThread::Start(const char* name, ThreadFunction function, void* argument) {
  Stop(5000);
  ClearProcessStopFlag();
  stop_.store(false);
  terminated_ = false;
  name_ = name != nullptr ? name : "";

  auto shared = std::make_shared<Impl::Shared>();
  shared->function = function;
  shared->argument = argument;
  shared->shortName = ShortThreadName(name);

  auto* handover = new std::shared_ptr<Impl::Shared>(shared);
  pthread_t handle{};
  int rc = pthread_create(&handle, nullptr, &Impl::Run, handover);
  if (rc != 0) {
    delete handover;
    return MErrorCode::FromErrno(rc);
  }
  impl_->handle = handle;
  impl_->joinable = true;
  impl_->shared = std::move(shared);
  return 1;
}

void MThread::Stop(uint32_t timeoutMs) {
  stop_.store(true);
  if (!impl_->joinable) return;
  if (pthread_equal(impl_->handle, pthread_self())) return;  // a thread cannot wait for itself

  bool finished = impl_->WaitFinished(std::chrono::milliseconds(timeoutMs));
  terminated_ = !finished;
  if (finished) {
    pthread_join(impl_->handle, nullptr);
  } else {
    pthread_cancel(impl_->handle);
    if (impl_->WaitFinished(kCancelGrace)) {
      pthread_join(impl_->handle, nullptr);
    } else {
      // Reaches no cancellation point: let it end on its own; its shared block
      // stays alive through the thread's own reference.
      pthread_detach(impl_->handle);
    }
  }
  impl_->joinable = false;
  impl_->shared.reset();
}

bool MThread::ShouldStop() const { return stop_.load() || g_processStop.load(); }

bool MThread::IsRunning() const {
  if (!impl_->joinable) return false;
  std::lock_guard<std::mutex> hold(impl_->shared->mutex);
  return !impl_->shared->finished;
}

int32_t PinCurrentThread(int32_t cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return MErrorCode::FromErrno(EINVAL);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  const int rc = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  return rc == 0 ? 1 : MErrorCode::FromErrno(rc);
}
