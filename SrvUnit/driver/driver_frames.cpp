// Decoding for the driver module: the snapshot pulled from the drivers and the
// pushed frames taken from the frame queue.
#include <cstring>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/decode/quote_layout.h"
#include "SrvUnit/driver/driver_counters.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/driver/driver_slots.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/date_time.h"
#include "foundation/stopwatch.h"
#include "foundation/thread.h"

namespace {

// Appends the quotes of one driver's snapshot frames. 0 on success, else the
// driver's negative frame length, `overflow`, or `faulty`.
int32_t AppendSnapshot(MDriverLib& slot, QuoteLayout& layout, uint16_t rowShift, DecodedQuote* out,
                       uint16_t capacity, int32_t* count, int32_t overflow, int32_t faulty) {
  return slot.PullFrames(kFrameKindSnapshot, faulty, [&](const uint8_t* frame, int32_t length) {
    bool full = false;
    DecodeQuotePayload(layout, frame, static_cast<uint32_t>(length), rowShift,
                       [&](const DecodedQuote& quote) {
                         if (*count >= capacity) {
                           full = true;
                           return false;
                         }
                         out[(*count)++] = quote;
                         return true;
                       });
    return full ? overflow : 0;
  });
}

}  // namespace

int32_t MDriverIO::GetDynamicData(DecodedQuote* out, uint16_t capacity) {
  QuoteLayout layout;
  int32_t count = 0;
  const int slots = DriverSlotsInUse(TwoDriverMode());
  for (int i = 0; i < slots; ++i) {
    MDriverLib& slot = slots_[i];
    const DriverSlotRole& role = kDriverSlotRoles[i];
    if (slot.getDataFrameCount == nullptr || slot.getDataFrame == nullptr) return role.noFrames;
    // The secondary driver's rows follow the main driver's.
    const uint16_t rowShift = i == 0 ? 0 : static_cast<uint16_t>(MainInstrumentCount());
    const int32_t result = AppendSnapshot(slot, layout, rowShift, out, capacity, &count,
                                          role.framesOverflow, role.frameFaulty);
    if (result < 0) return result;
  }
  return count;
}

namespace {

// The frame's hops on the consumer thread: the arrival stamp is the frame's
// while it is decoded (the broadcast's total reads it), and is gone however
// the decode ends.
class HopFrame {
 public:
  // A frame the callback stamped (the hops were on) is counted from now, its
  // dequeue; any other reads no clock.
  explicit HopFrame(const FrameHeader& header) {
    if (header.reserved3 == MDriverIO::kFrameStamped) {
      taken_ = MonotonicNs();
      counts_ = HopFrameBegun(HopStampLong(header.reserved8, taken_), taken_);
    }
  }
  ~HopFrame() {
    if (counts_ != nullptr) HopFrameEnded();
  }
  HopFrame(const HopFrame&) = delete;
  HopFrame& operator=(const HopFrame&) = delete;
  void Stored() const {
    if (counts_ != nullptr) CountFrameHop(counts_, Hop::kStore, MonotonicNs() - taken_);
  }

 private:
  hop_detail::HopCounts* counts_ = nullptr;
  uint64_t taken_ = 0;
};

// The records the store sends while one frame is decoded belong to that frame
// (they may share datagrams); the frame ends however the decode ends, and
// its last datagram leaves while the frame's hops are still the thread's.
class BroadcastFrame {
 public:
  BroadcastFrame() { TheBroadCast().BeginFrame(); }
  ~BroadcastFrame() { TheBroadCast().EndFrame(); }
  BroadcastFrame(const BroadcastFrame&) = delete;
  BroadcastFrame& operator=(const BroadcastFrame&) = delete;
};

}  // namespace

int32_t MDriverIO::DecodeQueuedFrame(int32_t waitMs) {
  FrameHeader header;
  std::memset(&header, 0, sizeof header);
  // The data area is announced with the most its 16-bit size field holds, so
  // that every record the queue accepts can be read.
  QueueReadList list{};
  list.count = 2;
  list.size[0] = sizeof header;
  list.buffer[0] = &header;
  list.size[1] = 0xFFFF;
  list.buffer[1] = frameBuffer_;
  int32_t result = queue_.Read(&list, waitMs);
  // Polling: the pass ends with a frame, or after a queue wait's worth of
  // spinning (the consumer still reports and counts its passes).
  if (result == 0 && waitMs == 0) {
    const MStopwatch spinning;
    while (result == 0 && ConsumerPolls() && spinning.Elapsed() < kQueueWaitMs &&
           !consumer_.ShouldStop()) {
      CpuRelax();
      result = queue_.Read(&list, 0);
    }
  }
  if (result < 0) {
    LogTagged(0, "期货转码取缓存", queue_.GetLastErrorText());
    return result;
  }
  if (result == 0) return 0;
  const uint32_t dataLength = list.readLength[1];
  const HopFrame hops(header);
  const BroadcastFrame broadcastFrame;
  DriverCounters& counters = TheDriverCounters();
  counters.NoteTaken(dataLength);
  if (dataLength == 0) return 0;
  if (header.frameClass != kFrameClassMarket) return result;

  DataIO& store = TheDataIO();
  if (header.frameKind == kFrameKindUpdate) {
    const uint16_t shift =
        header.driverIndex == 1 ? static_cast<uint16_t>(MainInstrumentCount()) : 0;
    DecodeQuotePayload(frameBuffer_, dataLength, shift, [&](const DecodedQuote& quote) {
      store.UpdateQuote(quote);
      hops.Stored();
    });
  } else if (header.frameKind == kFrameKindClock) {
    const uint32_t index = header.driverIndex == 1 ? 1 : 0;
    counters.driver[index].clockFrames.fetch_add(1, std::memory_order_relaxed);
    DecodeClockPayload(frameBuffer_, dataLength, [&](int32_t date, int32_t time) {
      counters.NoteClock(index, date, time, MDateTime::Now().Seconds());
      store.UpdateMarketClock(date, time);
    });
  }
  return result;
}
