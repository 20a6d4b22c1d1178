// Starting and stopping the driver module; market information and name table.
#include "SrvUnit/driver/driver_io.h"

#include <cstdio>
#include <cstring>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/log.h"
#include "foundation/error_code.h"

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
  SetConsumerWait(ConfigIO().GetConsumerPolls(), ConfigIO().GetConsumerCpu());
  SetHopLatencyEnabled(ConfigIO().GetHopLatency());
  int32_t result = consumer_.Start("期货转码缓冲处理线程", &rv_ProcQueueDataFunc, this);
  if (result < 0) {
    LogTagged(0, "期货转码初始化线程", queue_.GetLastErrorText());
    return kInitFailed;
  }

  const std::string mainPath = ConfigIO().GetDriverPath(0);
  result = slots_[0].Load(mainPath, &MDriverIO::OnMainDriverData);
  if (result < 0) {
    LogError(0, "<MDriverIO>装载主动态连接库%s发生错误[%s]", mainPath.c_str(),
             MErrorCode::GetText(result).c_str());
    Stop();
    return kInitFailed;
  }
  if (TwoDriverMode()) {
    const std::string secondPath = ConfigIO().GetDriverPath(1);
    result = slots_[1].Load(secondPath, &MDriverIO::OnSecondDriverData);
    if (result < 0) {
      LogError(0, "<MDriverIO>装载辅动态连接库%s发生错误[%s]", secondPath.c_str(),
               MErrorCode::GetText(result).c_str());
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
  queue_.Close();
  slots_[0].Unload();
  slots_[1].Unload();
}

int32_t MDriverIO::GetMarketInfo(MarketInfo* out, CategoryInfo* categories, uint32_t count) {
  constexpr uint32_t kMaxCategories = 16;
  if (count > kMaxCategories) count = kMaxCategories;
  MDriverLib& main = slots_[0];
  if (main.getMarketInfo == nullptr) {
    std::fputs("主驱动MDriverIO::GetMarketInfo 失败 返回 -1\n", stdout);
    return kNoMainMarketInfo;
  }
  MarketInfo mainInfo;
  CategoryInfo mainCategories[kMaxCategories];
  std::memset(&mainInfo, 0, sizeof mainInfo);
  std::memset(mainCategories, 0, sizeof mainCategories);
  int32_t result = main.getMarketInfo(&mainInfo, mainCategories, kMaxCategories);
  if (result < 0) return result;
  std::memcpy(out, &mainInfo, sizeof mainInfo);
  std::memcpy(categories, mainCategories, count * sizeof(CategoryInfo));
  if (!TwoDriverMode()) return out->categoryCount;

  MDriverLib& second = slots_[1];
  if (second.getMarketInfo == nullptr) {
    std::fputs("辅驱动MDriverIO::GetMarketInfo 失败 返回 -1\n", stdout);
    return kNoSecondMarketInfo;
  }
  MarketInfo secondInfo;
  CategoryInfo secondCategories[kMaxCategories];
  std::memset(&secondInfo, 0, sizeof secondInfo);
  std::memset(secondCategories, 0, sizeof secondCategories);
  result = second.getMarketInfo(&secondInfo, secondCategories, kMaxCategories);
  if (result < 0) return result;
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
  for (uint32_t i = 3; i < 12 && i < count; ++i) categories[i] = secondCategories[i];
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
    if (recordSize < sizeof(NameCodeEntry)) {
      LogError(0, "<MDriverIO>驱动名称代码表记录长度[%d]错误", recordSize);
      return faulty;
    }
    const int32_t records = (length - 2) / recordSize;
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
  MDriverLib& main = slots_[0];
  if (main.getDataFrameCount == nullptr || main.getDataFrame == nullptr) return kNoMainFrames;
  int32_t count = 0;
  int32_t result =
      AppendNameTable(main, out, capacity, &count, kMainFramesOverflow, kMainFrameFaulty);
  if (result < 0) return result;
  if (TwoDriverMode()) {
    MDriverLib& second = slots_[1];
    if (second.getDataFrameCount == nullptr || second.getDataFrame == nullptr)
      return kNoSecondFrames;
    result =
        AppendNameTable(second, out, capacity, &count, kSecondFramesOverflow, kSecondFrameFaulty);
    if (result < 0) return result;
  }
  return count;
}

void MDriverIO::GetDriverStatus(int index, DriverStatusRecord* record) {
  MDriverLib& slot = Slot(index);
  if (slot.getDrvStatus != nullptr && record != nullptr) slot.getDrvStatus(record);
}

uint16_t MDriverIO::GetSubUnitId(int index) { return Slot(index).subUnitId; }
