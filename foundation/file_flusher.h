// MFileFlusher: group commit for the data files, and a background pass for
// work that must not run on a writer's thread.
//
// A writer calls Written(file) after a write that its rule flushes to disk.
// With an interval of 0 the file is flushed (fdatasync) at once on the
// writer's thread. Otherwise the file joins a list of dirty files (once,
// however many writes follow) and the flusher's own thread flushes every
// listed file at most `interval` ms after the first write that listed it: one
// flush per file per interval, and the writer never waits for the disk. The
// list holds a duplicate of the file's descriptor, so a file that is closed,
// or closed and opened again (on the same path or another), while it is listed
// still gets its own data flushed, and the thread never touches the writer's
// MFile. WrittenLazily lists a file the rule itself never flushes: above 0
// the thread flushes it with the others, at 0 it waits for the next SyncAll
// (the minute flush, the close, the stop). SyncAll flushes every listed file
// now and returns once they, and any flush the thread had in progress, are
// done; so every file written through the flusher is on the disk after it.
//
// Tasks: Schedule(task) has the flusher's thread call task->Run() about every
// kRetryPeriodMs until one Run returns true (nothing left to do); scheduling a
// task again while it is pending or running makes it run again. Run is called
// with no lock of the flusher held, so it may take the writers' locks and call
// Written and Schedule. Cancel returns once the task is neither pending nor
// running; it must not be called from the task's own Run.
//
// Thread-safe. Lock order: a writer's own locks before the flusher's.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/file.h"

class MFlushTask {
 public:
  virtual ~MFlushTask() = default;
  // One pass of the task on the flusher's thread; true when nothing is left to do.
  virtual bool Run() = 0;
};

class MFileFlusher {
 public:
  static constexpr int32_t kRetryPeriodMs = 100;

  MFileFlusher();
  // Stops the thread, then flushes what is still listed.
  ~MFileFlusher();
  MFileFlusher(const MFileFlusher&) = delete;
  MFileFlusher& operator=(const MFileFlusher&) = delete;

  // The longest time a written file waits for its flush; 0 (or less) flushes in Written.
  void SetInterval(int32_t milliseconds);
  int32_t Interval() const;

  void Written(MFile& file);
  void WrittenLazily(MFile& file);
  void SyncAll();

  void Schedule(MFlushTask* task);
  void Cancel(MFlushTask* task);

  // Counters for tests and benchmarks: flushes (fdatasync calls) made on the
  // callers' threads (Written at interval 0, SyncAll) and on the flusher's
  // thread, and task passes run.
  int64_t InlineSyncs() const;
  int64_t BackgroundSyncs() const;
  int64_t Passes() const;

 private:
  struct Impl;
  void List(MFile& file);
  std::unique_ptr<Impl> impl_;
};

// The process-wide flusher every data file uses. Lives until the process ends.
MFileFlusher& TheFileFlusher();
