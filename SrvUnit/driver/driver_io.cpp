// Starting and stopping the driver module; market information and name table.
#include "SrvUnit/driver/driver_io.h"

#include <cstdio>
#include <cstring>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_slots.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/log.h"
#include "foundation/error_code.h"

// Brings the driver module up and down and merges the reports of one or two drivers into one
// answer. Init opens the frame queue, starts the consumer thread, then loads the drivers that fill
// the queue; Stop ends the consumer, the queue and the drivers in that order. The pull queries
// walk the slots in use, main driver first, and give up at the first failing slot.
MDriverIO& DriverIO() {
  static MDriverIO* instance = new MDriverIO();  // lives until the process ends
  return *instance;
}

bool MDriverIO::TwoDriverMode() { return ConfigIO().GetDriverMode() == 3; }

int32_t MDriverIO::Init() {
  Stop();
  if (queue_.Create(kQueueSize, true) < 0) {
    LogTagged(0, "期货转码初始化队列", queue_.GetLastErrorText());
    return kInitFailed;
  }
  // Set before the thread starts, because rv_ProcQueueDataFunc reads the CPU number just once, on
  // entry.
  SetConsumerWait(ConfigIO().GetConsumerPolls(), ConfigIO().GetConsumerCpu());
  SetHopLatencyEnabled(ConfigIO().GetHopLatency());
  int32_t result = consumer_.Start("期货转码缓冲处理线程", &rv_ProcQueueDataFunc, this);
  if (result < 0) {
    LogTagged(0, "期货转码初始化线程", queue_.GetLastErrorText());
    return kInitFailed;
  }

  // Drivers come last: their callbacks may push frames once they have begun work, and need an open
  // queue with a consumer emptying it.
  for (int slot = 0; slot < DriverSlotsInUse(TwoDriverMode()); ++slot) {
    const DriverSlotRole& role = kDriverSlotRoles[slot];
    const std::string path = ConfigIO().GetDriverPath(slot);
    result = slots_[slot].Load(path, role.callback);
    if (result < 0) {
      LogError(0, role.loadFailed, path.c_str(), MErrorCode::GetText(result).c_str());
      // A failing secondary driver also takes down the main one, which is already loaded.
      Stop();
      return kInitFailed;
    }
  }
  return 1;
}

void MDriverIO::Stop() {
  // The consumer first: it leaves within one queue wait, and never turns on a
  // closed queue.
  consumer_.Stop(500);
  // Closed before the drivers end, so a late callback gets kQueueNotOpen and drops its frame
  // without a log line.
  queue_.Close();
  for (MDriverLib& slot : slots_) slot.Unload();
}

