// The replay driver's settings, read at BeginWork from $ZARNIREPLAY_INI (when
// set and not empty) or zarnireplay.ini in the library's own directory. Each
// key is looked up in the section named after the library's file name first,
// then in [Replay], so that two copies (two-driver mode) replay two captures.
//
//   CaptureFile  the capture to serve (relative to the settings file)
//   Speed        1–600: the recorded pace times this; max: as fast as the
//                unit's callback takes the frames
//   StartTime    HHMMSS market time of the first frame pushed; 0: from the
//                beginning
//
// A value that does not parse, or lies outside its range, is noted (the
// default or the nearest bound is used); the notes are logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReplaySettings {
  std::string iniPath;
  bool iniFound = false;
  std::string capturePath;
  double speed = 1.0;
  bool asFastAsPossible = false;
  int32_t startTime = 0;
  std::vector<std::string> notes;
};

std::string ReplaySettingsPath(const std::string& libraryPath);
ReplaySettings LoadReplaySettings(const std::string& iniPath, const std::string& libraryPath);
