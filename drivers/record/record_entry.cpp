// The ten entry points of the recording driver. They are the only symbols the
// library exports (see zarnirecord.map); each forwards to the one
// RecordDriver of this copy of the library.
#include <cstdint>

#include "drivers/record/record_driver.h"
#include "zarni/driver_api.h"

// The extern "C" linkage keeps the symbol names unmangled, so that a dlsym lookup by plain name
// finds them; default visibility exports them even when the library is compiled with hidden
// visibility.
#define ZARNIRECORD_EXPORT extern "C" __attribute__((visibility("default")))

// This layer checks nothing: a null context reaches RecordDriver::BeginWork as it came, and that
// method's return code goes back to the caller as it is.
ZARNIRECORD_EXPORT int32_t BeginWork(DriverContext* context, uint8_t* arg) {
  return TheRecordDriver().BeginWork(context, arg);
}

ZARNIRECORD_EXPORT int32_t EndWork(void) { return TheRecordDriver().EndWork(); }

ZARNIRECORD_EXPORT int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories,
                                         uint32_t count) {
  return TheRecordDriver().GetMarketInfo(info, categories, count);
}

ZARNIRECORD_EXPORT int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t a, uint32_t b) {
  return TheRecordDriver().GetDataFrameCount(cls, kind, a, b);
}

ZARNIRECORD_EXPORT int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t a, uint32_t b,
                                        uint32_t index, void* buffer, uint32_t size) {
  return TheRecordDriver().GetDataFrame(cls, kind, a, b, index, buffer, size);
}

ZARNIRECORD_EXPORT int32_t GetDrvStatus(DriverStatusRecord* status) {
  return TheRecordDriver().GetDrvStatus(status);
}

ZARNIRECORD_EXPORT int32_t GetDrvControlClass(ICommandHandler** out) {
  return TheRecordDriver().GetDrvControlClass(out);
}

ZARNIRECORD_EXPORT int32_t PutDrvUnitCode(uint32_t subUnitId) {
  return TheRecordDriver().PutDrvUnitCode(subUnitId);
}

ZARNIRECORD_EXPORT int32_t GetDrvinfo(DriverInfo* info) {
  return TheRecordDriver().GetDrvinfo(info);
}

// The result is unsigned, unlike that of the other nine entry points, so a caller cannot be told
// of an error by a negative value here.
ZARNIRECORD_EXPORT uint32_t GetDllVersion(void) { return TheRecordDriver().GetDllVersion(); }
