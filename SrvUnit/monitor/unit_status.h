// UnitStatus: one reading of everything the unit counts — the market-day
// state, the drivers' frames and market clocks, the frame queue, the store's
// quotes, flushes and close job, the broadcast's datagrams, the TL client and
// the HTTP endpoint's connections —
// as plain values, for the console's "print status", the heartbeat-free
// readers of the HTTP endpoint (/status, /metrics) and their formatters.
//
// CollectUnitStatus reads the modules' lock-free counters and, for the market
// information, the market-information table under its lock (a copy of 18
// bytes). It never calls a driver. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarni/driver_api.h"

struct UnitStatus {
  // A distribution: how many observations fell at or below each bound, their
  // sum. Bounds ascend, in the unit of the metric that shows it.
  struct Histogram {
    std::vector<double> bounds;
    std::vector<uint64_t> counts;  // per bucket, one more than bounds: the last above them all
    double sum = 0;
    uint64_t Count() const {
      uint64_t total = 0;
      for (const uint64_t c : counts) total += c;
      return total;
    }
  };

  // When the reading was taken.
  int64_t nowSeconds = 0;  // seconds since the epoch
  int32_t localDate = 0;   // yyyymmdd
  int32_t localTime = 0;   // hhmmss
  std::string version;     // "5.00 B049"

  // The process.
  int32_t pid = 0;
  int64_t startSeconds = 0;   // when the process started, seconds since the epoch
  int64_t uptimeSeconds = 0;  // how long it has run

  // Market-day controller.
  int32_t state = 0;
  std::string stateName;
  int32_t stateSinceDate = 0;
  int32_t stateSinceTime = 0;
  int64_t stateSeconds = 0;  // how long the state has lasted
  uint64_t stateChanges = 0;
  uint64_t heartbeats = 0;

  // Drivers (1, or 2 in two-driver mode) and their market clocks.
  struct Driver {
    uint64_t framesQueued = 0;
    uint64_t framesDropped = 0;
    uint64_t clockFrames = 0;
    int32_t clockDate = 0;
    int32_t clockTime = 0;
    bool clockLagKnown = false;
    int64_t clockLagSeconds = 0;
    // What the driver said at the last status report (every 6 s): running
    // or not; unknown before the first report.
    bool runningKnown = false;
    bool running = false;
  };
  std::vector<Driver> drivers;

  // Frame queue.
  uint64_t queueCapacityBytes = 0;
  uint64_t queueFillRecords = 0;
  uint64_t queueFillBytes = 0;
  uint64_t queueHighRecords = 0;
  uint64_t queueHighBytes = 0;
  uint64_t framesTaken = 0;

  // Store.
  bool storeInitialised = false;
  MarketInfo market{};
  bool marketLagKnown = false;
  int64_t marketLagSeconds = 0;
  uint64_t quotesApplied = 0;
  uint64_t quotesUnchanged = 0;
  uint64_t refusedUnknownRow = 0;
  uint64_t refusedVolumeBackwards = 0;
  uint64_t refusedNotInitialised = 0;
  uint64_t trendFailed = 0;
  uint64_t tickFailed = 0;
  uint64_t ticksAppended = 0;
  uint64_t clockUpdates = 0;
  uint64_t minuteFlushes = 0;
  uint64_t flushMillisTotal = 0;
  uint32_t lastFlushMillis = 0;
  uint32_t maxFlushMillis = 0;
  uint64_t closeJobs = 0;
  int32_t lastCloseDate = 0;
  int32_t lastCloseTime = 0;  // hhmmss the last close job ended
  int32_t lastCloseResult = 0;
  int32_t lastCloseFailedFiles = 0;
  uint32_t lastCloseMillis = 0;

  // Broadcast.
  uint64_t datagramsSent = 0;
  uint64_t datagramsFailed = 0;
  struct Destination {
    std::string address;  // dotted quad
    uint64_t sent = 0;
    uint64_t failed = 0;
  };
  std::vector<Destination> destinations;

  // TL client.
  bool tlUsed = false;
  std::string tlState;
  uint64_t tlConnects = 0;
  uint64_t tlConnectFailures = 0;
  uint64_t tlItemsReceived = 0;
  uint64_t tlItemsQueued = 0;
  uint64_t tlProtocolErrors = 0;

  // NATS publisher (NatsPublisher's counters).
  bool natsUsed = false;
  bool natsConnected = false;
  uint64_t natsPublished = 0;
  uint64_t natsAcknowledged = 0;
  uint64_t natsRepublished = 0;
  uint64_t natsDropped = 0;
  uint64_t natsBuffered = 0;

  // Hop latencies (queue, store, send, total; service/hop_latency.h): since
  // the start as a histogram in seconds, and the last minute's p50, p99 and
  // largest value in microseconds. No hops in a reading made without them.
  bool latencyEnabled = false;
  bool consumerPolls = false;  // the consumer polls now (ConsumerWait = poll, in QUOTE)
  struct HopLatency {
    std::string hop;
    Histogram sinceStart;
    uint64_t lastMinuteCount = 0;
    double lastMinuteP50Us = 0;
    double lastMinuteP99Us = 0;
    double lastMinuteMaxUs = 0;
  };
  std::vector<HopLatency> hops;

  // The HTTP endpoint's connections and answers (MHttpListener).
  uint64_t httpAccepted = 0;
  uint64_t httpRefused = 0;
  uint64_t httpEvicted = 0;
  uint64_t httpTimedOut = 0;
  uint64_t httpReserveWaits = 0;
  int64_t httpOpen = 0;
  uint64_t httpAnswers1xx = 0;
  uint64_t httpAnswers2xx = 0;
  uint64_t httpAnswers3xx = 0;
  uint64_t httpAnswers4xx = 0;
  uint64_t httpAnswers5xx = 0;

  // The recovery service (MRecoveryService) and its ring.
  bool recoveryUsed = false;
  uint64_t recoveryAccepted = 0;
  uint64_t recoveryRefused = 0;
  uint64_t recoveryTimedOut = 0;
  uint64_t recoveryBadRequests = 0;
  int64_t recoveryOpen = 0;
  uint64_t recoveryHellos = 0;
  uint64_t recoveryResends = 0;
  uint64_t recoveryResentRecords = 0;
  uint64_t recoveryGone = 0;
  uint64_t recoverySnapshots = 0;
  uint64_t recoverySnapshotRows = 0;
  uint64_t recoverySnapshotsBusy = 0;
  int64_t recoveryRingCapacity = 0;
};

UnitStatus CollectUnitStatus();

// The reading as one readable screen of text (console "print status"),
// written by hand for its layout.
std::string FormatStatusText(const UnitStatus& status);
// The reading as one JSON object (console "print status json", HTTP /status)
// and in the Prometheus text exposition format (HTTP /metrics), both made
// from the metric table (metric_table.h): a new value is a member here, its
// reading in unit_status.cpp and one row in unit_metrics.cpp.
std::string FormatStatusJson(const UnitStatus& status);
std::string FormatMetrics(const UnitStatus& status);
