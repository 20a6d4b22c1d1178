// MDriverLib: one market-data driver library in one slot — loaded and bound,
// started with BeginWork, registered with the service manager as a sub-unit.
// Unload ends the driver (EndWork), clears the checked entry points and unloads
// the library; it is harmless on an empty slot. Used only from the main thread
// (Load/Unload) and the market-day thread (the pull entry points).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/library.h"
#include "zarni/driver_api.h"

class MDriverLib {
 public:
  MDriverLib() = default;
  ~MDriverLib() { Unload(); }
  MDriverLib(const MDriverLib&) = delete;
  MDriverLib& operator=(const MDriverLib&) = delete;

  // ≥ 0 the registration result; -1 load or registration failure; -2 an entry
  // point missing; -3 BeginWork failed.
  int32_t Load(const std::string& path, DataCallback callback);
  void Unload();

  // The ten entry points, in lookup order; the first six are checked at load.
  BeginWorkFn beginWork = nullptr;
  EndWorkFn endWork = nullptr;
  GetMarketInfoFn getMarketInfo = nullptr;
  GetDataFrameCountFn getDataFrameCount = nullptr;
  GetDataFrameFn getDataFrame = nullptr;
  GetDrvStatusFn getDrvStatus = nullptr;
  GetDrvControlClassFn getDrvControlClass = nullptr;
  PutDrvUnitCodeFn putDrvUnitCode = nullptr;
  GetDrvinfoFn getDrvinfo = nullptr;
  GetDllVersionFn getDllVersion = nullptr;

  uint16_t subUnitId = 0;
  ICommandHandler* control = nullptr;

 private:
  MLibrary library_;
};
