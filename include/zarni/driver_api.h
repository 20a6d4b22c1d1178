// The market-data driver contract: the ten entry points a driver library
// exports, the context it receives at BeginWork, and the records that cross the
// boundary. Drivers are ordinary shared objects loaded by path with dlopen.
//
// A driver may call the data callback from any of its threads at any time
// between BeginWork and the return of EndWork; EndWork returns only after its
// threads have stopped calling. All records are packed little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zarni/service_api.h"

// Frame class and kinds.
constexpr uint8_t kFrameClassMarket = 10;
constexpr uint8_t kFrameKindClock = 15;      // pushed: market date and time
constexpr uint8_t kFrameKindNameTable = 17;  // pulled: u16 record size + NameCodeEntry records
constexpr uint8_t kFrameKindSnapshot = 18;   // pulled: one record-reader payload
constexpr uint8_t kFrameKindUpdate = 19;     // pushed: quote updates

// The buffer the unit offers for every pulled frame.
constexpr uint32_t kPulledFrameBufferSize = 8000;

// Answer of GetMarketInfo (and of the store) while the driver has no data yet.
constexpr int32_t kDriverNoDataYet = -7979;

#pragma pack(push, 1)

struct MarketInfo {
  uint8_t marketNumber;
  uint8_t marketState;
  uint16_t instrumentCount;
  uint8_t categoryCount;
  int8_t timeZone;
  int32_t marketDate;  // yyyymmdd
  int32_t marketTime;  // hhmmss
  int32_t checkCode;
};
static_assert(sizeof(MarketInfo) == 18);
static_assert(offsetof(MarketInfo, instrumentCount) == 2);
static_assert(offsetof(MarketInfo, categoryCount) == 4);
static_assert(offsetof(MarketInfo, timeZone) == 5);
static_assert(offsetof(MarketInfo, marketDate) == 6);
static_assert(offsetof(MarketInfo, marketTime) == 10);
static_assert(offsetof(MarketInfo, checkCode) == 14);

struct CategoryInfo {
  char name[8];  // NUL-padded, not always terminated
  uint8_t attribute;
  uint16_t priceMagnification;  // prices of this category are integers scaled by this
};
static_assert(sizeof(CategoryInfo) == 11);
static_assert(offsetof(CategoryInfo, attribute) == 8);
static_assert(offsetof(CategoryInfo, priceMagnification) == 9);

// One instrument of the driver's name table.
struct NameCodeEntry {
  uint8_t category;
  char code[6];  // NUL-padded; six characters carry no NUL
  char name[8];  // GBK, NUL-padded
};
static_assert(sizeof(NameCodeEntry) == 15);
static_assert(offsetof(NameCodeEntry, code) == 1);
static_assert(offsetof(NameCodeEntry, name) == 7);

// In front of every pushed frame in the unit's frame queue.
struct FrameHeader {
  uint8_t frameClass;
  uint8_t frameKind;
  uint8_t extra;
  uint8_t reserved3;     // 0
  uint32_t driverIndex;  // 0 main, 1 secondary
  uint32_t reserved8;    // 0
};
static_assert(sizeof(FrameHeader) == 12);
static_assert(offsetof(FrameHeader, driverIndex) == 4);
static_assert(offsetof(FrameHeader, reserved8) == 8);

// Filled by GetDrvinfo; the unit reads unitType, name and description.
struct DriverInfo {
  uint16_t unitType;
  char name[32];
  uint8_t reserved34[8];
  char description[40];
  uint8_t reserved82[90];
};
static_assert(sizeof(DriverInfo) == 172);
static_assert(offsetof(DriverInfo, name) == 2);
static_assert(offsetof(DriverInfo, description) == 42);

// Filled by GetDrvStatus; the unit reads only running (byte 44) and passes the
// rest on to the service manager unread.
struct DriverStatusRecord {
  uint8_t driverDefined[44];
  uint8_t running;  // non-zero: the driver is running
};
static_assert(sizeof(DriverStatusRecord) == 45);
static_assert(offsetof(DriverStatusRecord, running) == 44);

#pragma pack(pop)

extern "C" {
typedef void (*DataCallback)(uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                             uint8_t extra);
typedef int32_t (*WriteLogFn)(int32_t level, uint16_t unit, int32_t detail, const char* text);
typedef int32_t (*FormatPrintFn)(int32_t console, const char* format, ...);
}

// Handed to BeginWork: four function pointers, natural alignment.
struct DriverContext {
  DataCallback onData;
  WriteLogFn writeLog;
  FormatPrintFn formatPrint;
  FormatPrintFn formatPrintLn;
};
static_assert(sizeof(DriverContext) == 32);

extern "C" {
typedef int32_t (*BeginWorkFn)(DriverContext*, uint8_t*);
typedef int32_t (*EndWorkFn)(void);
typedef int32_t (*GetMarketInfoFn)(MarketInfo*, CategoryInfo*, uint32_t count);
typedef int32_t (*GetDataFrameCountFn)(uint32_t cls, uint32_t kind, uint32_t, uint32_t);
typedef int32_t (*GetDataFrameFn)(uint32_t cls, uint32_t kind, uint32_t, uint32_t, uint32_t index,
                                  void* buffer, uint32_t size);
typedef int32_t (*GetDrvStatusFn)(DriverStatusRecord*);
typedef int32_t (*GetDrvControlClassFn)(ICommandHandler** out);
typedef int32_t (*PutDrvUnitCodeFn)(uint32_t subUnitId);
typedef int32_t (*GetDrvinfoFn)(DriverInfo*);
typedef uint32_t (*GetDllVersionFn)(void);
}

// The ten entry points of one driver library, in lookup order: the unit's
// driver slot and every test or benchmark harness bind them through Bind.
// The first six are required (HasRequired); the last four are optional.
struct DriverEntryPoints {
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

  // Calls f(pointer, name) for each entry point in lookup order, pointer
  // being a reference to the member and name its exported symbol name.
  template <typename F>
  void ForEach(F&& f) {
    f(beginWork, "BeginWork");
    f(endWork, "EndWork");
    f(getMarketInfo, "GetMarketInfo");
    f(getDataFrameCount, "GetDataFrameCount");
    f(getDataFrame, "GetDataFrame");
    f(getDrvStatus, "GetDrvStatus");
    f(getDrvControlClass, "GetDrvControlClass");
    f(putDrvUnitCode, "PutDrvUnitCode");
    f(getDrvinfo, "GetDrvinfo");
    f(getDllVersion, "GetDllVersion");
  }

  // Binds every entry point with find(name), a lookup of an exported symbol
  // that gives its address or null (a missing one stays null).
  template <typename Find>
  void Bind(Find&& find) {
    ForEach([&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(find(name));
    });
  }

  bool HasRequired() const {
    return beginWork != nullptr && endWork != nullptr && getMarketInfo != nullptr &&
           getDataFrameCount != nullptr && getDataFrame != nullptr && getDrvStatus != nullptr;
  }
};
