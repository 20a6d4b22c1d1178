// The reading as one JSON object: the console's "print status json" and the
// HTTP endpoint's /status give the same text.
#include "SrvUnit/monitor/json_text.h"
#include "SrvUnit/monitor/unit_status.h"

namespace {

// Turns one UnitStatus into a single JSON object ending in a newline. FormatStatusJson calls
// JsonText from top to bottom, so the order of the calls is the order of the keys, and each Begin
// needs its matching End before the next sibling section starts. AddLag covers the values that may
// be unknown: it writes the key either way, with the seconds or with null, so a reader can tell an
// unknown lag from a lag of 0.
void AddLag(JsonText& json, std::string_view key, bool known, int64_t seconds) {
  if (known) {
    json.Add(key, seconds);
  } else {
    json.AddNull(key);
  }
}

}  // namespace

std::string FormatStatusJson(const UnitStatus& s) {
  JsonText json;
  json.BeginObject();
  json.Add("version", s.version);
  json.BeginObject("time")
      .Add("epoch_seconds", s.nowSeconds)
      .Add("local_date", s.localDate)
      .Add("local_time", s.localTime)
      .EndObject();

  json.BeginObject("market_day")
      .Add("state", s.stateName)
      .Add("state_code", s.state)
      .Add("since_date", s.stateSinceDate)
      .Add("since_time", s.stateSinceTime)
      .Add("state_seconds", s.stateSeconds)
      .Add("state_changes", s.stateChanges)
      .Add("heartbeats", s.heartbeats)
      .EndObject();

  json.BeginArray("drivers");
  for (std::size_t i = 0; i < s.drivers.size(); ++i) {
    const UnitStatus::Driver& d = s.drivers[i];
    // The driver's object stays open after this chain because AddLag takes the writer itself and
    // cannot be chained; the EndObject after it closes the object. The cast fixes the integer type
    // of the index whatever std::size_t is on the platform.
    json.BeginObject()
        .Add("index", static_cast<uint64_t>(i))
        .Add("frames_queued", d.framesQueued)
        .Add("frames_dropped", d.framesDropped)
        .Add("clock_frames", d.clockFrames)
        .Add("clock_date", d.clockDate)
        .Add("clock_time", d.clockTime);
    AddLag(json, "clock_lag_seconds", d.clockLagKnown, d.clockLagSeconds);
    json.EndObject();
  }
  json.EndArray();

  json.BeginObject("queue")
      .Add("capacity_bytes", s.queueCapacityBytes)
      .Add("fill_frames", s.queueFillRecords)
      .Add("fill_bytes", s.queueFillBytes)
      .Add("high_frames", s.queueHighRecords)
      .Add("high_bytes", s.queueHighBytes)
      .Add("frames_taken", s.framesTaken)
      .EndObject();

  // "store" stays open over the market, quotes, ticks, flush and close sections below and is
  // closed after "last_close". A section moved past that EndObject would change its path for every
  // reader.
  json.BeginObject("store").AddBool("initialised", s.storeInitialised);
  // The braces fix the integer type that goes to Add and make the compiler refuse a narrowing
  // conversion if a field gets wider.
  json.BeginObject("market")
      .Add("number", uint32_t{s.market.marketNumber})
      .Add("state", uint32_t{s.market.marketState})
      .Add("instruments", uint32_t{s.market.instrumentCount})
      .Add("categories", uint32_t{s.market.categoryCount})
      .Add("date", int32_t{s.market.marketDate})
      .Add("time", int32_t{s.market.marketTime});
  AddLag(json, "clock_lag_seconds", s.marketLagKnown, s.marketLagSeconds);
  json.EndObject();
  // The first EndObject in this chain closes only "refused", so "trend_failed" and "tick_failed"
  // are members of "quotes".
  json.BeginObject("quotes")
      .Add("applied", s.quotesApplied)
      .Add("unchanged", s.quotesUnchanged)
      .BeginObject("refused")
      .Add("unknown_row", s.refusedUnknownRow)
      .Add("volume_backwards", s.refusedVolumeBackwards)
      .Add("not_initialised", s.refusedNotInitialised)
      .EndObject()
      .Add("trend_failed", s.trendFailed)
      .Add("tick_failed", s.tickFailed)
      .EndObject();
  json.Add("ticks_appended", s.ticksAppended);
  json.Add("clock_updates", s.clockUpdates);
  json.BeginObject("minute_flushes")
      .Add("count", s.minuteFlushes)
      .Add("last_ms", s.lastFlushMillis)
      .Add("max_ms", s.maxFlushMillis)
      .Add("total_ms", s.flushMillisTotal)
      .EndObject();
  // Written before the first close too; the text form takes zero jobs as no close yet.
  json.BeginObject("last_close")
      .Add("jobs", s.closeJobs)
      .Add("date", s.lastCloseDate)
      .Add("result", s.lastCloseResult)
      .Add("failed_files", s.lastCloseFailedFiles)
      .Add("duration_ms", s.lastCloseMillis)
      .EndObject();
  json.EndObject();

  json.BeginObject("broadcast")
      .Add("datagrams_sent", s.datagramsSent)
      .Add("datagrams_failed", s.datagramsFailed)
      .BeginArray("destinations");
  for (const UnitStatus::Destination& d : s.destinations) {
    json.BeginObject().Add("address", d.address).Add("sent", d.sent).Add("failed", d.failed);
    json.EndObject();
  }
  // The array has to end before the object that holds it, as the chain above left both open.
  json.EndArray().EndObject();

  json.BeginObject("tl")
      .AddBool("used", s.tlUsed)
      .Add("state", s.tlState)
      .Add("connects", s.tlConnects)
      .Add("connect_failures", s.tlConnectFailures)
      .Add("items_received", s.tlItemsReceived)
      .Add("items_queued", s.tlItemsQueued)
      .Add("protocol_errors", s.tlProtocolErrors)
      .EndObject();
  // Present even when unused, with "used" false, while the console text leaves its NATS line out.
  json.BeginObject("nats")
      .AddBool("used", s.natsUsed)
      .AddBool("connected", s.natsConnected)
      .Add("published", s.natsPublished)
      .Add("acknowledged", s.natsAcknowledged)
      .Add("republished", s.natsRepublished)
      .Add("dropped", s.natsDropped)
      .Add("buffered", s.natsBuffered)
      .EndObject();
  json.EndObject();
  return json.Text() + "\n";
}
