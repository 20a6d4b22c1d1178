// One reading of the modules' counters.
#include "SrvUnit/monitor/unit_status.h"

#include "SrvUnit/broadcast/broadcast_counters.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_counters.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/monitor/monitor_io.h"
#include "SrvUnit/process/process_counters.h"
#include "SrvUnit/publish/nats_publisher.h"
#include "SrvUnit/recovery/recovery_service.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/version.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/store_counters.h"
#include "SrvUnit/tl/tl_counters.h"
#include "foundation/date_time.h"
#include "foundation/stopwatch.h"
#include "foundation/system_info.h"
#include "foundation/text.h"

namespace {

// Relaxed loads make each counter whole in itself but set no order between counters. A reading is
// therefore no snapshot of one instant, and related values may disagree slightly while the unit
// works.
constexpr auto kRelaxed = std::memory_order_relaxed;

// When the process started: taken while the program is loaded.
const int64_t g_startSeconds = MDateTime::Now().Seconds();

// Takes the most significant byte as the first part, so the address has to be in host byte order:
// 0x0A0B0C0D yields the parts 10, 11, 12 and 13.
std::string DottedQuad(uint32_t address) {
  return FormatText("%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                    (address >> 8) & 0xFF, address & 0xFF);
}

// Needs s.nowSeconds to be set already, as the age of the state is measured against it.
void ReadProcess(UnitStatus& s) {
  const ProcessCounters& p = TheProcessCounters();
  s.state = p.state.load(kRelaxed);
  s.stateName = MarketDayStateName(s.state);
  s.stateSinceDate = p.sinceDate.load(kRelaxed);
  s.stateSinceTime = p.sinceTime.load(kRelaxed);
  const int64_t since = p.sinceSeconds.load(kRelaxed);
  // A start of 0 counts as no recorded change and gives 0. The second test covers a wall clock
  // that was set back: with now at 1000, a change at 940 gives 60 and one at 1005 gives 0, not -5.
  s.stateSeconds = since > 0 && s.nowSeconds > since ? s.nowSeconds - since : 0;
  s.stateChanges = p.stateChanges.load(kRelaxed);
  s.heartbeats = p.heartbeats.load(kRelaxed);
}

void ReadDrivers(UnitStatus& s) {
  const DriverCounters& d = TheDriverCounters();
  // Only mode 3 runs two drivers; every other value reads the first slot alone, and the drivers
  // list then has one entry.
  const int drivers = ConfigIO().GetDriverMode() == 3 ? 2 : 1;
  for (int i = 0; i < drivers; ++i) {
    const DriverCounters::PerDriver& one = d.driver[i];
    UnitStatus::Driver driver;
    driver.framesQueued = one.framesQueued.load(kRelaxed);
    driver.framesDropped = one.framesDropped.load(kRelaxed);
    driver.clockFrames = one.clockFrames.load(kRelaxed);
    driver.clockDate = one.clockDate.load(kRelaxed);
    driver.clockTime = one.clockTime.load(kRelaxed);
    // Only the local trading clock's lag means something: a simulated or
    // replayed market keeps its own clock.
    driver.clockLagKnown =
        d.ClockIsLocal(i) &&
        MarketClockLag(driver.clockDate, driver.clockTime, s.nowSeconds, &driver.clockLagSeconds);
    // One signed byte holds three states: negative for no report so far, 0 for stopped, positive
    // for running. It is loaded once so that both flags below are derived from the same value.
    const int8_t running = one.reportedRunning.load(kRelaxed);
    driver.runningKnown = running >= 0;
    driver.running = running > 0;
    s.drivers.push_back(driver);
  }
  // There is one queue however many drivers there are, so its figures are read once, after the
  // loop.
  s.queueCapacityBytes = MDriverIO::kQueueSize;
  s.queueFillRecords = d.FillRecords();
  s.queueFillBytes = d.FillBytes();
  s.queueHighRecords = d.HighRecords();
  s.queueHighBytes = d.HighBytes();
  s.framesTaken = d.RecordsTaken();
}

void ReadStore(UnitStatus& s) {
  DataIO& store = TheDataIO();
  s.storeInitialised = store.IsInitialised();
  store.GetMarketInfo(&s.market, nullptr, -1);
  s.marketLagKnown =
      s.storeInitialised && TheDriverCounters().ClockIsLocal(0) &&
      MarketClockLag(s.market.marketDate, s.market.marketTime, s.nowSeconds, &s.marketLagSeconds);
  const StoreCounters& c = TheStoreCounters();
  s.quotesApplied = c.quotesApplied.load(kRelaxed);
  s.quotesUnchanged = c.quotesUnchanged.load(kRelaxed);
  s.refusedUnknownRow = c.refusedUnknownRow.load(kRelaxed);
  s.refusedVolumeBackwards = c.refusedVolumeBackwards.load(kRelaxed);
  s.refusedNotInitialised = c.refusedNotInitialised.load(kRelaxed);
  s.trendFailed = c.trendFailed.load(kRelaxed);
  s.tickFailed = c.tickFailed.load(kRelaxed);
  s.ticksAppended = c.ticksAppended.load(kRelaxed);
  s.clockUpdates = c.clockUpdates.load(kRelaxed);
  s.minuteFlushes = c.minuteFlushes.load(kRelaxed);
  s.flushMillisTotal = c.flushMillisTotal.load(kRelaxed);
  s.lastFlushMillis = c.lastFlushMillis.load(kRelaxed);
  s.maxFlushMillis = c.maxFlushMillis.load(kRelaxed);
  s.closeJobs = c.closeJobs.load(kRelaxed);
  s.lastCloseMillis = c.lastCloseMillis.load(kRelaxed);
  s.lastCloseTime = c.lastCloseTime.load(kRelaxed);
  // Date, result and failed files come from this one call, but the job count, end time and
  // duration are separate counters read before it. A reading taken just as a close job ends can
  // therefore mix two jobs.
  const DataIO::CloseOutcome close = store.GetLastClose();
  s.lastCloseDate = close.date;
  s.lastCloseResult = close.result;
  s.lastCloseFailedFiles = close.failedFiles;
}

void ReadBroadcast(UnitStatus& s) {
  const BroadcastCounters& b = TheBroadcastCounters();
  s.datagramsSent = b.datagramsSent.load(kRelaxed);
  s.datagramsFailed = b.datagramsFailed.load(kRelaxed);
  // Acquire keeps the slot reads below from being ordered ahead of this load, so the loop looks at
  // a slot only after seeing it counted as used.
  const int32_t used = b.slotsUsed.load(std::memory_order_acquire);
  // The second test keeps the index inside the array whatever slotsUsed says; datagrams beyond the
  // slots show up only in the totals.
  for (int32_t i = 0; i < used && i < BroadcastCounters::kMaxDestinationSlots; ++i) {
    const BroadcastCounters::Destination& d = b.destinations[i];
    UnitStatus::Destination destination;
    destination.address = DottedQuad(d.address.load(std::memory_order_acquire));
    destination.sent = d.sent.load(kRelaxed);
    destination.failed = d.failed.load(kRelaxed);
    s.destinations.push_back(destination);
  }
}

void ReadTL(UnitStatus& s) {
  uint8_t use = 0;
  char address[80];
  uint16_t port = 0;
  char path[256];
  // Only the use flag is kept; the other arguments are there because the call fills them in. So
  // tlUsed reflects the configuration, while tlState and the counts reflect what the client did.
  ConfigIO().GetTLSettings(&use, address, &port, path);
  const TLCounters& t = TheTLCounters();
  s.tlUsed = use != 0;
  s.tlState = TLStateName(t.state.load(kRelaxed));
  s.tlConnects = t.connects.load(kRelaxed);
  s.tlConnectFailures = t.connectFailures.load(kRelaxed);
  s.tlItemsReceived = t.itemsReceived.load(kRelaxed);
  s.tlItemsQueued = t.itemsQueued.load(kRelaxed);
  s.tlProtocolErrors = t.protocolErrors.load(kRelaxed);
}

void ReadNats(UnitStatus& s) {
  const NatsPublisher& p = ThePublisher();
  s.natsUsed = p.Running();
  s.natsConnected = p.Connected();
  s.natsPublished = p.Published();
  s.natsAcknowledged = p.Acknowledged();
  s.natsRepublished = p.Republished();
  s.natsDropped = p.Dropped();
  s.natsBuffered = p.Waiting();
}

// The exposition's buckets: one per octave of the recorder's buckets, each
// bound the largest nanosecond value its buckets hold (2^k - 1 ns), from 2^9 - 1
// (0.5 µs) to 2^35 - 1 (34 s); the rest above them all.
constexpr int kFirstOctaveBound = 9;
constexpr int kLastOctaveBound = 35;

// Regroups the recorder's fine buckets into 27 bounded ones and one for the rest. The counts stay
// per bucket and are not accumulated, as UnitStatus::Histogram expects.
UnitStatus::Histogram ExposedHistogram(const HopHistogram& h) {
  UnitStatus::Histogram out;
  for (int k = kFirstOctaveBound; k <= kLastOctaveBound; ++k) {
    // For k = 9 the bound is 511 ns, stored as 0.000000511 because the metric is in seconds.
    out.bounds.push_back(static_cast<double>((uint64_t{1} << k) - 1) / 1e9);
  }
  out.counts.assign(out.bounds.size() + 1, 0);
  for (int b = 0; b < kHopBuckets; ++b) {
    if (h.counts[b] == 0) continue;
    const uint64_t upper = HopBucketUpper(b);
    // Starts at the extra last slot, index 27, which stays chosen when no bound is large enough.
    std::size_t slot = out.bounds.size();
    for (int k = kFirstOctaveBound; k <= kLastOctaveBound; ++k) {
      // A bucket is placed by its largest value, so nothing in it can exceed the bound it is
      // counted under. An upper value of 700 ns is above 511 but not above 1023, so it lands at k
      // = 10, slot 1.
      if (upper <= (uint64_t{1} << k) - 1) {
        slot = static_cast<std::size_t>(k - kFirstOctaveBound);
        break;
      }
    }
    out.counts[slot] += h.counts[b];
  }
  out.sum = static_cast<double>(h.sumNs) / 1e9;
  return out;
}

void ReadHops(UnitStatus& s) {
  s.latencyEnabled = HopLatencyEnabled();
  s.consumerPolls = DriverIO().ConsumerPolls();
  // Taken once before the loop, so all hops share one reading time.
  const HopReading reading = ReadHopLatency(MonotonicNs());
  for (int h = 0; h < kHopCount; ++h) {
    UnitStatus::HopLatency hop;
    hop.hop = HopName(static_cast<Hop>(h));
    hop.sinceStart = ExposedHistogram(reading.sinceStart[h]);
    const HopHistogram& minute = reading.lastMinute[h];
    hop.lastMinuteCount = minute.count;
    hop.lastMinuteP50Us = static_cast<double>(minute.QuantileNs(0.50)) / 1e3;
    hop.lastMinuteP99Us = static_cast<double>(minute.QuantileNs(0.99)) / 1e3;
    hop.lastMinuteMaxUs = static_cast<double>(minute.maxNs) / 1e3;
    s.hops.push_back(hop);
  }
}

void ReadHttp(UnitStatus& s) {
  const HttpListenerCounters& h = TheMonitorIO().Counters();
  s.httpAccepted = h.accepted.load(kRelaxed);
  s.httpRefused = h.refused.load(kRelaxed);
  s.httpEvicted = h.evicted.load(kRelaxed);
  s.httpTimedOut = h.timedOut.load(kRelaxed);
  s.httpReserveWaits = h.reserveWaits.load(kRelaxed);
  s.httpOpen = h.open.load(kRelaxed);
  // The array index is the status class less one: a 404 is counted in answers[3].
  s.httpAnswers1xx = h.answers[0].load(kRelaxed);
  s.httpAnswers2xx = h.answers[1].load(kRelaxed);
  s.httpAnswers3xx = h.answers[2].load(kRelaxed);
  s.httpAnswers4xx = h.answers[3].load(kRelaxed);
  s.httpAnswers5xx = h.answers[4].load(kRelaxed);
}

void ReadRecovery(UnitStatus& s) {
  const MRecoveryService& service = TheRecoveryService();
  const RecoveryCounters& r = service.Counters();
  s.recoveryUsed = service.Running();
  s.recoveryAccepted = r.accepted.load(kRelaxed);
  s.recoveryRefused = r.refused.load(kRelaxed);
  s.recoveryTimedOut = r.timedOut.load(kRelaxed);
  s.recoveryBadRequests = r.badRequests.load(kRelaxed);
  s.recoveryOpen = r.open.load(kRelaxed);
  s.recoveryHellos = r.hellos.load(kRelaxed);
  s.recoveryResends = r.resends.load(kRelaxed);
  s.recoveryResentRecords = r.resentRecords.load(kRelaxed);
  s.recoveryGone = r.gone.load(kRelaxed);
  s.recoverySnapshots = r.snapshots.load(kRelaxed);
  s.recoverySnapshotRows = r.snapshotRows.load(kRelaxed);
  s.recoverySnapshotsBusy = r.snapshotsBusy.load(kRelaxed);
  // The ring is asked for its capacity only while the service runs; otherwise the gauge shows 0.
  s.recoveryRingCapacity = service.Running() ? TheRecoveryService().Ring().Capacity() : 0;
}

}  // namespace

// The clock is read once and before the helpers, because ReadProcess, ReadDrivers and ReadStore
// all compute ages from s.nowSeconds. Each helper fills its own members, so a new one can go
// anywhere after that.
UnitStatus CollectUnitStatus() {
  UnitStatus s;
  const MDateTime now = MDateTime::Now();
  s.nowSeconds = now.Seconds();
  s.localDate = now.Date();
  s.localTime = now.TimeOfDay();
  // The build number is padded to three digits, so 49 prints as B049; the cast matches the
  // argument to %u.
  s.version = FormatText("%.2f B%03u", VersionNumber(kProgramVersion),
                         static_cast<unsigned>(BuildNumber(kProgramVersion)));
  s.pid = MSystemInfo::ProcessId();
  s.startSeconds = g_startSeconds;
  // Stays at 0 if the wall clock has been set back to before the start.
  s.uptimeSeconds = s.nowSeconds > g_startSeconds ? s.nowSeconds - g_startSeconds : 0;
  ReadProcess(s);
  ReadDrivers(s);
  ReadStore(s);
  ReadBroadcast(s);
  ReadTL(s);
  ReadHops(s);
  ReadNats(s);
  ReadHttp(s);
  ReadRecovery(s);
  return s;
}
