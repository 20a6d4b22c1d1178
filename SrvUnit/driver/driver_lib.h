// MDriverLib: one market-data driver library in one slot — loaded and bound,
// started with BeginWork, registered with the service manager as a sub-unit.
// The ten entry points are its DriverEntryPoints, bound at Load; the first six
// are checked there: a library without one of them is refused, naming each
// that is missing; a library that does not load is refused with the loader's
// reason. Unload ends the driver (EndWork), clears the entry points
// and unloads the library; it is harmless on an empty slot. Used only from the main thread
// (Load/Unload) and the market-day thread (the pull entry points).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/library.h"
#include "zarni/driver_api.h"

class MDriverLib : public DriverEntryPoints {
 public:
  MDriverLib() = default;
  ~MDriverLib() { Unload(); }
  MDriverLib(const MDriverLib&) = delete;
  MDriverLib& operator=(const MDriverLib&) = delete;

  // ≥ 0 the registration result; -1 load or registration failure; -2 an entry
  // point missing; -3 BeginWork failed.
  int32_t Load(const std::string& path, DataCallback callback);
  void Unload();

  uint16_t subUnitId = 0;
  ICommandHandler* control = nullptr;

  // Pulls every frame of one kind (class 10) into an 8000-byte buffer and hands
  // each to onFrame(buffer, length), which returns 0 to go on or a negative
  // answer to stop with. A negative frame length is returned as it is; a length
  // above the buffer (a faulty driver) is logged and answered with `faulty`.
  template <typename OnFrame>
  int32_t PullFrames(uint8_t kind, int32_t faulty, OnFrame&& onFrame) {
    const int32_t frames = getDataFrameCount(kFrameClassMarket, kind, 0, 0);
    for (int32_t index = 0; index < frames; ++index) {
      const int32_t length =
          getDataFrame(kFrameClassMarket, kind, 0, 0, static_cast<uint32_t>(index), pullBuffer_,
                       sizeof pullBuffer_);
      if (length < 0) return length;
      if (length > static_cast<int32_t>(sizeof pullBuffer_)) {
        ReportOversizedFrame(kind, length);
        return faulty;
      }
      const int32_t result = onFrame(static_cast<const uint8_t*>(pullBuffer_), length);
      if (result < 0) return result;
    }
    return 0;
  }

 private:
  // The first six entry points (those HasRequired checks) are required.
  static constexpr int kRequiredEntryPoints = 6;
  // The names of the required entry points still unbound, comma-separated.
  std::string MissingRequired();
  void ReportOversizedFrame(uint8_t kind, int32_t length);

  MLibrary library_;
  uint8_t pullBuffer_[kPulledFrameBufferSize];
};
