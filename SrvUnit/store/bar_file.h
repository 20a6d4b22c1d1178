// MBarFile: one history file of 40-byte bars (a day-line, one-minute or
// n-minute file) as the close of day extends it with the bars of one day.
//
// Only whole bars count: a torn bar at the end (a write cut short) is written
// over. PlaceDay finds where the day's bars go and makes the close restartable:
//  - bars at the end dated after the day are damage (a clock that ran ahead, a
//    broken file): they are logged and cut off, so that they never block a
//    later day, and the bars before them are kept;
//  - a run of the day's own bars at the end is the day written before: complete
//    when it holds all the day's bars, else (a close cut short) it is logged and
//    written again whole.
// Appending costs the fewest calls: one open (or create), the length, a read
// of the last bar (more only when the end is dated on or after the day), one
// write of all the new bars, and a cut only when the file was longer.
//
// Every write and cut is synced to the disk before it reports success. Old
// days are cut through a second file: the bars kept and the day's are written
// to a temporary file, synced, and renamed over the old one (the close
// syncs the directory before it reports success), so that a power failure leaves either the old
// file or the new one, never days already kept torn. Files cut in place by earlier versions may
// still hold a move cut short (the bars written so far at the front, the rest of the old file after
// them): the next cut finds where that move stopped, since every kept bar is then either in that
// front part or still in its old place, and finishes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/file.h"

class MBarFile {
 public:
  // The date YYYYMMDD of the 40 bytes of one bar.
  using DateOf = uint32_t (*)(const uint8_t* bar);
  static constexpr uint32_t kBarBytes = 40;

  // kind names the file in messages ("日线文件", "1分钟文件", "5分钟文件").
  MBarFile(const char* kind, DateOf dateOf) : kind_(kind), dateOf_(dateOf) {}

  // Opens the file, or creates it, in one call: 1 or the error code.
  int32_t Open(const std::string& path);
  void Close() { file_.Close(); }
  const std::string& Path() const { return path_; }
  uint32_t Bars() const { return bytes_ / kBarBytes; }  // whole bars in the file

  // Where the day's bars (barsPerDay of them) go: 1 and *at = the bar to write
  // from; 0 when the day is complete in the file; a negative error code when
  // the file cannot be read or cut (logged).
  int32_t PlaceDay(int32_t today, uint32_t barsPerDay, uint32_t* at);
  // Reads `count` bars from bar `first`: 1 or an error code (logged).
  int32_t ReadBars(uint32_t first, uint32_t count, void* out);
  // Writes `count` bars at bar `at` in one write and ends the file after them:
  // 1 or an error code (logged; the file then ends at bar `at`).
  int32_t WriteBars(uint32_t at, const void* bars, uint32_t count);
  // Writes `count` bars after the first `at` and cuts old bars off the front
  // so that the file keeps its last `keep` bars, through a temporary file and
  // a rename (see above); a move cut short by an earlier version is found and
  // finished. 1 or an error code (logged); no memory for the move writes the
  // bars at `at` and leaves the file uncut.
  int32_t WriteDayCuttingOld(uint32_t at, const void* bars, uint32_t count, uint32_t keep);

 private:
  // Bars before bar `end` whose date satisfies the test, counted back from
  // `end` until one does not: the count, or an error code.
  template <typename Test>
  int32_t CountTrailing(uint32_t end, Test test);
  int32_t Cut(uint32_t bars);
  int32_t SyncLocked();          // fdatasync: 1 or the error code (logged)
  std::vector<uint8_t> buffer_;  // the bars of a move
  // The last bars as PlaceDay read them (from bar tailFirst_), until a write.
  std::vector<uint8_t> tail_;
  uint32_t tailFirst_ = 0;
  bool tailValid_ = false;

  const char* kind_;
  DateOf dateOf_;
  MFile file_;
  std::string path_;
  uint32_t bytes_ = 0;  // the file's length
};
