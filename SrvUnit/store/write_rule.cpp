#include "SrvUnit/store/write_rule.h"

#include "foundation/stopwatch.h"

WriteOutcome WriteWithRetries(MFile& file, int32_t offset, const void* data, uint32_t length) {
  WriteOutcome outcome;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) MSleep(50);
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

int32_t OpenOrCreateFile(MFile& file, const std::string& path) {
  if (file.Open(path, kFileReadWriteShared) == 1) return 1;
  return file.Create(path);
}
