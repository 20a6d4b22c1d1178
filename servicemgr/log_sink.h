// LogSink: where the service manager's log lines go and which are shown.
//
// Settings come from the environment when the library is loaded:
//   ZARNI_LOG_LEVEL   lowest level shown (VIEW, INFO, WARN, ERROR, REPORT), default INFO
//   ZARNI_LOG_DETAIL  highest detail value shown, default 0
//   ZARNI_LOG_FILE    append the lines to this file instead of standard error
//   JOURNAL_STREAM    set by systemd to "<device>:<inode>" of the journal stream;
//                     when standard error is that stream, lines carry "<N>" priorities
//
// Every line written is valid UTF-8, whatever bytes the unit name and the text
// hold (GBK names converted, see utf8_text.h), in the file as on standard error
// and so in the journal.
//
// Thread-safety: every member may be called from any thread; each message is
// written with one write under a mutex, so lines of concurrent callers never
// interleave. The filter may change while lines are written (SetFilter), and
// the log file be reopened by its name (Reopen, after logrotate moved it).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "servicemgr/log_format.h"

namespace zarni::svc {

struct LogSettings {
  LogLevel minLevel = LogLevel::kInfo;
  int32_t maxDetail = 0;
  std::string filePath;       // empty: standard error
  std::string journalStream;  // value of JOURNAL_STREAM, empty when unset
  std::string levelText;      // ZARNI_LOG_LEVEL as given, for the warning on a bad value
  bool levelUnknown = false;

  static LogSettings FromEnvironment();
  // Sets minLevel from a ZARNI_LOG_LEVEL text and maxDetail from a
  // ZARNI_LOG_DETAIL text (either may be empty: unchanged); false, changing
  // nothing, when one does not parse.
  bool ApplyFilterTexts(const std::string& level, const std::string& detail);
};

// True when JOURNAL_STREAM ("<device>:<inode>") names the file open on fd.
bool IsJournalStream(const std::string& journalStream, int fd);

class LogSink {
 public:
  explicit LogSink(const LogSettings& settings);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  bool Enabled(LogLevel level, int32_t detail) const;
  LogLevel MinLevel() const { return static_cast<LogLevel>(minLevel_.load()); }
  int32_t MaxDetail() const { return maxDetail_.load(); }
  void SetFilter(LogLevel minLevel, int32_t maxDetail);

  // True when the lines go to ZARNI_LOG_FILE.
  bool WritesFile() const { return !settings_.filePath.empty(); }
  // Opens ZARNI_LOG_FILE again by its name and writes to the new file from
  // now on; on failure the old one stays in use. An empty text, or what went
  // wrong.
  std::string Reopen();

  // Writes the message when its level and detail pass the filter (always when
  // force is set).
  void Write(LogLevel level, int32_t detail, std::string_view unit, std::string_view text,
             bool force = false);

 private:
  const LogSettings settings_;
  std::atomic<int32_t> minLevel_;
  std::atomic<int32_t> maxDetail_;
  int fd_ = 2;  // guarded by mutex_ once constructed
  bool ownsFd_ = false;
  std::atomic<bool> journal_{false};
  std::mutex mutex_;  // one write at a time
};

// Writes all of data to fd, retrying after EINTR and short writes.
void WriteAll(int fd, std::string_view data);

}  // namespace zarni::svc
