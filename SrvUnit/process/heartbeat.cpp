// The heartbeat line: rates over the last interval from the modules' counters.
#include "SrvUnit/process/heartbeat.h"

#include "SrvUnit/broadcast/broadcast_counters.h"
#include "SrvUnit/driver/driver_counters.h"
#include "SrvUnit/process/process_counters.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/store_counters.h"
#include "foundation/date_time.h"
#include "foundation/text.h"

MHeartbeat::Base MHeartbeat::Read() {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  const StoreCounters& store = TheStoreCounters();
  const DriverCounters& driver = TheDriverCounters();
  Base now;
  now.updates = store.quotesApplied.load(kRelaxed) + store.quotesUnchanged.load(kRelaxed);
  now.datagrams = TheBroadcastCounters().datagramsSent.load(kRelaxed);
  now.drops = driver.FramesDropped();
  return now;
}

// Counters and tick are replaced together, since Line divides the growth of the one by the growth
// of the other.
void MHeartbeat::Restart(uint32_t tick) {
  base_ = Read();
  baseTick_ = tick;
}

std::string MHeartbeat::Line(uint32_t tick) const {
  const Base now = Read();
  const uint32_t elapsed = tick - baseTick_;
  const double seconds = elapsed > 0 ? elapsed / 1000.0 : 1.0;
  const DriverCounters& driver = TheDriverCounters();
  MarketInfo info{};
  TheDataIO().GetMarketInfo(&info, nullptr, -1);
  int64_t lag = 0;
  std::string lagText = "未知";
  if (!MarketClockLag(info.marketDate, info.marketTime, MDateTime::Now().Seconds(), &lag)) {
  } else if (!driver.ClockIsLocal(0)) {
    // A simulated or replayed market runs its own clock.
    lagText = "不适用(驱动时钟不是本地交易时钟)";
  } else {
    lagText = FormatText("%llds", static_cast<long long>(lag));
  }
  return FormatTextN(
      512,
      "<MDcdProcessIO>运行状态: 行情更新%.1f笔/秒, 广播%.1f包/秒, 帧队列%llu帧%lluKB(最高%llu帧), "
      "市场时钟滞后%s, 丢帧%llu(累计%llu)",
      (now.updates - base_.updates) / seconds, (now.datagrams - base_.datagrams) / seconds,
      static_cast<unsigned long long>(driver.FillRecords()),
      static_cast<unsigned long long>(driver.FillBytes() / 1024),
      static_cast<unsigned long long>(driver.HighRecords()), lagText.c_str(),
      static_cast<unsigned long long>(now.drops - base_.drops),
      static_cast<unsigned long long>(now.drops));
}

// An early return leaves the base where it was, so the next line also covers the skipped time.
void MHeartbeat::Beat(uint32_t tick) {
  // The minute flush of the first quote pass comes at once: no rate yet.
  if (tick - baseTick_ < kShortestMs) return;
  const std::string line = Line(tick);
  LogInfo(0, "%s", line.c_str());
  TheProcessCounters().heartbeats.fetch_add(1, std::memory_order_relaxed);
  Restart(tick);
}
