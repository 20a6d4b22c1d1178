/*
 * Writes blocks at given offsets, either retrying with blocking waits or trying once, and hands
 * written files to the shared flusher; the only state kept here is the process-wide wait counter.
 */
#include "SrvUnit/store/write_rule.h"

#include <atomic>
#include <cerrno>

#include "foundation/error_code.h"
#include "foundation/file_flusher.h"
#include "foundation/stopwatch.h"

namespace {
std::atomic<int64_t> g_waits{0};
}  // namespace

WriteOutcome WriteWithRetries(MFile& file, int32_t offset, const void* data, uint32_t length) {
  WriteOutcome outcome;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Waits fall only between attempts, so success on the third try reports retries 2 after two
    // waits, and total failure also costs two.
    if (attempt > 0) WaitBeforeRetry();
    outcome.written = file.WriteAt(offset, data, length);
    if (outcome.written == static_cast<int32_t>(length)) {
      outcome.ok = true;
      outcome.retries = attempt;
      return outcome;
    }
  }
  outcome.retries = 3;
  return outcome;
}

bool WriteOnce(MFile& file, int32_t offset, const void* data, uint32_t length, int32_t* written) {
  const int32_t result = file.WriteAt(offset, data, length);
  if (written != nullptr) *written = result;
  return result == static_cast<int32_t>(length);
}

void WaitBeforeRetry() {
  g_waits.fetch_add(1, std::memory_order_relaxed);
  MSleep(50);
}

int64_t WriteRuleWaits() { return g_waits.load(std::memory_order_relaxed); }

int32_t OpenOrCreateFile(MFile& file, const std::string& path) {
  const int32_t opened = file.Open(path, kFileReadWriteShared | kFileNoFollow);
  // A link's error returns before Create is tried; any other open failure goes on to Create, whose
  // result replaces the open error.
  if (opened == 1 || opened == MErrorCode::FromErrno(ELOOP)) return opened;
  return file.Create(path);
}

void FileWritten(MFile& file) { TheFileFlusher().Written(file); }

void FileWrittenLazily(MFile& file) { TheFileFlusher().WrittenLazily(file); }
