// The reading in the Prometheus text exposition format (version 0.0.4): every
// family with its HELP and TYPE lines, names zarnidcd_..., units in the names,
// counters ending in _total.
#include <cstdio>
#include <string_view>

#include "SrvUnit/monitor/unit_status.h"

namespace {

// Renders one reading as Prometheus text by appending line after line to a single string.
// FormatMetrics goes through the reading in a fixed order on a local Metrics: Family writes a
// family's header and remembers its name, the Sample overloads turn a number into text, and Line
// joins name, label and number. The remembered name is what ties these calls together: a sample
// lands in whichever family was opened last, so Family has to come first. A clock lag that is not
// known gets no sample, while flags and states are written as 0 or 1.
class Metrics {
 public:
  // A new family.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    name_ = name;
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // One sample of the current family, with at most one label.
  void Sample(double value, std::string_view label = {}, std::string_view labelValue = {}) {
    char number[40];
    // 17 significant digits let a reader get back exactly the same double; 1.5 still prints as
    // 1.5, but 0.1 as 0.10000000000000001. The longest finite result is 24 characters, so 40 bytes
    // are enough.
    std::snprintf(number, sizeof number, "%.17g", value);
    Line(number, label, labelValue);
  }
  // Whole numbers get their own overload because a double holds them exactly only up to 2^53. A
  // plain int argument fits both overloads equally well and does not compile, hence the explicit
  // uint64_t and double conversions at the calls.
  void Sample(uint64_t value, std::string_view label = {}, std::string_view labelValue = {}) {
    Line(std::to_string(value), label, labelValue);
  }
  // For a family with one unlabelled whole number. The uint64_t parameter also takes the int of a
  // "? 1 : 0", which Sample itself would find ambiguous.
  void Single(std::string_view name, std::string_view type, std::string_view help, uint64_t value) {
    Family(name, type, help);
    Sample(value);
  }
  const std::string& Text() const { return text_; }

