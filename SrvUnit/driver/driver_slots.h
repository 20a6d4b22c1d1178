// DriverSlotRole: what tells the driver module's two slots apart — slot 0 the
// main driver, slot 1 the secondary driver (two-driver mode only). Everything
// else the module does is the same for both, so its operations walk the slots
// in use in a loop (the main first) and take a slot's callback, its lines and
// its failure answers from kDriverSlotRoles[slot].
#pragma once

#include <cstdint>

#include "SrvUnit/driver/driver_io.h"
#include "zarni/driver_api.h"

struct DriverSlotRole {
  DataCallback callback;         // handed to the slot's driver at BeginWork
  const char* loadFailed;        // LogError format: the driver path, the reason
  const char* noMarketInfoLine;  // printed when the driver has no GetMarketInfo
  int32_t noMarketInfo;          // GetMarketInfo's answer then
  int32_t noFrames;              // no frame entry points
  int32_t framesOverflow;        // the frames hold more than the caller's capacity
  int32_t frameFaulty;           // a faulty frame
};

inline constexpr int kDriverSlotCount = 2;

inline constexpr DriverSlotRole kDriverSlotRoles[kDriverSlotCount] = {
    {&MDriverIO::OnMainDriverData, "<MDriverIO>装载主动态连接库%s发生错误[%s]",
     "主驱动MDriverIO::GetMarketInfo 失败 返回 -1\n", MDriverIO::kNoMainMarketInfo,
     MDriverIO::kNoMainFrames, MDriverIO::kMainFramesOverflow, MDriverIO::kMainFrameFaulty},
    {&MDriverIO::OnSecondDriverData, "<MDriverIO>装载辅动态连接库%s发生错误[%s]",
     "辅驱动MDriverIO::GetMarketInfo 失败 返回 -1\n", MDriverIO::kNoSecondMarketInfo,
     MDriverIO::kNoSecondFrames, MDriverIO::kSecondFramesOverflow, MDriverIO::kSecondFrameFaulty},
};

// The slots in use: the main one, and the secondary one in two-driver mode.
inline int DriverSlotsInUse(bool twoDriverMode) { return twoDriverMode ? 2 : 1; }
