// The frame path: the drivers' data callbacks write each pushed frame into the
// frame queue; the consumer thread takes them out one at a time. Each pass of
// the consumer is one frame for the broadcast, so that the records of a frame
// may share datagrams; and each pass reports frames dropped on a full queue.
#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/driver/driver_counters.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/log.h"
#include "foundation/error_code.h"
#include "foundation/stopwatch.h"
#include "foundation/thread.h"

namespace {

void QueueFrame(uint32_t driverIndex, uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                uint8_t extra) {
  // With the hop latencies on, the header's reserved fields carry the arrival
  // stamp (a flag, and 32 bits of 64 ns) to the consumer.
  const uint64_t arrival = HopStamp();
  const uint8_t stamped = arrival != 0 ? MDriverIO::kFrameStamped : 0;
  FrameHeader header{cls, kind, extra, stamped, driverIndex, HopStampShort(arrival)};
  MDriverIO& module = DriverIO();
  s_CLocalMtxQueue& queue = module.Queue();
  const int32_t result =
      queue.Write2(&header, sizeof header, data, length, MDriverIO::kQueueWaitMs);
  if (result >= 0) {
    TheDriverCounters().NoteQueued(driverIndex, length);
    return;
  }
  // A closed queue is a stop in progress: the frames until the driver has
  // ended are dropped without a line each.
  if (result == kQueueNotOpen) return;
  // Counted before the line is logged, so that the count never waits for the log.
  if (result == kQueueNoSpace) {
    TheDriverCounters().NoteDropped(driverIndex);
    module.FrameDrops().Count();
  }
  LogTagged(0, "期货转码存缓存", queue.GetLastErrorText());
  if (result == kQueueNoSpace) module.ReportFrameDrops();
}

}  // namespace

void MDriverIO::OnMainDriverData(uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                                 uint8_t extra) {
  QueueFrame(0, cls, kind, data, length, extra);
}

void MDriverIO::OnSecondDriverData(uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                                   uint8_t extra) {
  QueueFrame(1, cls, kind, data, length, extra);
}

void MDriverIO::ReportFrameDrops() {
  if (!frameDrops_.HasPending()) return;  // no clock read on a pass without drops
  const uint64_t dropped = frameDrops_.TakeDue(GetTickCount32());
  if (dropped == 0) return;
  LogWarning(0, "<MDriverIO>帧队列已满，丢弃%llu帧（自上次报告以来），累计丢弃%llu帧",
             static_cast<unsigned long long>(dropped),
             static_cast<unsigned long long>(frameDrops_.Total()));
}

void MDriverIO::TakeTestHold() {
  const uint32_t ms = heldForTest_.exchange(0);
  if (ms > 0) MSleep(ms);
}

int32_t rv_ProcQueueDataFunc(void* driverModule) {
  MDriverIO* module = static_cast<MDriverIO*>(driverModule);
  const int32_t cpu = module->ConsumerCpu();
  if (cpu >= 0) {
    const int32_t pinned = PinCurrentThread(cpu);
    if (pinned < 0) {
      LogWarning(0, "<MDriverIO>缓冲处理线程无法绑定到CPU %d[%s]，由系统调度", cpu,
                 MErrorCode::GetText(pinned).c_str());
    } else {
      LogInfo(0, "<MDriverIO>缓冲处理线程绑定到CPU %d", cpu);
    }
  }
  while (!module->Consumer().ShouldStop()) {
    try {
      if (module->DecodeQueuedFrame(module->ConsumerWaitMs()) > 0) module->TakeTestHold();
    } catch (...) {
      if (IsThreadCancellation()) throw;
      LogTagged(0, "zarnidcd", "线程[rv_ProcQueueDataFunc]发生未知异常");
    }
    module->ReportFrameDrops();
    module->CountConsumerPass();
  }
  return 0;
}
