// The simulated market as a driver hands it to the unit at the start of a
// day: market information, categories, name table and snapshot frames,
// pulled from a real libzarnisim.so through its entry points. Also the
// script that makes the scripted test driver offer the same market, pushing
// nothing, so that a fuzz target drives the store alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarni/driver_api.h"

struct SimMarketImage {
  MarketInfo info{};
  std::vector<CategoryInfo> categories;
  std::vector<NameCodeEntry> names;
  std::vector<std::vector<uint8_t>> snapshot;  // kind-18 frames
};

// Pushed frames seen while the simulated market ran.
struct SimPushedFrame {
  uint8_t kind;
  std::vector<uint8_t> bytes;
};

// Loads the library, starts it with the settings file `iniPath` (named by
// ZARNISIM_INI), pulls the market and, for `pushSeconds` of real time, keeps
// the frames it pushes (at most maxPushed), then ends it. False with a reason
// on standard error when any step fails.
bool PullSimMarket(const std::string& libraryPath, const std::string& iniPath, double pushSeconds,
                   std::size_t maxPushed, SimMarketImage* image,
                   std::vector<SimPushedFrame>* pushed);

// The scripted test driver's script for the market (see tests/testdriver).
std::string TestDriverScript(const SimMarketImage& image);
