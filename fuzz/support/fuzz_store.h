// FuzzStore: the real store of one fuzz process. A temporary data root, the
// settings that point at it, the scripted test driver offering the simulated
// market (pulled once from libzarnisim.so) and pushing nothing, the real
// driver module and the real DataIO, initialised for today. Built on first
// use; the temporary directory is removed when the process ends normally.
#pragma once

#include <cstdint>
#include <string>

#include "SrvUnit/store/data_io.h"
#include "fuzz/support/sim_market.h"

class FuzzStore {
 public:
  static FuzzStore& Get();

  DataIO& Store() { return TheDataIO(); }
  const SimMarketImage& Market() const { return market_; }
  uint16_t Rows() const { return market_.info.instrumentCount; }
  // A file of the real-time directory.
  std::string Realtime(const std::string& name) const;

  // Removes the real-time files and initialises a fresh day (the full path).
  // Aborts when the store cannot be initialised: nothing else could be fuzzed.
  void FreshDay();

 private:
  FuzzStore();
  std::string dir_;
  SimMarketImage market_;
};

// The directory the fuzz binaries and the libraries beside them live in.
std::string FuzzBinDir();
