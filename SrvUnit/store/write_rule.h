// The data files' write rule: write the bytes at their offset; when fewer bytes
// were written than requested, wait 50 ms and write again from the same
// offset, at most 3 attempts in all. The caller logs the outcome with its own
// messages (a success after retries, a final failure). Called under the owning
// table's lock, off the consumer thread (close of day, stop, minute flush).
//
// On the hot path a file is written once, never waited for: a failed write
// starts an outage of that file (WriteOutage), the data stays in memory and the
// owning table retries from a background pass of the file flusher. The flush to
// disk that the rule asks for after a write is FileWritten: at once when
// [MarketConfig] SyncIntervalMs is 0, else by the flusher within that interval.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/file.h"

struct WriteOutcome {
  bool ok = false;
  int32_t written = 0;  // bytes written by the last attempt, or its error code
  int32_t retries = 0;  // failed attempts before the successful one
};

WriteOutcome WriteWithRetries(MFile& file, int32_t offset, const void* data, uint32_t length);

// One attempt, no wait: true when every byte was written; *written (when
// given) gets the byte count or the error code.
bool WriteOnce(MFile& file, int32_t offset, const void* data, uint32_t length,
               int32_t* written = nullptr);

// The write rule's 50 ms wait before a retry, and the waits made so far in
// this process (tests: the update path must make none).
void WaitBeforeRetry();
int64_t WriteRuleWaits();

// Opens an existing file for reading and writing, else creates it: 1 or the
// error code of the creation (ELOOP for a symbolic link at `path`, which is
// never followed).
int32_t OpenOrCreateFile(MFile& file, const std::string& path);

// After a write the rule flushes (mavnow.kdt, mavinfo.kdt, and mavtran.kdt
// record by record), and after a write the rule does not flush (mavnowex.kdt,
// the trend images): the flusher makes it durable within its interval, or at
// the next SyncAll (minute flush, close, stop) when the interval is 0. Both
// take the interval from the settings.
void FileWritten(MFile& file);
void FileWrittenLazily(MFile& file);

// One file's writes over time: healthy, or in an outage from a failed write
// (or open) until the next write that succeeds. The owner logs one line where
// Fail returns true and one where Recover does. Guarded by the owner's lock.
class WriteOutage {
 public:
  bool Active() const { return active_; }
  // A failed attempt; true for the first of an outage.
  bool Fail() {
    ++failures_;
    if (active_) return false;
    active_ = true;
    return true;
  }
  // A successful write; true when it ended an outage, with *failures the
  // attempts that failed in it.
  bool Recover(int32_t* failures) {
    if (!active_) return false;
    *failures = failures_;
    active_ = false;
    failures_ = 0;
    return true;
  }
  void Reset() {
    active_ = false;
    failures_ = 0;
  }

 private:
  bool active_ = false;
  int32_t failures_ = 0;
};