 private:
  void Line(const std::string& value, std::string_view label, std::string_view labelValue) {
    text_ += name_;
    if (!label.empty()) {
      text_ += '{';
      text_ += label;
      text_ += "=\"";
      // A label value stands between quotes on one line, so a newline becomes backslash and n, and
      // a quote or backslash gets a backslash before it: a"b is written as a\"b. The label name
      // goes out as given and must already be a valid one.
      for (const char c : labelValue) {
        if (c == '\n') {
          text_ += "\\n";
          continue;
        }
        if (c == '\\' || c == '"') text_ += '\\';
        text_ += c;
      }
      text_ += "\"}";
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }

  std::string text_;
  std::string name_;
};

constexpr const char* kStates[] = {"init", "quote", "closing", "after_market"};
constexpr const char* kTLStates[] = {"off", "connecting", "connected", "outage", "reconnecting"};

}  // namespace

std::string FormatMetrics(const UnitStatus& s) {
  Metrics m;
  m.Family("zarnidcd_build_info", "gauge", "The running program version (always 1).");
  // A sample's value can only be a number, so the version text travels as a label on a constant 1.
  m.Sample(uint64_t{1}, "version", s.version);

  m.Family("zarnidcd_market_day_state", "gauge",
           "The market-day state: 1 for the state the unit is in, 0 for the others.");
  // One sample per listed state on each call, so a state that was left drops to 0 instead of
  // vanishing. A state name that is not in kStates leaves all of them at 0; a new state has to be
  // added there too.
  for (const char* state : kStates) {
    m.Sample(uint64_t{s.stateName == state ? 1u : 0u}, "state", state);
  }
  m.Single("zarnidcd_market_day_state_seconds", "gauge",
           "Seconds since the market-day state last changed.",
           static_cast<uint64_t>(s.stateSeconds));
  m.Single("zarnidcd_market_day_state_changes_total", "counter",
           "Changes of the market-day state since the start.", s.stateChanges);
  m.Single("zarnidcd_heartbeats_total", "counter", "Heartbeat lines logged while trading.",
           s.heartbeats);

  m.Family("zarnidcd_frames_queued_total", "counter",
           "Frames a driver's data callback put into the frame queue.");
  // One loop per family, not one per driver, because the format wants all samples of a family in
  // one block under its header. The label is the driver's index in the reading. Without drivers
  // only the header lines remain.
  for (std::size_t i = 0; i < s.drivers.size(); ++i) {
    m.Sample(s.drivers[i].framesQueued, "driver", std::to_string(i));
  }
  m.Family("zarnidcd_frames_dropped_total", "counter",
           "Frames dropped because the frame queue stayed full for 100 ms.");
  for (std::size_t i = 0; i < s.drivers.size(); ++i) {
    m.Sample(s.drivers[i].framesDropped, "driver", std::to_string(i));
  }
  m.Family("zarnidcd_clock_frames_total", "counter", "Market-clock frames taken from a driver.");
  for (std::size_t i = 0; i < s.drivers.size(); ++i) {
    m.Sample(s.drivers[i].clockFrames, "driver", std::to_string(i));
  }
  m.Family("zarnidcd_market_clock_lag_seconds", "gauge",
           "How far a driver's last market clock lags behind the local clock (absent before "
           "the first).");
  for (std::size_t i = 0; i < s.drivers.size(); ++i) {
    // An unknown lag is left out, since a 0 would read as a clock exactly on time.
    if (s.drivers[i].clockLagKnown) {
      m.Sample(static_cast<double>(s.drivers[i].clockLagSeconds), "driver", std::to_string(i));
    }
  }
  m.Family("zarnidcd_store_market_clock_lag_seconds", "gauge",
           "How far the store's market time lags behind the local clock (absent while the "
           "store holds no day).");
  if (s.marketLagKnown) m.Sample(static_cast<double>(s.marketLagSeconds));

  m.Single("zarnidcd_queue_capacity_bytes", "gauge", "Size of the frame queue's ring.",
           s.queueCapacityBytes);
  m.Single("zarnidcd_queue_fill_frames", "gauge", "Frames waiting in the frame queue.",
           s.queueFillRecords);
  m.Single("zarnidcd_queue_fill_bytes", "gauge", "Ring bytes the waiting frames hold.",
           s.queueFillBytes);
  m.Single("zarnidcd_queue_fill_high_frames", "gauge",
           "Most frames waiting at once since the start.", s.queueHighRecords);
  m.Single("zarnidcd_queue_fill_high_bytes", "gauge",
           "Most ring bytes held at once since the start.", s.queueHighBytes);
  m.Single("zarnidcd_frames_taken_total", "counter",
           "Frames the consumer thread took from the frame queue.", s.framesTaken);

  m.Single("zarnidcd_store_initialised", "gauge", "1 while the store holds a trading day.",
           s.storeInitialised ? 1 : 0);
  m.Single("zarnidcd_quotes_applied_total", "counter",
           "Quotes applied to the quote table with a new last price or volume.", s.quotesApplied);
  m.Single("zarnidcd_quotes_unchanged_total", "counter",
           "Quotes applied with last price and volume unchanged (-3333): no tick.",
           s.quotesUnchanged);
  m.Family("zarnidcd_quotes_refused_total", "counter", "Quotes refused, by reason.");
  m.Sample(s.refusedUnknownRow, "reason", "unknown_row");
  m.Sample(s.refusedVolumeBackwards, "reason", "volume_backwards");
  m.Sample(s.refusedNotInitialised, "reason", "not_initialised");
  m.Family("zarnidcd_quote_steps_failed_total", "counter",
           "Applied quotes whose trend or tick step failed.");
  m.Sample(s.trendFailed, "step", "trend");
  m.Sample(s.tickFailed, "step", "tick");
  m.Single("zarnidcd_ticks_appended_total", "counter", "Ticks appended to the tick table.",
           s.ticksAppended);
  m.Single("zarnidcd_market_clock_updates_total", "counter",
           "Market-clock values handed to the store.", s.clockUpdates);
  m.Single("zarnidcd_minute_flushes_total", "counter", "Minute flushes of the real-time tables.",
           s.minuteFlushes);
  m.Family("zarnidcd_minute_flush_seconds_total", "counter", "Time spent in minute flushes.");
  // Dividing by 1000.0 makes this a floating-point division that keeps the fraction: 250 ms gives
  // 0.25, where whole-number division would give 0.
  m.Sample(s.flushMillisTotal / 1000.0);
  m.Family("zarnidcd_minute_flush_last_seconds", "gauge", "Duration of the last minute flush.");
  m.Sample(s.lastFlushMillis / 1000.0);
  m.Family("zarnidcd_minute_flush_max_seconds", "gauge", "Longest minute flush since the start.");
  m.Sample(s.maxFlushMillis / 1000.0);
  m.Single("zarnidcd_close_jobs_total", "counter", "Close-of-day jobs run since the start.",
           s.closeJobs);
  m.Family("zarnidcd_close_last_result", "gauge",
           "Result of the last close-of-day job: 1 done, negative a failure (0: none yet).");
  // Goes through the double overload because the result can be negative; as uint64_t a -1 would
  // show as 18446744073709551615.
  m.Sample(static_cast<double>(s.lastCloseResult));
  // Negative values are raised to 0 before the cast, which would otherwise wrap them to a huge
  // number. The failed-files count below is handled the same way.
  m.Single("zarnidcd_close_last_date", "gauge", "Local date yyyymmdd of the last close job.",
           static_cast<uint64_t>(s.lastCloseDate > 0 ? s.lastCloseDate : 0));
  m.Single("zarnidcd_close_last_failed_files", "gauge", "Files the last close job could not write.",
           static_cast<uint64_t>(s.lastCloseFailedFiles > 0 ? s.lastCloseFailedFiles : 0));
  m.Family("zarnidcd_close_last_duration_seconds", "gauge", "Duration of the last close job.");
  m.Sample(s.lastCloseMillis / 1000.0);

  // Sums over the destinations listed one by one, to be set against the overall totals below; what
  // the list does not cover goes out as "other". With a total of 100 and destinations at 60 and
  // 30, "other" gets 10.
  uint64_t countedSent = 0;
  uint64_t countedFailed = 0;
  for (const UnitStatus::Destination& d : s.destinations) {
    countedSent += d.sent;
    countedFailed += d.failed;
  }
  m.Family("zarnidcd_datagrams_sent_total", "counter",
           "Broadcast datagrams sent, by destination (\"other\": beyond the 64 counted one by "
           "one).");
  for (const UnitStatus::Destination& d : s.destinations)
    m.Sample(d.sent, "destination", d.address);
  // The comparison leaves out an empty "other" and also guards the unsigned subtraction, which
  // would wrap if the listed sum were ever above the total.
  if (s.datagramsSent > countedSent) {
    m.Sample(s.datagramsSent - countedSent, "destination", "other");
  }
  m.Family("zarnidcd_datagrams_failed_total", "counter",
           "Broadcast datagrams whose send failed, by destination.");
  for (const UnitStatus::Destination& d : s.destinations) {
    m.Sample(d.failed, "destination", d.address);
  }
  if (s.datagramsFailed > countedFailed) {
    m.Sample(s.datagramsFailed - countedFailed, "destination", "other");
  }

  // The TL values are written whether or not the client is in use, so their series exist either
  // way and this gauge tells the two cases apart.
  m.Single("zarnidcd_tl_enabled", "gauge", "1 when the TL (arbitrage) client is in use.",
           s.tlUsed ? 1 : 0);
  m.Family("zarnidcd_tl_connection_state", "gauge",
           "The TL client's connection: 1 for its state, 0 for the others.");
  for (const char* state : kTLStates) {
    m.Sample(uint64_t{s.tlState == state ? 1u : 0u}, "state", state);
  }
  m.Single("zarnidcd_tl_connects_total", "counter", "Connections made to the TL data server.",
           s.tlConnects);
  m.Single("zarnidcd_tl_connect_failures_total", "counter",
           "Failed connects to the TL data server.", s.tlConnectFailures);
  m.Single("zarnidcd_tl_items_received_total", "counter", "TL item replies that held a record.",
           s.tlItemsReceived);
  m.Single("zarnidcd_tl_items_queued_total", "counter",
           "TL records newer than their code's last, queued for the store.", s.tlItemsQueued);
  m.Single("zarnidcd_tl_protocol_errors_total", "counter",
           "TL replies whose declared length does not fit; each dropped the connection.",
           s.tlProtocolErrors);

  // As with TL, the NATS values below do not depend on this flag and are written even when it is
  // 0.
  m.Single("zarnidcd_nats_enabled", "gauge", "1 when the NATS publisher runs.", s.natsUsed ? 1 : 0);
  m.Single("zarnidcd_nats_connected", "gauge", "1 while connected to a NATS server.",
           s.natsConnected ? 1 : 0);
  m.Single("zarnidcd_nats_published_total", "counter",
           "Records handed to the NATS server for the first time.", s.natsPublished);
  m.Single("zarnidcd_nats_acknowledged_total", "counter",
           "Records the JetStream stream acknowledged.", s.natsAcknowledged);
  m.Single("zarnidcd_nats_republished_total", "counter",
           "Records handed again after a failed or missing acknowledgement.", s.natsRepublished);
  m.Single("zarnidcd_nats_dropped_total", "counter",
           "Records never put on the stream: buffer full, refused, or no answer.", s.natsDropped);
  m.Single("zarnidcd_nats_buffered", "gauge", "Records waiting in the publisher's buffer.",
           s.natsBuffered);
  // Text gives a reference into the local m; returning by value copies the string before m is
  // destroyed.
  return m.Text();
}
