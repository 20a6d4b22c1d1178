// The frame path: the drivers' data callbacks write each pushed frame into the
// frame queue; the consumer thread takes them out one at a time.
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/host/log.h"
#include "foundation/thread.h"

namespace {

void QueueFrame(uint32_t driverIndex, uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                uint8_t extra) {
  FrameHeader header{cls, kind, extra, 0, driverIndex, 0};
  s_CLocalMtxQueue& queue = DriverIO().Queue();
  const int32_t result =
      queue.Write2(&header, sizeof header, data, length, MDriverIO::kQueueWaitMs);
  // A closed queue is a stop in progress: the frames until the driver has
  // ended are dropped without a line each.
  if (result < 0 && result != kQueueNotOpen) {
    LogTagged(0, "期货转码存缓存", queue.GetLastErrorText());
  }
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

int32_t rv_ProcQueueDataFunc(void* driverModule) {
  MDriverIO* module = static_cast<MDriverIO*>(driverModule);
  while (!module->Consumer().ShouldStop()) {
    try {
      module->DecodeQueuedFrame();
    } catch (...) {
      if (IsThreadCancellation()) throw;
      LogTagged(0, "zarnidcd", "线程[rv_ProcQueueDataFunc]发生未知异常");
    }
  }
  return 0;
}
