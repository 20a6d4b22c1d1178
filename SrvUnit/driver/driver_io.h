// MDriverIO: the driver module. Owns the two driver slots (0 main, 1 secondary
// in two-driver mode), the frame queue that the drivers' data callbacks write
// into, and the consumer thread "期货转码缓冲处理线程" that decodes queued
// frames into store updates. Offers the store the drivers' market information,
// name table and snapshot (the store's market source).
//
// Threads: Init/Stop on the main thread; the pull operations and the status
// calls on the market-day thread; the callbacks on the drivers' threads (the
// queue's write lock orders them); DecodeQueuedFrame on the consumer thread.
// The main instrument count is written during store initialisation and read by
// the consumer thread (an atomic 32-bit value). A frame dropped because the
// queue stayed full is counted; the count is logged at the warning level, at
// most once per second, by the callback that drops a frame or by the consumer
// thread's next pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "SrvUnit/decode/market_source.h"
#include "SrvUnit/driver/driver_lib.h"
#include "SrvUnit/driver/frame_drops.h"
#include "SrvUnit/queue/local_queue.h"
#include "foundation/thread.h"
#include "zarni/decoded_quote.h"
#include "zarni/driver_api.h"

class MDriverIO : public IMarketSource {
 public:
  static constexpr uint32_t kQueueSize = 10240000;
  static constexpr uint32_t kQueuedFrameBufferSize = 102400;
  static constexpr int32_t kQueueWaitMs = 100;
  static constexpr uint16_t kNameTableRecordSize = sizeof(NameCodeEntry);

  MDriverIO() = default;
  ~MDriverIO() { Stop(); }

  // GetMarketInfo's own failures (besides a driver's negative answer): the
  // main or the secondary driver lacks the entry point, or in two-driver mode
  // the category counts are not 3 (main) and 12 (secondary).
  static constexpr int32_t kNoMainMarketInfo = -9999;
  static constexpr int32_t kNoSecondMarketInfo = -9998;
  static constexpr int32_t kCategoryCountsWrong = -9997;
  // GetNameTable's and GetDynamicData's own failures (besides a driver's
  // negative frame length), for the main and the secondary driver: the frame
  // entry points are missing, the frames hold more than `capacity` entries, a
  // frame is faulty.
  static constexpr int32_t kNoMainFrames = -1;
  static constexpr int32_t kMainFramesOverflow = -2;
  static constexpr int32_t kNoSecondFrames = -3;
  static constexpr int32_t kSecondFramesOverflow = -4;
  static constexpr int32_t kMainFrameFaulty = -5;
  static constexpr int32_t kSecondFrameFaulty = -6;
  // Init's failure: the queue, the consumer thread or a driver did not start.
  static constexpr int32_t kInitFailed = -1;

  int32_t Init();  // 1, or kInitFailed
  void Stop();

  // Category count, or negative: kNoMainMarketInfo, kNoSecondMarketInfo,
  // kCategoryCountsWrong, or the driver's own negative answer.
  int32_t GetMarketInfo(MarketInfo* out, CategoryInfo* categories, uint32_t count) override;
  // Number of entries, or negative: one of the frame failures above, or the
  // driver's negative frame length.
  int32_t GetNameTable(NameCodeEntry* out, uint16_t capacity) override;
  // Number of quotes, or negative: one of the frame failures above, or the
  // driver's negative frame length.
  int32_t GetDynamicData(DecodedQuote* out, uint16_t capacity) override;
  // One pass of the consumer: the queue's result (negative error, 0 nothing
  // within `waitMs`, positive a frame handled).
  int32_t DecodeQueuedFrame(int32_t waitMs = kQueueWaitMs);
  // FrameHeader::reserved3 of a queued frame whose reserved8 holds the
  // callback's arrival stamp (HopStampShort); 0: none.
  static constexpr uint8_t kFrameStamped = 1;

  // How the consumer waits for a frame ([DriverConfig] ConsumerWait): asleep
  // on the queue's data event (up to 100 ms a pass), or, with polling, never
  // parked while polling is wanted (SetQuoteState: the market-day state is
  // QUOTE). ConsumerCpu >= 0 pins the consumer thread to that CPU when it
  // starts; -1 leaves it to the scheduler.
  void SetConsumerWait(bool poll, int32_t cpu) {
    pollWanted_.store(poll, std::memory_order_relaxed);
    consumerCpu_ = cpu;
  }
  void SetQuoteState(bool quote) { inQuote_.store(quote, std::memory_order_relaxed); }
  bool ConsumerPolls() const {
    return pollWanted_.load(std::memory_order_relaxed) && inQuote_.load(std::memory_order_relaxed);
  }
  // The wait of the consumer's next pass: 0 while it polls, else kQueueWaitMs.
  int32_t ConsumerWaitMs() const { return ConsumerPolls() ? 0 : kQueueWaitMs; }
  int32_t ConsumerCpu() const { return consumerCpu_; }
  // Test hook: after the next frame it handles the consumer stays away from the
  // queue for `ms` (as a consumer held up by a slow disk would).
  void HoldConsumerAfterNextFrame(uint32_t ms) { heldForTest_.store(ms); }
  void TakeTestHold();

  void GetDriverStatus(int index, DriverStatusRecord* record);
  uint16_t GetSubUnitId(int index);

  int32_t MainInstrumentCount() const { return mainCount_.load(std::memory_order_relaxed); }
  void SetMainInstrumentCount(int32_t count) { mainCount_.store(count, std::memory_order_relaxed); }
  s_CLocalMtxQueue& Queue() { return queue_; }
  // Frames the callbacks dropped because the queue stayed full.
  FrameDropReport& FrameDrops() { return frameDrops_; }
  // Logs the drops not yet reported, when the last report is a second old.
  void ReportFrameDrops();
  MThread& Consumer() { return consumer_; }
  // Passes the consumer thread has made since the process started (wraps): a
  // pass ends at least every 100 ms while the thread is alive, so a count that
  // stands still means a stuck consumer (read by the status report).
  uint32_t ConsumerPasses() const { return consumerPasses_.load(std::memory_order_relaxed); }
  void CountConsumerPass() { consumerPasses_.fetch_add(1, std::memory_order_relaxed); }
  bool TwoDriverMode();

  // The data callbacks handed to the main and the secondary driver.
  static void OnMainDriverData(uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                               uint8_t extra);
  static void OnSecondDriverData(uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                                 uint8_t extra);

 private:
  MDriverLib& Slot(int index) { return slots_[index == 0 ? 0 : 1]; }

  MDriverLib slots_[2];
  s_CLocalMtxQueue queue_;
  MThread consumer_;
  std::atomic<int32_t> mainCount_{0};
  std::atomic<uint32_t> consumerPasses_{0};
  std::atomic<bool> pollWanted_{false};
  std::atomic<bool> inQuote_{false};
  std::atomic<uint32_t> heldForTest_{0};
  int32_t consumerCpu_ = -1;
  FrameDropReport frameDrops_;
  uint8_t frameBuffer_[kQueuedFrameBufferSize];
};

MDriverIO& DriverIO();

// The consumer thread's function.
int32_t rv_ProcQueueDataFunc(void* driverModule);
