// The simulated market's two journals, both optional and both named in the
// settings file.
//
// SimStateFile keeps what it takes to continue the market after the process
// that loaded the driver ends, even by a kill: the market date, the seed and
// market kind it was built for, the clock's anchor on the wall clock (the
// market second at a given epoch millisecond, and the speed) and the number
// of walk steps taken, plus whether the market has closed. The walk is a
// function of the seed and the step count, so a later BeginWork rebuilds the
// same market state by replaying the steps, and its clock reads as if it had
// run on all along. The file is one fixed-length text line rewritten in place
// with a single write, so a kill leaves either the old line or the new one.
//
// SimPushLog appends one text line per pushed quote record — market date,
// market time, row, last price, volume, open interest — with one write per
// pass, before the frames go to the unit, so the record survives a kill of
// the process. Lines starting with '#' mark each BeginWork.
//
// Thread-safety: none; the driver calls both under its state lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

struct SimSavedState {
  int32_t marketDate = 0;
  uint64_t seed = 0;
  int32_t marketKind = 0;  // 0 index, 1 commodity
  int64_t originMs = 0;    // wall-clock epoch milliseconds at which the clock read startSecond
  int32_t startSecond = 0;
  double speed = 1.0;
  uint64_t steps = 0;
  bool closed = false;

  bool operator==(const SimSavedState&) const = default;
};

class SimStateFile {
 public:
  SimStateFile() = default;
  ~SimStateFile();
  SimStateFile(const SimStateFile&) = delete;
  SimStateFile& operator=(const SimStateFile&) = delete;

  // The saved state of the file at path; nothing when it is missing or not a
  // state line.
  static std::optional<SimSavedState> Read(const std::string& path);

  // Opens (creating when missing) the file for the rewrites; false with the
  // reason in `error`.
  bool Open(const std::string& path, std::string& error);
  // Rewrites the line when the state changed; false when the write failed.
  bool Write(const SimSavedState& state);
  void Close();

 private:
  std::FILE* file_ = nullptr;
  std::optional<SimSavedState> written_;
};

class SimPushLog {
 public:
  SimPushLog() = default;
  ~SimPushLog();
  SimPushLog(const SimPushLog&) = delete;
  SimPushLog& operator=(const SimPushLog&) = delete;

  bool Open(const std::string& path, std::string& error);  // appends to an existing file
  bool IsOpen() const { return file_ != nullptr; }
  // Adds one record to the pending lines.
  void Add(int32_t date, int32_t hhmmss, uint16_t row, int32_t last, double volume,
           double openInterest);
  void AddComment(const std::string& text);
  // Appends the pending lines with one write; false when the write failed.
  bool Flush();
  void Close();

 private:
  std::FILE* file_ = nullptr;
  std::string pending_;
};

// Milliseconds since the epoch, by the wall clock.
int64_t SimWallClockMs();
