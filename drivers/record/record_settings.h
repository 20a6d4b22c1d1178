// The recording driver's settings, read at BeginWork from $ZARNIRECORD_INI
// (when set and not empty) or zarnirecord.ini in the library's own
// directory. Each key is looked up in the section named after the library's
// file name first, then in [Record], so that two copies of the library (two-
// driver mode) record two drivers into two captures from one file.
//
// A missing file or a missing Driver key leaves nothing to record: BeginWork
// fails. A value that does not parse, or lies outside its range, is noted
// (and the default or the nearest bound used); the notes are logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RecordSettings {
  std::string iniPath;
  bool iniFound = false;
  std::string driverPath;   // the real driver library; empty: not set
  std::string capturePath;  // pattern: %D local date, %T local time, %L driver file stem
  bool compress = false;    // zstd blocks
  uint32_t bufferBytes = 64u << 20;
  uint32_t blockBytes = 256u << 10;
  uint32_t flushMs = 1000;  // longest time a compressed block stays open
  std::vector<std::string> notes;
};

std::string RecordSettingsPath(const std::string& libraryPath);
RecordSettings LoadRecordSettings(const std::string& iniPath, const std::string& libraryPath);
// The capture file name for a BeginWork at the given local date and time.
std::string ExpandCapturePath(const std::string& pattern, int32_t date, int32_t time,
                              const std::string& driverPath);
