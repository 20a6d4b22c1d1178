// The flusher: a list of dirty files (duplicated descriptors) and a list of
// tasks, both under one mutex, served by one thread started on first need.
//
// The thread sleeps until the earliest of: the flush of the listed files is
// due (interval after the first of them was listed), a pending task is due
// (kRetryPeriodMs after the last task pass, or after it was scheduled). It
// takes the whole list out under the mutex and flushes outside it, so a writer
// that lists a file meanwhile starts a new list.
#include "foundation/file_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Listed {
  uint64_t openId;
  int fd;  // a duplicate, closed after its flush
};

struct Task {
  MFlushTask* task;
  bool wanted;
};

void SyncAndClose(const std::vector<Listed>& files, std::atomic<int64_t>& syncs) {
  for (const Listed& listed : files) {
    fdatasync(listed.fd);
    close(listed.fd);
    syncs.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

struct MFileFlusher::Impl {
  std::mutex mutex;
  std::condition_variable wake;      // the thread: new work or stop
  std::condition_variable progress;  // SyncAll and Cancel: a flush or a task finished
  std::vector<Listed> listed;
  Clock::time_point syncDue;
  std::vector<Task> tasks;
  Clock::time_point taskDue;
  MFlushTask* running = nullptr;
  bool flushing = false;
  bool stop = false;
  std::thread thread;
  std::atomic<int32_t> interval{0};
  std::atomic<int64_t> inlineSyncs{0};
  std::atomic<int64_t> backgroundSyncs{0};
  std::atomic<int64_t> passes{0};

  bool AnyTaskWanted() const {
    return std::any_of(tasks.begin(), tasks.end(), [](const Task& t) { return t.wanted; });
  }

  void EnsureThreadLocked() {
    if (!thread.joinable()) thread = std::thread([this] { Loop(); });
  }

  void Loop() {
    std::unique_lock<std::mutex> hold(mutex);
    while (!stop) {
      // At interval 0 only lazily listed files wait here, for SyncAll.
      const bool syncWaiting = !listed.empty() && interval.load(std::memory_order_relaxed) > 0;
      const bool taskWaiting = AnyTaskWanted();
      if (!syncWaiting && !taskWaiting) {
        wake.wait(hold);
        continue;
      }
      Clock::time_point due = Clock::time_point::max();
      if (syncWaiting) due = syncDue;
      if (taskWaiting) due = std::min(due, taskDue);
      if (Clock::now() < due) {
        wake.wait_until(hold, due);
        continue;
      }
      if (syncWaiting && Clock::now() >= syncDue) {
        std::vector<Listed> batch;
        batch.swap(listed);
        flushing = true;
        hold.unlock();
        SyncAndClose(batch, backgroundSyncs);
        hold.lock();
        flushing = false;
        progress.notify_all();
      }
      if (taskWaiting && Clock::now() >= taskDue) RunTasks(hold);
    }
  }

  // One pass over the wanted tasks, each run with the mutex released.
  void RunTasks(std::unique_lock<std::mutex>& hold) {
    std::vector<MFlushTask*> due;
    for (Task& t : tasks) {
      if (!t.wanted) continue;
      t.wanted = false;
      due.push_back(t.task);
    }
    for (MFlushTask* task : due) {
      // Cancelled since the pass began: not run.
      auto it =
          std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.task == task; });
      if (it == tasks.end()) continue;
      running = task;
      hold.unlock();
      const bool done = task->Run();
      hold.lock();
      running = nullptr;
      if (!done) {
        it =
            std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.task == task; });
        if (it != tasks.end()) it->wanted = true;
      }
      progress.notify_all();
    }
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](const Task& t) { return !t.wanted; }),
                tasks.end());
    passes.fetch_add(1, std::memory_order_relaxed);
    taskDue = Clock::now() + std::chrono::milliseconds(kRetryPeriodMs);
  }
};

MFileFlusher::MFileFlusher() : impl_(std::make_unique<Impl>()) {}

MFileFlusher::~MFileFlusher() {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
  SyncAll();
}

void MFileFlusher::SetInterval(int32_t milliseconds) {
  impl_->interval.store(milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}

int32_t MFileFlusher::Interval() const { return impl_->interval.load(std::memory_order_relaxed); }

void MFileFlusher::Written(MFile& file) {
  if (!file.IsOpen()) return;
  if (Interval() == 0) {
    fdatasync(file.fd_);
    impl_->inlineSyncs.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  List(file);
}

void MFileFlusher::WrittenLazily(MFile& file) {
  if (file.IsOpen()) List(file);
}

void MFileFlusher::List(MFile& file) {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  for (const Listed& listed : impl_->listed) {
    if (listed.openId == file.OpenId()) return;
  }
  const int duplicate = fcntl(file.fd_, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    // No descriptor to spare: the file is flushed now instead.
    fdatasync(file.fd_);
    impl_->inlineSyncs.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (impl_->listed.empty()) {
    impl_->syncDue = Clock::now() + std::chrono::milliseconds(Interval());
  }
  impl_->listed.push_back(Listed{file.OpenId(), duplicate});
  impl_->EnsureThreadLocked();
  impl_->wake.notify_all();
}

void MFileFlusher::SyncAll() {
  std::vector<Listed> batch;
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    batch.swap(impl_->listed);
  }
  SyncAndClose(batch, impl_->inlineSyncs);
  std::unique_lock<std::mutex> hold(impl_->mutex);
  impl_->progress.wait(hold, [this] { return !impl_->flushing; });
}

void MFileFlusher::Schedule(MFlushTask* task) {
  if (task == nullptr) return;
  std::lock_guard<std::mutex> hold(impl_->mutex);
  if (!impl_->AnyTaskWanted()) {
    impl_->taskDue = Clock::now() + std::chrono::milliseconds(kRetryPeriodMs);
  }
  auto it = std::find_if(impl_->tasks.begin(), impl_->tasks.end(),
                         [&](const Task& t) { return t.task == task; });
  if (it != impl_->tasks.end()) {
    it->wanted = true;
  } else {
    impl_->tasks.push_back(Task{task, true});
  }
  impl_->EnsureThreadLocked();
  impl_->wake.notify_all();
}

void MFileFlusher::Cancel(MFlushTask* task) {
  std::unique_lock<std::mutex> hold(impl_->mutex);
  impl_->tasks.erase(std::remove_if(impl_->tasks.begin(), impl_->tasks.end(),
                                    [&](const Task& t) { return t.task == task; }),
                     impl_->tasks.end());
  impl_->progress.wait(hold, [&] { return impl_->running != task; });
}

int64_t MFileFlusher::InlineSyncs() const {
  return impl_->inlineSyncs.load(std::memory_order_relaxed);
}

int64_t MFileFlusher::BackgroundSyncs() const {
  return impl_->backgroundSyncs.load(std::memory_order_relaxed);
}

int64_t MFileFlusher::Passes() const { return impl_->passes.load(std::memory_order_relaxed); }

MFileFlusher& TheFileFlusher() {
  static MFileFlusher* instance = new MFileFlusher();  // lives until the process ends
  return *instance;
}
