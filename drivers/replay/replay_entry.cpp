// The ten entry points of the replay driver. They are the only symbols the
// library exports (see zarnireplay.map); each forwards to the one
// ReplayDriver of this copy of the library.
#include <cstdint>

#include "drivers/replay/replay_driver.h"
#include "zarni/driver_api.h"

// C linkage keeps each name unmangled, so a loader can look it up as plain BeginWork or EndWork,
// and default visibility keeps it exported even when the build hides symbols by default.
#define ZARNIREPLAY_EXPORT extern "C" __attribute__((visibility("default")))

ZARNIREPLAY_EXPORT int32_t BeginWork(DriverContext* context, uint8_t* unused) {
  (void)unused;
  return TheReplayDriver().BeginWork(context);
}

ZARNIREPLAY_EXPORT int32_t EndWork(void) { return TheReplayDriver().EndWork(); }

ZARNIREPLAY_EXPORT int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories,
                                         uint32_t count) {
  return TheReplayDriver().GetMarketInfo(info, categories, count);
}

// The two unnamed parameters are dropped, so calls that differ only in them ask for the same
// recorded pull.
ZARNIREPLAY_EXPORT int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t) {
  return TheReplayDriver().GetDataFrameCount(cls, kind);
}

ZARNIREPLAY_EXPORT int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t,
                                        uint32_t index, void* buffer, uint32_t size) {
  return TheReplayDriver().GetDataFrame(cls, kind, index, buffer, size);
}

ZARNIREPLAY_EXPORT int32_t GetDrvStatus(DriverStatusRecord* status) {
  return TheReplayDriver().GetDrvStatus(status);
}

// The handler is a member of the driver object, so the caller receives a borrowed pointer and must
// not delete it.
ZARNIREPLAY_EXPORT int32_t GetDrvControlClass(ICommandHandler** out) {
  if (out == nullptr) return -1;
  *out = TheReplayDriver().Handler();
  return 1;
}

// SetUnitCode keeps the low 16 bits, so 65537 is stored as 1. The value is atomic and needs no
// lock.
ZARNIREPLAY_EXPORT int32_t PutDrvUnitCode(uint32_t subUnitId) {
  TheReplayDriver().SetUnitCode(subUnitId);
  return 1;
}

ZARNIREPLAY_EXPORT int32_t GetDrvinfo(DriverInfo* info) {
  return TheReplayDriver().GetDrvinfo(info);
}

ZARNIREPLAY_EXPORT uint32_t GetDllVersion(void) { return TheReplayDriver().GetDllVersion(); }
