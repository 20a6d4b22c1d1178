// The service-manager library's contract: the records the unit hands it, the
// command-handler shape it calls back, and the C signatures of its entry points.
//
// The library is loaded by the bare name libServiceInterActiveDll.so and bound
// with dlsym. Every entry point may be called from several threads at once.
// All records are packed little-endian; sizes and offsets are asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZARNI_SERVICE_LIBRARY "libServiceInterActiveDll.so"

#pragma pack(push, 1)

// Registration of the process. Zero-filled before the fields are set.
struct ServiceRegInfo {
  uint16_t reserved0;    // 0
  uint16_t processKind;  // 3 with two drivers, otherwise 2
  char processName[64];  // NUL-padded
  uint8_t reserved[32];  // zero
};
static_assert(sizeof(ServiceRegInfo) == 100);
static_assert(offsetof(ServiceRegInfo, processKind) == 2);
static_assert(offsetof(ServiceRegInfo, processName) == 4);
static_assert(offsetof(ServiceRegInfo, reserved) == 68);

class ICommandHandler;

// Registration of a unit (the transcoder itself, or one driver). On this 64-bit
// platform the command-handler pointer takes 8 bytes, so the record is 288 bytes.
// Texts that fill their field carry no terminating NUL inside it.
struct UnitRegInfo {
  char name[32];
  uint16_t unitType;         // 0x010B for the transcoder
  uint16_t parentTag;        // 0xFFFF for the transcoder
  uint32_t reserved36;       // 0
  ICommandHandler* handler;  // may be null
  char description[40];
  char executable[32];
  uint8_t reserved[168];  // zero
};
static_assert(sizeof(UnitRegInfo) == 288);
static_assert(offsetof(UnitRegInfo, unitType) == 32);
static_assert(offsetof(UnitRegInfo, parentTag) == 34);
static_assert(offsetof(UnitRegInfo, reserved36) == 36);
static_assert(offsetof(UnitRegInfo, handler) == 40);
static_assert(offsetof(UnitRegInfo, description) == 48);
static_assert(offsetof(UnitRegInfo, executable) == 88);
static_assert(offsetof(UnitRegInfo, reserved) == 120);

#pragma pack(pop)

// A console command handler. The service manager calls OnCommand with the words
// of one request; what the handler prints through Print / PrintLn with the same
// console id goes back to the console that asked. 1 means handled, -1 not handled,
// 0 handled with an answer that reports a failure (an unknown code, a category
// the market does not have), so that a client can tell it from a good answer.
constexpr int32_t kCommandHandled = 1;
constexpr int32_t kCommandAnsweredFailure = 0;
constexpr int32_t kCommandNotHandled = -1;

class ICommandHandler {
 public:
  virtual ~ICommandHandler() {}
  virtual int32_t OnCommand(int32_t console, char** words, int32_t count) {
    (void)console;
    (void)words;
    (void)count;
    return -1;
  }
};

// Log levels of the facade, in the order of the Write* entry points.
enum ServiceLogLevel : int32_t {
  kLogView = 0,
  kLogInfo = 1,
  kLogWarning = 2,
  kLogError = 3,
  kLogReport = 4,
};

extern "C" {
typedef int32_t (*RegisterServiceFn)(const ServiceRegInfo*);
typedef int32_t (*RegisterSrvUnitFn)(const UnitRegInfo*, void* result);
typedef int32_t (*WriteLineFn)(uint16_t unit, int32_t detail, const char* text);
typedef int32_t (*PrintFn)(int32_t console, const char* text);
typedef int32_t (*GetExitCodeFn)(void);
typedef int32_t (*ReportServiceStatusFn)(uint16_t unit, int32_t state);
typedef int32_t (*ReportStatusInfoFn)(uint16_t unit, int32_t kind, const void* data,
                                      int32_t length);
// Optional: 1 when a line of this level and detail would be shown, 0 when the
// service manager drops it. A library without it shows the caller nothing of its
// filter, and the caller formats every line.
typedef int32_t (*IsLogEnabledFn)(int32_t level, int32_t detail);
}
