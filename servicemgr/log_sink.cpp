/*
 * Turns the environment's settings into a filter and an output descriptor and writes formatted
 * messages through them. An unknown level is only noted while the settings are read, since no sink
 * exists yet; the constructor picks the log file or standard error and then reports what went
 * wrong as the first lines. From then on a message passes the filter, is formatted, and is written
 * under the mutex that Reopen also takes to swap the descriptor.
 */
#include "servicemgr/log_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace zarni::svc {

namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<int32_t> ParseDetail(const std::string& detail) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(detail.c_str(), &end, 10);
  // errno was cleared above because strtol sets it only on overflow. The whole text must be a
  // number that fits int32_t: "12" gives 12, while "12x", "" and "3000000000" give nothing.
  if (errno == 0 && end != detail.c_str() && *end == '\0' && value >= INT32_MIN &&
      value <= INT32_MAX) {
    return static_cast<int32_t>(value);
  }
  return std::nullopt;
}

}  // namespace

bool LogSettings::ApplyFilterTexts(const std::string& level, const std::string& detail) {
  std::optional<LogLevel> newLevel;
  std::optional<int32_t> newDetail;
  // Both texts are parsed into temporaries before either field is assigned, so a good level with a
  // bad detail changes neither.
  if (!level.empty() && !(newLevel = ParseLogLevel(level))) return false;
  if (!detail.empty() && !(newDetail = ParseDetail(detail))) return false;
  if (newLevel) minLevel = *newLevel;
  if (newDetail) maxDetail = *newDetail;
  return true;
}

LogSettings LogSettings::FromEnvironment() {
  LogSettings settings;
  settings.levelText = EnvText("ZARNI_LOG_LEVEL");
  if (!settings.levelText.empty()) {
    std::optional<LogLevel> level = ParseLogLevel(settings.levelText);
    if (level) {
      settings.minLevel = *level;
    } else {
      settings.levelUnknown = true;
    }
  }
  std::string detail = EnvText("ZARNI_LOG_DETAIL");
  if (!detail.empty()) {
    if (std::optional<int32_t> value = ParseDetail(detail)) settings.maxDetail = *value;
  }
  settings.filePath = EnvText("ZARNI_LOG_FILE");
  settings.journalStream = EnvText("JOURNAL_STREAM");
  return settings;
}

bool IsJournalStream(const std::string& journalStream, int fd) {
  if (journalStream.empty()) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char tail = 0;
  // The trailing %c catches leftovers: "8:1234" fills two fields and passes, "8:1234x" fills three
  // and is refused.
  if (std::sscanf(journalStream.c_str(), "%llu:%llu%c", &device, &inode, &tail) != 2) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

LogSink::LogSink(const LogSettings& settings)
    : settings_(settings),
      minLevel_(static_cast<int32_t>(settings.minLevel)),
      maxDetail_(settings.maxDetail) {
  std::string warning;
  if (!settings_.filePath.empty()) {
    int fd = ::open(settings_.filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd >= 0) {
      fd_ = fd;
      ownsFd_ = true;
    } else {
      warning = "cannot open the log file " + settings_.filePath + ": " + std::strerror(errno) +
                "; logging to standard error";
    }
  }
  // Must precede the warnings below, because Write takes the line prefix from journal_.
  journal_ = !ownsFd_ && IsJournalStream(settings_.journalStream, fd_);
  // Forced, so that a filter of ERROR cannot hide it.
  if (!warning.empty()) Write(LogLevel::kWarning, 0, "servicemgr", warning, true);
  if (settings_.levelUnknown) {
    Write(LogLevel::kWarning, 0, "servicemgr",
          "unknown ZARNI_LOG_LEVEL value \"" + settings_.levelText + "\"; using INFO", true);
  }
}

LogSink::~LogSink() {
  if (ownsFd_) ::close(fd_);
}

bool LogSink::Enabled(LogLevel level, int32_t detail) const {
  return static_cast<int32_t>(level) >= minLevel_.load(std::memory_order_relaxed) &&
         detail <= maxDetail_.load(std::memory_order_relaxed);
}

void LogSink::SetFilter(LogLevel minLevel, int32_t maxDetail) {
  minLevel_.store(static_cast<int32_t>(minLevel));
  maxDetail_.store(maxDetail);
}

std::string LogSink::Reopen() {
  if (settings_.filePath.empty()) return "";
  // Opened before the lock and before the old descriptor is closed, so a failure leaves logging as
  // it was.
  int fd = ::open(settings_.filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    return "cannot reopen the log file " + settings_.filePath + ": " + std::strerror(errno) +
           "; writing on to the file open before";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Not owned means the constructor fell back to standard error, which must stay open.
  if (ownsFd_) ::close(fd_);
  fd_ = fd;
  ownsFd_ = true;
  journal_ = false;
  return "";
}

void LogSink::Write(LogLevel level, int32_t detail, std::string_view unit, std::string_view text,
                    bool force) {
  if (!force && !Enabled(level, detail)) return;
  // Formatted before locking, so concurrent callers wait only for the write itself.
  std::string lines = FormatLogLines(LocalStamp(), level, unit, text, journal_);
  std::lock_guard<std::mutex> lock(mutex_);
  WriteAll(fd_, lines);
}

}  // namespace zarni::svc
