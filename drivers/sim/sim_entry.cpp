// The ten entry points of the driver library. They are the only symbols the
// library exports (see zarnisim.map); each forwards to the one SimDriver of
// this copy of the library.
#include <cstdint>

#include "drivers/sim/sim_driver.h"
#include "zarni/driver_api.h"

#define ZARNISIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

SimDriver& Driver() {
  static SimDriver driver;
  return driver;
}

}  // namespace

ZARNISIM_EXPORT int32_t BeginWork(DriverContext* context, uint8_t* unused) {
  (void)unused;
  return Driver().BeginWork(context);
}

ZARNISIM_EXPORT int32_t EndWork(void) { return Driver().EndWork(); }

ZARNISIM_EXPORT int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count) {
  return Driver().GetMarketInfo(info, categories, count);
}

ZARNISIM_EXPORT int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t) {
  return Driver().GetDataFrameCount(cls, kind);
}

ZARNISIM_EXPORT int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t,
                                     uint32_t index, void* buffer, uint32_t size) {
  return Driver().GetDataFrame(cls, kind, index, buffer, size);
}

ZARNISIM_EXPORT int32_t GetDrvStatus(DriverStatusRecord* status) {
  return Driver().GetStatus(status);
}

ZARNISIM_EXPORT int32_t GetDrvControlClass(ICommandHandler** out) {
  if (out == nullptr) return -1;
  *out = Driver().Handler();
  return 1;
}

ZARNISIM_EXPORT int32_t PutDrvUnitCode(uint32_t subUnitId) {
  Driver().SetUnitCode(subUnitId);
  return 1;
}

ZARNISIM_EXPORT int32_t GetDrvinfo(DriverInfo* info) { return Driver().GetInfo(info); }

// Version 1.00, build 1.
ZARNISIM_EXPORT uint32_t GetDllVersion(void) { return (100u << 16) | 1u; }
