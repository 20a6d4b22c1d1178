// The ten exported entry points of a driver library, written once for every
// driver. ZARNI_DRIVER_ENTRY_POINTS(driver), at namespace scope in one source
// file of the library, defines them: each is extern "C" with default
// visibility, has the exact name and C signature of the driver interface
// (zarni/driver_api.h, checked here at compile time against its function
// types), and forwards its arguments unchanged to the member function of the
// same name of the object the expression `driver` gives (evaluated on every
// call). So a driver class offers the ten as members:
//
//   int32_t BeginWork(DriverContext*, uint8_t*);   int32_t EndWork();
//   int32_t GetMarketInfo(MarketInfo*, CategoryInfo*, uint32_t count);
//   int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t);
//   int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t,
//                        uint32_t index, void* buffer, uint32_t size);
//   int32_t GetDrvStatus(DriverStatusRecord*);
//   int32_t GetDrvControlClass(ICommandHandler**);
//   int32_t PutDrvUnitCode(uint32_t subUnitId);
//   int32_t GetDrvinfo(DriverInfo*);              uint32_t GetDllVersion();
//
// The library's version script keeps every other symbol inside.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zarni/driver_api.h"

#define ZARNI_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

#define ZARNI_DRIVER_ENTRY_POINTS(driver)                                                        \
  ZARNI_DRIVER_EXPORT int32_t BeginWork(DriverContext* context, uint8_t* arg) {                  \
    return (driver).BeginWork(context, arg);                                                     \
  }                                                                                              \
  ZARNI_DRIVER_EXPORT int32_t EndWork(void) { return (driver).EndWork(); }                       \
  ZARNI_DRIVER_EXPORT int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories,          \
                                            uint32_t count) {                                    \
    return (driver).GetMarketInfo(info, categories, count);                                      \
  }                                                                                              \
  ZARNI_DRIVER_EXPORT int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t a,         \
                                                uint32_t b) {                                    \
    return (driver).GetDataFrameCount(cls, kind, a, b);                                          \
  }                                                                                              \
  ZARNI_DRIVER_EXPORT int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t a, uint32_t b,  \
                                           uint32_t index, void* buffer, uint32_t size) {        \
    return (driver).GetDataFrame(cls, kind, a, b, index, buffer, size);                          \
  }                                                                                              \
  ZARNI_DRIVER_EXPORT int32_t GetDrvStatus(DriverStatusRecord* status) {                         \
    return (driver).GetDrvStatus(status);                                                        \
  }                                                                                              \
  ZARNI_DRIVER_EXPORT int32_t GetDrvControlClass(ICommandHandler** out) {                        \
    return (driver).GetDrvControlClass(out);                                                     \
  }                                                                                              \
  ZARNI_DRIVER_EXPORT int32_t PutDrvUnitCode(uint32_t subUnitId) {                               \
    return (driver).PutDrvUnitCode(subUnitId);                                                   \
  }                                                                                              \
  ZARNI_DRIVER_EXPORT int32_t GetDrvinfo(DriverInfo* info) { return (driver).GetDrvinfo(info); } \
  ZARNI_DRIVER_EXPORT uint32_t GetDllVersion(void) { return (driver).GetDllVersion(); }          \
  static_assert(std::is_same_v<decltype(&BeginWork), BeginWorkFn>);                              \
  static_assert(std::is_same_v<decltype(&EndWork), EndWorkFn>);                                  \
  static_assert(std::is_same_v<decltype(&GetMarketInfo), GetMarketInfoFn>);                      \
  static_assert(std::is_same_v<decltype(&GetDataFrameCount), GetDataFrameCountFn>);              \
  static_assert(std::is_same_v<decltype(&GetDataFrame), GetDataFrameFn>);                        \
  static_assert(std::is_same_v<decltype(&GetDrvStatus), GetDrvStatusFn>);                        \
  static_assert(std::is_same_v<decltype(&GetDrvControlClass), GetDrvControlClassFn>);            \
  static_assert(std::is_same_v<decltype(&PutDrvUnitCode), PutDrvUnitCodeFn>);                    \
  static_assert(std::is_same_v<decltype(&GetDrvinfo), GetDrvinfoFn>);                            \
  static_assert(std::is_same_v<decltype(&GetDllVersion), GetDllVersionFn>)
