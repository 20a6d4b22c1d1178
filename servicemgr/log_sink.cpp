/*
 * Reads the log settings from the environment, picks the output descriptor and writes the messages
 * that pass the filter. FromEnvironment only records what it finds; the LogSink constructor acts
 * on it, opening the file, detecting the journal and reporting bad settings through its own Write.
 * After construction only the mutex changes, so Enabled needs no lock.
 */
#include "servicemgr/log_sink.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zarni::svc {

namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

LogSettings LogSettings::FromEnvironment() {
  LogSettings settings;
  settings.levelText = EnvText("ZARNI_LOG_LEVEL");
  if (!settings.levelText.empty()) {
    std::optional<LogLevel> level = ParseLogLevel(settings.levelText);
    if (level) {
      settings.minLevel = *level;
    } else {
      // There is no sink yet to report to, so the flag carries the problem to the constructor.
      // minLevel stays at kInfo.
      settings.levelUnknown = true;
    }
  }
  std::string detail = EnvText("ZARNI_LOG_DETAIL");
  if (!detail.empty()) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(detail.c_str(), &end, 10);
    // The whole value must be a number that fits int32_t. "3" is taken; "3x" or an out-of-range
    // value leaves maxDetail at 0.
    if (errno == 0 && end != detail.c_str() && *end == '\0' && value >= INT32_MIN &&
        value <= INT32_MAX) {
      settings.maxDetail = static_cast<int32_t>(value);
    }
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
  // The extra %c catches trailing characters: "8:1234" converts two fields and passes, "8:1234x"
  // converts three and is refused.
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
      // An interrupted write has transferred nothing, so the same bytes are tried again. Any other
      // error drops the rest.
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

LogSink::LogSink(const LogSettings& settings) : settings_(settings) {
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
  // Has to follow the choice of fd_ and precede the warnings below, because Write reads journal_.
  // A log file never gets the "<N>" prefix.
  journal_ = !ownsFd_ && IsJournalStream(settings_.journalStream, fd_);
  // Forced, because a threshold such as ERROR would otherwise hide the warning.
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
  // Both tests must pass: with maxDetail 0, even a kError message of detail 1 is dropped.
  return static_cast<int32_t>(level) >= static_cast<int32_t>(settings_.minLevel) &&
         detail <= settings_.maxDetail;
}

void LogSink::Write(LogLevel level, int32_t detail, std::string_view unit, std::string_view text,
                    bool force) {
  if (!force && !Enabled(level, detail)) return;
  // Formatted before the lock is taken, so other threads wait only for the write. Lines from
  // different threads may thus land slightly out of time order.
  std::string lines = FormatLogLines(LocalStamp(), level, unit, text, journal_);
  std::lock_guard<std::mutex> lock(mutex_);
  WriteAll(fd_, lines);
}

}  // namespace zarni::svc
