/*
 * Keeps two text files on stdio handles. The state file holds one padded line: Write formats a
 * whole SimSavedState into it, and Read takes it apart again without needing an open object. The
 * push log gathers lines in memory through Add and AddComment until Flush hands them over
 * together. In both classes a null handle means switched off, and Open closes the previous handle
 * first.
 */
#include "drivers/sim/sim_journal.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>

namespace {

constexpr size_t kStateLineSize = 192;  // fixed, so a rewrite never leaves a tail
constexpr const char* kStateTag = "zarnisim-state";
constexpr unsigned long long kMaxSteps = 1000000000ULL;  // a replay of a few minutes at most

}  // namespace

int64_t SimWallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SimStateFile::~SimStateFile() { Close(); }

std::optional<SimSavedState> SimStateFile::Read(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  char line[kStateLineSize + 1] = {};
  size_t got = std::fread(line, 1, kStateLineSize, f);
  std::fclose(f);
  // The buffer has one byte more than a full line, so the terminator fits even after reading all
  // 192 bytes.
  line[got] = '\0';
  SimSavedState s;
  char tag[32] = {};
  int version = 0, closed = 0;
  unsigned long long seed = 0, steps = 0;
  long long origin = 0;
  int n = std::sscanf(line,
                      "%31s %d date=%" SCNd32 " seed=%llu market=%" SCNd32
                      " origin_ms=%lld start=%" SCNd32 " speed=%lf steps=%llu closed=%d",
                      tag, &version, &s.marketDate, &seed, &s.marketKind, &origin, &s.startSecond,
                      &s.speed, &steps, &closed);
  // All ten fields must convert, so a cut-off or empty file counts as no saved state.
  if (n != 10 || std::strcmp(tag, kStateTag) != 0 || version != 1) return std::nullopt;
  // Written as !(speed > 0) so that a NaN is refused too. 86399 is the last second of a day.
  if (s.startSecond < 0 || s.startSecond > 86399 || !(s.speed > 0) || steps > kMaxSteps) {
    return std::nullopt;
  }
  s.seed = seed;
  s.steps = steps;
  s.originMs = origin;
  s.closed = closed != 0;
  return s;
}

bool SimStateFile::Open(const std::string& path, std::string& error) {
  Close();
  // "r+b" keeps the existing line until the first Write; "w+b" empties the file, so it is only the
  // fallback.
  file_ = std::fopen(path.c_str(), "r+b");
  if (file_ == nullptr) file_ = std::fopen(path.c_str(), "w+b");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);  // each line is one write
  return true;
}

bool SimStateFile::Write(const SimSavedState& s) {
  if (file_ == nullptr) return false;
  if (written_ && *written_ == s) return true;
  char line[kStateLineSize];
  std::memset(line, ' ', sizeof line);
  int n = std::snprintf(line, sizeof line,
                        "%s 1 date=%" PRId32 " seed=%llu market=%" PRId32
                        " origin_ms=%lld start=%" PRId32 " speed=%.6f steps=%llu closed=%d",
                        kStateTag, s.marketDate, static_cast<unsigned long long>(s.seed),
                        s.marketKind, static_cast<long long>(s.originMs), s.startSecond, s.speed,
                        static_cast<unsigned long long>(s.steps), s.closed ? 1 : 0);
  // The longest accepted text is 190 characters, which leaves the last byte for the newline. The
  // next line then overwrites snprintf's terminator with a space, so no NUL reaches the file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof line - 1) return false;
  line[n] = ' ';
  line[sizeof line - 1] = '\n';
  if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
  if (std::fwrite(line, 1, sizeof line, file_) != sizeof line) return false;
  // Remembered only after a full write, so a failed one is tried again at the next call even if
  // the state stays the same.
  written_ = s;
  return true;
}

void SimStateFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  // Forgetting the last state makes the first Write after a reopen go to the new file.
  written_.reset();
}

SimPushLog::~SimPushLog() { Close(); }

bool SimPushLog::Open(const std::string& path, std::string& error) {
  Close();
  file_ = std::fopen(path.c_str(), "ab");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);  // each pass is one write
  return true;
}

void SimPushLog::Add(int32_t date, int32_t hhmmss, uint16_t row, int32_t last, double volume,
                     double openInterest) {
  if (file_ == nullptr) return;
  char line[96];
  int n = std::snprintf(line, sizeof line, "%" PRId32 " %06" PRId32 " %u %" PRId32 " %.0f %.0f\n",
                        date, hhmmss, static_cast<unsigned>(row), last, volume, openInterest);
  if (n > 0) pending_.append(line, static_cast<size_t>(n));
}

void SimPushLog::AddComment(const std::string& text) {
  if (file_ == nullptr) return;
  pending_ += "# " + text + "\n";
}

bool SimPushLog::Flush() {
  if (file_ == nullptr || pending_.empty()) return true;
  bool ok = std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
  // Cleared after a failed write too, so a later pass neither repeats these lines nor lets them
  // pile up.
  pending_.clear();
  return ok;
}

void SimPushLog::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  pending_.clear();
}
