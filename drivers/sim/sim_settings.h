// SimSettings: the settings of one copy of the simulated driver, read from
// its settings file (zarnisim.ini beside the library, or the file named by
// the environment variable ZARNISIM_INI).
//
// Every key is looked up first in the section named after the library's own
// file name (e.g. [libzarnisim-commodity.so]) and then in [Sim], so that two
// copies of the library loaded under different names can share one file. A
// value that does not parse or lies outside its range is replaced by the
// default or clamped into the range, with a line in `notes` that says so.
//
// Thread-safety: a plain value; LoadSimSettings touches no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SimMarketKind { kIndex, kCommodity };

struct SimSettings {
  SimMarketKind market = SimMarketKind::kIndex;
  uint64_t seed = 1;
  int32_t startTime = 91400;         // market clock at BeginWork, HHMMSS
  double speed = 1.0;                // market seconds per real second, 1..600
  double updatesPerSecond = 2.0;     // per instrument and market second
  double maxRate = 5000.0;           // cap of the derived rate, updates per real second
  double totalRate = 0.0;            // fixed updates per real second; 0 = derived
  bool flatOut = false;              // as fast as the callback takes them
  double startDelaySeconds = 0.0;    // real seconds without data after BeginWork
  int32_t marketDate = 0;            // YYYYMMDD; 0 = the local date
  int32_t products = 0;              // commodity products in use; 0 = all
  int32_t months = 8;                // contracts per commodity product
  int32_t neverTradeEvery = 7;       // every n-th row never trades; 0 = all trade
  int32_t limitChangeEvery = 20000;  // about one limit change per n updates; 0 = never
  int32_t timeZone = 8;
  std::string stateFile;  // continue the market across restarts; empty = start afresh
  std::string pushLog;    // record of every pushed quote; empty = none

  // Where the values came from.
  std::string iniPath;
  std::string section;  // the library's own section name
  bool fileFound = false;
  std::vector<std::string> notes;  // one line per value that was refused or clamped
};

// Reads the settings for the library at libraryPath (the section is its file
// name) from iniPath.
SimSettings LoadSimSettings(const std::string& iniPath, const std::string& libraryPath);

// The settings file for a library: $ZARNISIM_INI when set and not empty,
// otherwise zarnisim.ini in the library's directory.
std::string SimSettingsPath(const std::string& libraryPath);

// One line with the values in force, for the log.
std::string DescribeSimSettings(const SimSettings& s);