int32_t MDriverIO::GetMarketInfo(MarketInfo* out, CategoryInfo* categories, uint32_t count) {
  constexpr uint32_t kMaxCategories = 16;
  // The limit applies to the copy into the caller's array; each driver is still offered room for
  // all 16.
  if (count > kMaxCategories) count = kMaxCategories;
  MarketInfo infos[kDriverSlotCount];
  CategoryInfo slotCategories[kDriverSlotCount][kMaxCategories];
  // Read once, so that the loop and the merge below cannot disagree about the mode.
  const int slotsInUse = DriverSlotsInUse(TwoDriverMode());
  for (int slot = 0; slot < slotsInUse; ++slot) {
    const DriverSlotRole& role = kDriverSlotRoles[slot];
    MDriverLib& driver = slots_[slot];
    if (driver.getMarketInfo == nullptr) {
      std::fputs(role.noMarketInfoLine, stdout);
      return role.noMarketInfo;
    }
    std::memset(&infos[slot], 0, sizeof infos[slot]);
    std::memset(slotCategories[slot], 0, sizeof slotCategories[slot]);
    const int32_t result = driver.getMarketInfo(&infos[slot], slotCategories[slot], kMaxCategories);
    if (result < 0) return result;
    if (slot == 0) {  // the main driver's answer, which a secondary one merges into
      std::memcpy(out, &infos[0], sizeof infos[0]);
      std::memcpy(categories, slotCategories[0], count * sizeof(CategoryInfo));
    }
  }
  if (slotsInUse == 1) return out->categoryCount;

  // Two drivers: the main's three categories, the secondary's twelve.
  const MarketInfo& mainInfo = infos[0];
  const MarketInfo& secondInfo = infos[1];
  if (mainInfo.categoryCount != 3 || secondInfo.categoryCount != 12) {
    LogInfo(0, "<MDcdProcessIO>无法从驱动获得数据，主驱动分类数[%d] 辅驱动分类数[%d]",
            mainInfo.categoryCount, secondInfo.categoryCount);
    return kCategoryCountsWrong;
  }
  LogInfo(0, "<MDcdProcessIO>主驱动商品数[%d] 辅驱动商品数[%d]", mainInfo.instrumentCount,
          secondInfo.instrumentCount);
  LogInfo(0, "<MDcdProcessIO>主驱动市场日期[%d] 辅驱动市场日期[%d]", mainInfo.marketDate,
          secondInfo.marketDate);
  LogInfo(0, "<MDcdProcessIO>主驱动市场时间[%d] 辅驱动市场时间[%d]", mainInfo.marketTime,
          secondInfo.marketTime);

  SetMainInstrumentCount(mainInfo.instrumentCount);
  out->categoryCount = secondInfo.categoryCount;
  out->instrumentCount =
      static_cast<uint16_t>(mainInfo.instrumentCount + secondInfo.instrumentCount);
  out->checkCode = mainInfo.checkCode + secondInfo.checkCode;
  out->marketTime = mainInfo.marketTime != 0 ? mainInfo.marketTime : secondInfo.marketTime;
  // Entries 0 to 2 stay the main driver's; 3 to 11 come from the same positions of the secondary's
  // table, whose first three are left out. With count 8, only 3 to 7 are copied.
  for (uint32_t i = 3; i < 12 && i < count; ++i) categories[i] = slotCategories[1][i];
  return 12;
}

namespace {

// Appends the records of one driver's name-table frames. 0 on success, else the
// negative answer: the driver's negative length, `overflow`, or `faulty`.
int32_t AppendNameTable(MDriverLib& slot, NameCodeEntry* out, uint16_t capacity, int32_t* count,
                        int32_t overflow, int32_t faulty) {
  return slot.PullFrames(kFrameKindNameTable, faulty, [&](const uint8_t* frame, int32_t length) {
    if (length < 2) return 0;
    uint16_t recordSize = 0;
    std::memcpy(&recordSize, frame, sizeof recordSize);
    // Longer records are accepted and only their leading NameCodeEntry is copied. The check also
    // keeps a zero size out of the division below.
    if (recordSize < sizeof(NameCodeEntry)) {
      LogError(0, "<MDriverIO>驱动名称代码表记录长度[%d]错误", recordSize);
      return faulty;
    }
    // The first 2 bytes are the record size. With 100-byte records a 350-byte frame gives 348 /
    // 100 = 3; the last 48 bytes are ignored.
    const int32_t records = (length - 2) / recordSize;
    // Tested before copying, so a frame that does not fit adds nothing; entries of earlier frames
    // stay in out.
    if (*count + records > capacity) return overflow;
    for (int32_t r = 0; r < records; ++r) {
      std::memcpy(&out[*count + r], frame + 2 + r * recordSize, sizeof(NameCodeEntry));
    }
    *count += records;
    return 0;
  });
}

}  // namespace

int32_t MDriverIO::GetNameTable(NameCodeEntry* out, uint16_t capacity) {
  int32_t count = 0;
  for (int slot = 0; slot < DriverSlotsInUse(TwoDriverMode()); ++slot) {
    const DriverSlotRole& role = kDriverSlotRoles[slot];
    MDriverLib& driver = slots_[slot];
    if (driver.getDataFrameCount == nullptr || driver.getDataFrame == nullptr) return role.noFrames;
    // The shared count makes the secondary's entries follow the main's.
    const int32_t result =
        AppendNameTable(driver, out, capacity, &count, role.framesOverflow, role.frameFaulty);
    if (result < 0) return result;
  }
  return count;
}

void MDriverIO::GetDriverStatus(int index, DriverStatusRecord* record) {
  MDriverLib& slot = Slot(index);
  // Without the entry point the record stays untouched, so the caller must initialise it.
  if (slot.getDrvStatus != nullptr && record != nullptr) slot.getDrvStatus(record);
}

uint16_t MDriverIO::GetSubUnitId(int index) { return Slot(index).subUnitId; }
