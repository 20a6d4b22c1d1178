// The unit's metric table: every value of the reading, in JSON order. A new
// counter is one row here (and its member in UnitStatus, read in
// unit_status.cpp); the JSON, /metrics, the status page's cards and the
// operations guide follow.
#include "SrvUnit/monitor/metric_table.h"

namespace {

using S = UnitStatus;
using D = UnitStatus::Driver;
using B = UnitStatus::Destination;
using H = UnitStatus::HopLatency;
// The tag names the unit the UnitStatus member is held in, not the one in the exposed name. A
// seconds row passes it for a member that already counts whole seconds.
constexpr MetricUnit kSeconds = MetricUnit::kSeconds;
// Rows tagged with this hold milliseconds while their exposition name ends in _seconds or
// _seconds_total: lastFlushMillis appears as store.minute_flushes.last_ms in the JSON and as
// zarnidcd_minute_flush_last_seconds in /metrics. The tag is the only thing in such a row that
// tells the two units apart, so leaving it out would lose the difference.
constexpr MetricUnit kMillis = MetricUnit::kMilliseconds;
constexpr MetricUnit kBytes = MetricUnit::kBytes;
constexpr MetricUnit kFrames = MetricUnit::kFrames;

// The row passes stateName, the text from MarketDayStateName, and not the number, so these words
// have to be spelled as that function returns them. A state added there needs its word here too,
// or a unit in that state has no entry in the list to match.
constexpr const char* kDayStates[] = {"init", "quote", "closing", "after_market"};
// The same rule as for the day states, here for the words TLStateName returns, which ReadTL stores
// in tlState.
constexpr const char* kTLStates[] = {"off", "connecting", "connected", "outage", "reconnecting"};

// The store's market information, a packed record: its fields read by name.
MetricValue MarketNumber(const S& s, std::size_t) {
  // The braces copy the field into a temporary, since a reference cannot safely bind to a packed,
  // possibly misaligned member. They also refuse a narrowing conversion, so a field that grew
  // beyond 32 unsigned bits would stop the build instead of being cut off. The field sits inside
  // market, one level below UnitStatus, where a single pointer to a member of S does not reach;
  // hence a function of its own.
  return MetricValue(uint32_t{s.market.marketNumber});
}
// The index parameter is unnamed because a value that exists once has no use for it. It stays in
// the signature so that this getter and the per-entry ones, which do need an index, can stand in
// the same column of kRows.
MetricValue MarketState(const S& s, std::size_t) {
  return MetricValue(uint32_t{s.market.marketState});
}
// The market getters do not test storeInitialised and so never report an absent value. The record
// starts zeroed in UnitStatus and then holds what GetMarketInfo put there, so a reader of the JSON
// has to look at store.initialised before relying on these numbers.
MetricValue Instruments(const S& s, std::size_t) {
  return MetricValue(uint32_t{s.market.instrumentCount});
}
MetricValue Categories(const S& s, std::size_t) {
  return MetricValue(uint32_t{s.market.categoryCount});
}
// Dates and times are converted to signed 32-bit values, as the other yyyymmdd and hhmmss members
// of UnitStatus are, while the counts and codes above are unsigned. A date such as 20240131 fits
// with room to spare.
MetricValue MarketDate(const S& s, std::size_t) {
  return MetricValue(int32_t{s.market.marketDate});
}
MetricValue MarketTime(const S& s, std::size_t) {
  return MetricValue(int32_t{s.market.marketTime});
}

// The value is the entry's position itself. ReadDrivers appends the drivers in ascending order
// from 0, so the position is also the driver's number in DriverCounters. Naming uint64_t fixes the
// type handed to MetricValue, as std::size_t is not the same type on every platform.
MetricValue DriverIndex(const S&, std::size_t i) { return MetricValue(uint64_t{i}); }
// An empty MetricValue means that there is no value, which is not the same as false. With
// ReadDrivers this gives three outcomes: a reported -1 becomes empty, 0 becomes false and 1
// becomes true. The subscript is unchecked, so the index has to stay below drivers.size(), the
// count that the "drivers" entry of kGroups supplies.
MetricValue DriverRunning(const S& s, std::size_t i) {
  return s.drivers[i].runningKnown ? MetricValue(s.drivers[i].running) : MetricValue();
}
// An unknown lag is left empty because a plain 0 would read as a clock exactly in step with the
// local one. It is unknown when the driver's clock is not the local trading clock or when
// MarketClockLag could not work it out.
MetricValue DriverLag(const S& s, std::size_t i) {
  return s.drivers[i].clockLagKnown ? MetricValue(s.drivers[i].clockLagSeconds) : MetricValue();
}
// Datagrams beyond the destinations counted one by one.
MetricValue OtherSent(const S& s, std::size_t) {
  // Works by subtraction: the total covers every datagram, the destinations only those with a slot
  // of their own. With a total of 1000 and two destinations at 600 and 300, the remainder is 100.
  // Attached to the per-destination row through Rest, it lets the series add up to the total,
  // which is why the total itself is a JSON-only row.
  uint64_t counted = 0;
  for (const B& d : s.destinations) counted += d.sent;
  // The total and the slots are loaded one after the other while sending may go on, and
  // ReadBroadcast loads the total first, so the sum can come out ahead of it. With 1000 against
  // 1003 the unsigned subtraction would wrap to a number near 2^64; the comparison turns that into
  // 0. For the same reason the remainder is an approximation while datagrams are going out.
  return MetricValue(s.datagramsSent > counted ? s.datagramsSent - counted : uint64_t{0});
}
// The counterpart of OtherSent for failed sends, fed from datagramsFailed and the failed count of
// each destination. With no destination in the list the sum is 0 and the whole total is reported
// as the remainder.
MetricValue OtherFailed(const S& s, std::size_t) {
  uint64_t counted = 0;
  for (const B& d : s.destinations) counted += d.failed;
  // Needs the same guard as in OtherSent: 5 failures in total against 6 counted gives 0, not a
  // wrapped value.
  return MetricValue(s.datagramsFailed > counted ? s.datagramsFailed - counted : uint64_t{0});
}

// The member pointer is a template argument and not a call argument, so each OfHop<&H::member> is
// an ordinary function with the signature of the getters above and can be named directly in a row.
// Because Member is declared auto, one template serves the text, the counts, the microsecond
// values and the whole histogram of a hop.
template <auto Member>
MetricValue OfHop(const S& s, std::size_t i) {
  // The type of the member selects how MetricValue is built, so changing a member's type in
  // HopLatency changes what is reported without any edit here. The index must be below
  // hops.size(); a reading made without hops has no valid index at all.
  return MetricValue(s.hops[i].*Member);
}

// A path with "[]" is read once per entry of a group, and the text before the brackets must equal
// a name in kGroups: "drivers[].running" belongs to "drivers". Rows that share an exposition name
// must stay together and differ in their label, as unknown_row and volume_backwards do under
// zarnidcd_quotes_refused_total. Only the first of them carries the help text, since the
// Prometheus text format allows one HELP line per metric name. Counters take names ending in
// _total and should only grow; a value that can fall belongs in a Gauge.
const MetricRow kRows[] = {
    Info("version", Of<&S::version>, "zarnidcd_build_info",
         "The running program version (always 1).", "version"),
    JsonOnly("time.epoch_seconds", Of<&S::nowSeconds>,
             "When the reading was taken, in seconds since the epoch."),
    JsonOnly("time.local_date", Of<&S::localDate>,
             "When the reading was taken: local date yyyymmdd."),
    JsonOnly("time.local_time", Of<&S::localTime>,
             "When the reading was taken: local time hhmmss."),
    JsonOnly("process.pid", Of<&S::pid>, "The unit's process id."),
    Gauge("process.start_seconds", Of<&S::startSeconds>, "zarnidcd_process_start_time_seconds",
          "When the process started, in seconds since the epoch.", kSeconds),
    Gauge("process.uptime_seconds", Of<&S::uptimeSeconds>, "zarnidcd_uptime_seconds",
          "Seconds since the process started.", kSeconds),

    StateSet("market_day.state", Of<&S::stateName>, "zarnidcd_market_day_state",
             "The market-day state: 1 for the state the unit is in, 0 for the others.", kDayStates),
    JsonOnly("market_day.state_code", Of<&S::state>, "The market-day state as its number, 0 to 3."),
    JsonOnly("market_day.since_date", Of<&S::stateSinceDate>,
             "Local date yyyymmdd of the last state change."),
    JsonOnly("market_day.since_time", Of<&S::stateSinceTime>,
             "Local time hhmmss of the last state change."),
    Gauge("market_day.state_seconds", Of<&S::stateSeconds>, "zarnidcd_market_day_state_seconds",
          "Seconds since the market-day state last changed.", kSeconds),
    Counter("market_day.state_changes", Of<&S::stateChanges>,
            "zarnidcd_market_day_state_changes_total",
            "Changes of the market-day state since the start."),
    Counter("market_day.heartbeats", Of<&S::heartbeats>, "zarnidcd_heartbeats_total",
            "Heartbeat lines logged while trading."),

    JsonOnly("drivers[].index", DriverIndex, "The driver: 0 the main one, 1 the secondary one."),
    Counter("drivers[].frames_queued", OfDriver<&D::framesQueued>, "zarnidcd_frames_queued_total",
            "Frames a driver's data callback put into the frame queue.")
        .Card("frames queued"),
    Counter("drivers[].frames_dropped", OfDriver<&D::framesDropped>,
            "zarnidcd_frames_dropped_total",
            "Frames dropped because the frame queue stayed full for 100 ms.")
        .Card("frames dropped"),
    Counter("drivers[].clock_frames", OfDriver<&D::clockFrames>, "zarnidcd_clock_frames_total",
            "Market-clock frames taken from a driver."),
    JsonOnly("drivers[].clock_date", OfDriver<&D::clockDate>,
             "Date yyyymmdd of the driver's last market clock (0 before the first)."),
    JsonOnly("drivers[].clock_time", OfDriver<&D::clockTime>,
             "Time hhmmss of the driver's last market clock."),
    Gauge("drivers[].clock_lag_seconds", DriverLag, "zarnidcd_market_clock_lag_seconds",
          "How far a driver's last market clock lags behind the local clock (absent before the "
          "first).",
          kSeconds),
    Gauge("drivers[].running", DriverRunning, "zarnidcd_driver_running",
          "1 when the driver's status record said it runs at the last status report (every 6 s), "
          "0 when not (absent before the first report)."),

    Gauge("queue.capacity_bytes", Of<&S::queueCapacityBytes>, "zarnidcd_queue_capacity_bytes",
          "Size of the frame queue's ring.", kBytes),
    Gauge("queue.fill_frames", Of<&S::queueFillRecords>, "zarnidcd_queue_fill_frames",
          "Frames waiting in the frame queue.", kFrames)
        .Card("queue fill", " frames"),
    Gauge("queue.fill_bytes", Of<&S::queueFillBytes>, "zarnidcd_queue_fill_bytes",
          "Ring bytes the waiting frames hold.", kBytes),
    Gauge("queue.high_frames", Of<&S::queueHighRecords>, "zarnidcd_queue_fill_high_frames",
          "Most frames waiting at once since the start.", kFrames)
        .Card("queue high-water", " frames"),
    Gauge("queue.high_bytes", Of<&S::queueHighBytes>, "zarnidcd_queue_fill_high_bytes",
          "Most ring bytes held at once since the start.", kBytes),
    Counter("queue.frames_taken", Of<&S::framesTaken>, "zarnidcd_frames_taken_total",
            "Frames the consumer thread took from the frame queue."),

    Gauge("store.initialised", Of<&S::storeInitialised>, "zarnidcd_store_initialised",
          "1 while the store holds a trading day."),
    JsonOnly("store.market.number", MarketNumber,
             "Market number of the store's market information."),
    JsonOnly("store.market.state", MarketState, "Market state of the store's market information."),
    JsonOnly("store.market.instruments", Instruments, "Instruments of the store's market."),
    JsonOnly("store.market.categories", Categories, "Categories of the store's market."),
    JsonOnly("store.market.date", MarketDate, "Market date yyyymmdd the store accepted last."),
    JsonOnly("store.market.time", MarketTime, "Market time hhmmss the store accepted last."),
    Gauge("store.market.clock_lag_seconds", IfKnown<&S::marketLagKnown, &S::marketLagSeconds>,
          "zarnidcd_store_market_clock_lag_seconds",
          "How far the store's market time lags behind the local clock (absent while the store "
          "holds no day).",
          kSeconds),
    Counter("store.quotes.applied", Of<&S::quotesApplied>, "zarnidcd_quotes_applied_total",
            "Quotes applied to the quote table with a new last price or volume.")
        .Card("quotes applied"),
    Counter("store.quotes.unchanged", Of<&S::quotesUnchanged>, "zarnidcd_quotes_unchanged_total",
            "Quotes applied with last price and volume unchanged (-3333): no tick.")
        .Card("unchanged"),
    Counter("store.quotes.refused.unknown_row", Of<&S::refusedUnknownRow>,
            "zarnidcd_quotes_refused_total", "Quotes refused, by reason.")
        .Labeled("reason", "unknown_row")
        .Card("refused"),
    Counter("store.quotes.refused.volume_backwards", Of<&S::refusedVolumeBackwards>,
            "zarnidcd_quotes_refused_total", "")
        .Labeled("reason", "volume_backwards")
        .Card("refused"),
    Counter("store.quotes.refused.not_initialised", Of<&S::refusedNotInitialised>,
            "zarnidcd_quotes_refused_total", "")
        .Labeled("reason", "not_initialised")
        .Card("before the day"),
    Counter("store.quotes.trend_failed", Of<&S::trendFailed>, "zarnidcd_quote_steps_failed_total",
            "Applied quotes whose trend or tick step failed.")
        .Labeled("step", "trend"),
    Counter("store.quotes.tick_failed", Of<&S::tickFailed>, "zarnidcd_quote_steps_failed_total", "")
        .Labeled("step", "tick"),
    Counter("store.ticks_appended", Of<&S::ticksAppended>, "zarnidcd_ticks_appended_total",
            "Ticks appended to the tick table.")
        .Card("ticks"),
    Counter("store.clock_updates", Of<&S::clockUpdates>, "zarnidcd_market_clock_updates_total",
            "Market-clock values handed to the store."),
    Counter("store.minute_flushes.count", Of<&S::minuteFlushes>, "zarnidcd_minute_flushes_total",
            "Minute flushes of the real-time tables."),
    Gauge("store.minute_flushes.last_ms", Of<&S::lastFlushMillis>,
          "zarnidcd_minute_flush_last_seconds", "Duration of the last minute flush.", kMillis),
    Gauge("store.minute_flushes.max_ms", Of<&S::maxFlushMillis>,
          "zarnidcd_minute_flush_max_seconds", "Longest minute flush since the start.", kMillis),
    Counter("store.minute_flushes.total_ms", Of<&S::flushMillisTotal>,
            "zarnidcd_minute_flush_seconds_total", "Time spent in minute flushes.", kMillis),
    Counter("store.last_close.jobs", Of<&S::closeJobs>, "zarnidcd_close_jobs_total",
            "Close-of-day jobs run since the start."),
    Gauge("store.last_close.date", Of<&S::lastCloseDate>, "zarnidcd_close_last_date",
          "Local date yyyymmdd of the last close job."),
    JsonOnly("store.last_close.time", Of<&S::lastCloseTime>,
             "Local time hhmmss the last close job ended (0: none yet)."),
    Gauge("store.last_close.result", Of<&S::lastCloseResult>, "zarnidcd_close_last_result",
          "Result of the last close-of-day job: 1 done, negative a failure (0: none yet)."),
    Gauge("store.last_close.failed_files", Of<&S::lastCloseFailedFiles>,
          "zarnidcd_close_last_failed_files", "Files the last close job could not write."),
    Gauge("store.last_close.duration_ms", Of<&S::lastCloseMillis>,
          "zarnidcd_close_last_duration_seconds", "Duration of the last close job.", kMillis),

    JsonOnly("broadcast.datagrams_sent", Of<&S::datagramsSent>,
             "Broadcast datagrams sent, to every destination.")
        .Card("datagrams sent"),
    JsonOnly("broadcast.datagrams_failed", Of<&S::datagramsFailed>,
             "Broadcast datagrams whose send failed, to every destination.")
        .Card("datagrams failed"),
    JsonOnly("broadcast.destinations[].address", OfDestination<&B::address>,
             "A destination of subnets.ini (the first 64 are counted one by one)."),
    Counter("broadcast.destinations[].sent", OfDestination<&B::sent>,
            "zarnidcd_datagrams_sent_total",
            "Broadcast datagrams sent, by destination (\"other\": beyond the 64 counted one by "
            "one).")
        .Rest(OtherSent),
    Counter("broadcast.destinations[].failed", OfDestination<&B::failed>,
            "zarnidcd_datagrams_failed_total",
            "Broadcast datagrams whose send failed, by destination.")
        .Rest(OtherFailed),

    Gauge("tl.used", Of<&S::tlUsed>, "zarnidcd_tl_enabled",
          "1 when the TL (arbitrage) client is in use."),
    StateSet("tl.state", Of<&S::tlState>, "zarnidcd_tl_connection_state",
             "The TL client's connection: 1 for its state, 0 for the others.", kTLStates),
    Counter("tl.connects", Of<&S::tlConnects>, "zarnidcd_tl_connects_total",
            "Connections made to the TL data server."),
    Counter("tl.connect_failures", Of<&S::tlConnectFailures>, "zarnidcd_tl_connect_failures_total",
            "Failed connects to the TL data server."),
    Counter("tl.items_received", Of<&S::tlItemsReceived>, "zarnidcd_tl_items_received_total",
            "TL item replies that held a record."),
    Counter("tl.items_queued", Of<&S::tlItemsQueued>, "zarnidcd_tl_items_queued_total",
            "TL records newer than their code's last, queued for the store."),
    Counter("tl.protocol_errors", Of<&S::tlProtocolErrors>, "zarnidcd_tl_protocol_errors_total",
            "TL replies whose declared length does not fit; each dropped the connection."),

    Counter("http.connections.accepted", Of<&S::httpAccepted>,
            "zarnidcd_http_connections_accepted_total", "Connections the HTTP endpoint took in."),
    Counter("http.connections.refused", Of<&S::httpRefused>,
            "zarnidcd_http_connections_refused_total",
            "Connections closed at accept: every place was busy answering."),
    Counter("http.connections.evicted", Of<&S::httpEvicted>,
            "zarnidcd_http_connections_evicted_total",
            "Connections closed, still sending their request, for a newer one."),
    Counter("http.connections.timed_out", Of<&S::httpTimedOut>,
            "zarnidcd_http_connections_timed_out_total",
            "Connections closed because the request or the answer took too long."),
    Counter("http.connections.reserve_waits", Of<&S::httpReserveWaits>,
            "zarnidcd_http_accept_reserve_waits_total",
            "Accepts put off because too few file descriptors were free."),
    Gauge("http.connections.open", Of<&S::httpOpen>, "zarnidcd_http_connections_open",
          "Connections the HTTP endpoint holds now."),
    Counter("http.answers.1xx", Of<&S::httpAnswers1xx>, "zarnidcd_http_answers_total",
            "HTTP answers sent, by status class.")
        .Labeled("class", "1xx"),
    Counter("http.answers.2xx", Of<&S::httpAnswers2xx>, "zarnidcd_http_answers_total", "")
        .Labeled("class", "2xx"),
    Counter("http.answers.3xx", Of<&S::httpAnswers3xx>, "zarnidcd_http_answers_total", "")
        .Labeled("class", "3xx"),
    Counter("http.answers.4xx", Of<&S::httpAnswers4xx>, "zarnidcd_http_answers_total", "")
        .Labeled("class", "4xx"),
    Counter("http.answers.5xx", Of<&S::httpAnswers5xx>, "zarnidcd_http_answers_total", "")
        .Labeled("class", "5xx"),

    Gauge("recovery.used", Of<&S::recoveryUsed>, "zarnidcd_recovery_enabled",
          "1 while the recovery service serves ([Recovery] Port)."),
    Gauge("recovery.ring_records", Of<&S::recoveryRingCapacity>, "zarnidcd_recovery_ring_records",
          "Records of the current numbering the ring can hold ([Recovery] RingRecords)."),
    Counter("recovery.connections.accepted", Of<&S::recoveryAccepted>,
            "zarnidcd_recovery_connections_accepted_total",
            "Connections the recovery service took in."),
    Counter("recovery.connections.refused", Of<&S::recoveryRefused>,
            "zarnidcd_recovery_connections_refused_total",
            "Connections refused at accept: every place was taken."),
    Counter("recovery.connections.timed_out", Of<&S::recoveryTimedOut>,
            "zarnidcd_recovery_connections_timed_out_total",
            "Connections closed because a request, an idle spell or an answer took too long."),
    Gauge("recovery.connections.open", Of<&S::recoveryOpen>, "zarnidcd_recovery_connections_open",
          "Connections the recovery service holds now."),
    Counter("recovery.bad_requests", Of<&S::recoveryBadRequests>,
            "zarnidcd_recovery_bad_requests_total",
            "Requests refused: unknown run, bad range, bad frame, not yet sent."),
    Counter("recovery.hellos", Of<&S::recoveryHellos>, "zarnidcd_recovery_hellos_total",
            "Hello requests answered."),
    Counter("recovery.resends", Of<&S::recoveryResends>, "zarnidcd_recovery_resends_total",
            "Resends answered whole."),
    Counter("recovery.resent_records", Of<&S::recoveryResentRecords>,
            "zarnidcd_recovery_resent_records_total", "Records sent again by resends."),
    Counter("recovery.gone", Of<&S::recoveryGone>, "zarnidcd_recovery_gone_total",
            "Resends answered gone: the ring no longer held the range."),
    Counter("recovery.snapshots", Of<&S::recoverySnapshots>, "zarnidcd_recovery_snapshots_total",
            "Snapshots served whole."),
    Counter("recovery.snapshot_rows", Of<&S::recoverySnapshotRows>,
            "zarnidcd_recovery_snapshot_rows_total", "Rows sent by snapshots."),
    Counter("recovery.snapshots_busy", Of<&S::recoverySnapshotsBusy>,
            "zarnidcd_recovery_snapshots_busy_total",
            "Snapshots refused over [Recovery] SnapshotsPerSecond."),

    Gauge("nats.used", Of<&S::natsUsed>, "zarnidcd_nats_enabled",
          "1 when the NATS publisher runs."),
    Gauge("nats.connected", Of<&S::natsConnected>, "zarnidcd_nats_connected",
          "1 while connected to a NATS server."),
    Counter("nats.published", Of<&S::natsPublished>, "zarnidcd_nats_published_total",
            "Records handed to the NATS server for the first time."),
    Counter("nats.acknowledged", Of<&S::natsAcknowledged>, "zarnidcd_nats_acknowledged_total",
            "Records the JetStream stream acknowledged."),
    Counter("nats.republished", Of<&S::natsRepublished>, "zarnidcd_nats_republished_total",
            "Records handed again after a failed or missing acknowledgement."),
    Counter("nats.dropped", Of<&S::natsDropped>, "zarnidcd_nats_dropped_total",
            "Records never put on the stream: buffer full, refused, or no answer."),
    Gauge("nats.buffered", Of<&S::natsBuffered>, "zarnidcd_nats_buffered",
          "Records waiting in the publisher's buffer."),

    Gauge("latency.enabled", Of<&S::latencyEnabled>, "zarnidcd_hop_latency_enabled",
          "1 when the hop latencies are counted ([Monitor] HopLatency)."),
    Gauge("latency.consumer_polls", Of<&S::consumerPolls>, "zarnidcd_consumer_polling",
          "1 while the consumer thread polls the frame queue (ConsumerWait = poll, in QUOTE)."),
    JsonOnly("latency.hops[].hop", OfHop<&H::hop>,
             "A hop: queue (callback to dequeue), store (dequeue to each quote stored), send "
             "(dequeue to a datagram's hand-over to the socket), total (callback to that "
             "hand-over)."),
    Histogram("latency.hops[].since_start", OfHop<&H::sinceStart>, "zarnidcd_hop_seconds",
              "Time of one hop of a pushed frame (CLOCK_MONOTONIC), since the start."),
    JsonOnly("latency.hops[].last_minute.count", OfHop<&H::lastMinuteCount>,
             "Samples of the hop in the last minute (51-60 s)."),
    JsonOnly("latency.hops[].last_minute.p50_us", OfHop<&H::lastMinuteP50Us>,
             "Median of the hop in the last minute, in microseconds (to a bucket: 12.5 %)."),
    JsonOnly("latency.hops[].last_minute.p99_us", OfHop<&H::lastMinuteP99Us>,
             "99th percentile of the hop in the last minute, in microseconds (to a bucket)."),
    JsonOnly("latency.hops[].last_minute.max_us", OfHop<&H::lastMinuteMaxUs>,
             "Longest sample of the hop in the last minute, in microseconds."),
    // (new rows above this line)
};

// Each entry gives the path prefix, the label name for /metrics, a function for the number of
// entries in this reading and one for the label value of entry i. The count comes from the
// reading, so with one driver there is no entry for a second. Label values must differ within a
// group, because Prometheus tells series of one name apart by their labels alone: drivers use
// their position as text, "0" or "1", destinations their address and hops their name. A new
// repeated list needs an entry here before a "[]" row can refer to it.
const MetricGroup kGroups[] = {
    {"drivers", "driver", [](const S& s) { return s.drivers.size(); },
     [](const S&, std::size_t i) { return std::to_string(i); }},
    {"broadcast.destinations", "destination", [](const S& s) { return s.destinations.size(); },
     [](const S& s, std::size_t i) { return s.destinations[i].address; }},
    {"latency.hops", "hop", [](const S& s) { return s.hops.size(); },
     [](const S& s, std::size_t i) { return s.hops[i].hop; }},
};

}  // namespace

// The span takes its length from the array's type, so an added row is included without a count to
// maintain. It owns nothing, but the array has static storage, so callers may keep the view after
// the call.
std::span<const MetricRow> UnitMetricRows() { return kRows; }
// Rows and groups are handed out separately and tied together only by the text of the path, so a
// prefix renamed in one table has to be renamed in the other as well.
std::span<const MetricGroup> UnitMetricGroups() { return kGroups; }
