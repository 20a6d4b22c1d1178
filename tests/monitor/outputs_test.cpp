// The monitor's outputs held against fixtures: the JSON and /metrics of a
// scripted day as the real process gave them (capture_process_test.cpp
// captured them), and two readings made here — a busy one with two drivers,
// unknown clocks, broadcast beyond the counted destinations, a finished close
// and TL on; and an empty one. The reading of the scripted day is rebuilt
// from its JSON. The JSON and the status screen must come out byte for byte
// as captured; /metrics the same families, each byte for byte (HELP, TYPE
// and samples in their order), in any order of the families.
// ZARNI_WRITE_FIXTURES=DIR writes the made readings' forms into DIR instead.
// Values added to the reading later (the process, a driver's running state,
// the close time, the TL protocol errors and the TL state "reconnecting",
// the NATS publisher) were added to the captured texts by hand, their new
// /metrics families listed in kNewFamilies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "SrvUnit/monitor/unit_status.h"
#include "support/flat_json.h"
#include "support/temp_dir.h"

namespace {

// The trailing slash matters: callers append a bare file name such as "busy.json".
const std::string kFixtures = std::string(ZARNI_SOURCE_DIR) + "/tests/monitor/fixtures/";

// The reading the JSON of `zarnictl status --json` shows.
UnitStatus ReadingOf(const std::string& json) {
  // FlattenJson turns the nested JSON into a flat map of dotted paths, an array element going by
  // its index, as in "drivers.0.clock_date". Values come back as text, with null as "null" and
  // booleans as "true" or "false", and the comparisons below rely on that.
  TempDir dir;
  std::map<std::string, std::string> f = FlattenJson(dir.Path(), json);
  // The expectation comes before the conversion so that a missing key is named: f[key] would
  // insert an empty string for it, and std::stoull throws on that, which ends the test.
  auto u = [&f](const std::string& key) -> uint64_t {
    EXPECT_EQ(f.count(key), 1u) << key;
    return std::stoull(f[key]);
  };
  // Signed fields need their own reader. A close result of -3 read with std::stoull would wrap to
  // a huge number instead of failing.
  auto i = [&f](const std::string& key) -> int64_t {
    EXPECT_EQ(f.count(key), 1u) << key;
    return std::stoll(f[key]);
  };
  // An unknown lag is null in the JSON and becomes known = false with 0 seconds, the same pair the
  // made readings use. A missing key is not taken for unknown: its empty text differs from "null"
  // and std::stoll throws.
  auto lag = [&f](const std::string& key, bool* known, int64_t* seconds) {
    *known = f[key] != "null";
    *seconds = *known ? std::stoll(f[key]) : 0;
  };
  // Fields not assigned below, the latency hops among them, keep the defaults of UnitStatus. A new
  // value in the JSON therefore needs a line here too, or the reading will be formatted with the
  // default and differ from any fixture that holds something else.
  UnitStatus s;
  s.version = f["version"];
  s.nowSeconds = i("time.epoch_seconds");
  s.localDate = static_cast<int32_t>(i("time.local_date"));
  s.localTime = static_cast<int32_t>(i("time.local_time"));
  s.pid = static_cast<int32_t>(i("process.pid"));
  s.startSeconds = i("process.start_seconds");
  s.uptimeSeconds = i("process.uptime_seconds");
  s.stateName = f["market_day.state"];
  s.state = static_cast<int32_t>(i("market_day.state_code"));
  s.stateSinceDate = static_cast<int32_t>(i("market_day.since_date"));
  s.stateSinceTime = static_cast<int32_t>(i("market_day.since_time"));
  s.stateSeconds = i("market_day.state_seconds");
  s.stateChanges = u("market_day.state_changes");
  s.heartbeats = u("market_day.heartbeats");
  // The array's length is not in the map, so the loop probes for each next index and stops at the
  // first one absent: with two drivers it finds 0 and 1 and ends at 2. The probe uses count,
  // which, unlike f[...], adds no key. The index value itself is not kept, as the place in the
  // vector stands for it.
  for (int n = 0; f.count("drivers." + std::to_string(n) + ".index"); ++n) {
    const std::string at = "drivers." + std::to_string(n) + ".";
    UnitStatus::Driver d;
    d.framesQueued = u(at + "frames_queued");
    d.framesDropped = u(at + "frames_dropped");
    d.clockFrames = u(at + "clock_frames");
    d.clockDate = static_cast<int32_t>(i(at + "clock_date"));
    d.clockTime = static_cast<int32_t>(i(at + "clock_time"));
    lag(at + "clock_lag_seconds", &d.clockLagKnown, &d.clockLagSeconds);
    // Three states share one JSON value: null is unknown, and then running stays false because
    // "null" is not "true".
    d.runningKnown = f[at + "running"] != "null";
    d.running = f[at + "running"] == "true";
    s.drivers.push_back(d);
  }
  s.queueCapacityBytes = u("queue.capacity_bytes");
  s.queueFillRecords = u("queue.fill_frames");
  s.queueFillBytes = u("queue.fill_bytes");
  s.queueHighRecords = u("queue.high_frames");
  s.queueHighBytes = u("queue.high_bytes");
  s.framesTaken = u("queue.frames_taken");
  s.storeInitialised = f["store.initialised"] == "true";
  s.market.marketNumber = static_cast<uint8_t>(u("store.market.number"));
  s.market.marketState = static_cast<uint8_t>(u("store.market.state"));
  s.market.instrumentCount = static_cast<uint16_t>(u("store.market.instruments"));
  s.market.categoryCount = static_cast<uint16_t>(u("store.market.categories"));
  s.market.marketDate = static_cast<int32_t>(i("store.market.date"));
  s.market.marketTime = static_cast<int32_t>(i("store.market.time"));
  lag("store.market.clock_lag_seconds", &s.marketLagKnown, &s.marketLagSeconds);
  s.quotesApplied = u("store.quotes.applied");
  s.quotesUnchanged = u("store.quotes.unchanged");
  s.refusedUnknownRow = u("store.quotes.refused.unknown_row");
  s.refusedVolumeBackwards = u("store.quotes.refused.volume_backwards");
  s.refusedNotInitialised = u("store.quotes.refused.not_initialised");
  s.trendFailed = u("store.quotes.trend_failed");
  s.tickFailed = u("store.quotes.tick_failed");
  s.ticksAppended = u("store.ticks_appended");
  s.clockUpdates = u("store.clock_updates");
  s.minuteFlushes = u("store.minute_flushes.count");
  s.lastFlushMillis = static_cast<uint32_t>(u("store.minute_flushes.last_ms"));
  s.maxFlushMillis = static_cast<uint32_t>(u("store.minute_flushes.max_ms"));
  s.flushMillisTotal = u("store.minute_flushes.total_ms");
  s.closeJobs = u("store.last_close.jobs");
  s.lastCloseDate = static_cast<int32_t>(i("store.last_close.date"));
  s.lastCloseTime = static_cast<int32_t>(i("store.last_close.time"));
  s.lastCloseResult = static_cast<int32_t>(i("store.last_close.result"));
  s.lastCloseFailedFiles = static_cast<int32_t>(i("store.last_close.failed_files"));
  s.lastCloseMillis = static_cast<uint32_t>(u("store.last_close.duration_ms"));
  s.datagramsSent = u("broadcast.datagrams_sent");
  s.datagramsFailed = u("broadcast.datagrams_failed");
  // The same probing as for the drivers, here on the address. The braces fill the destination by
  // position: address, sent, failed.
  for (int n = 0; f.count("broadcast.destinations." + std::to_string(n) + ".address"); ++n) {
    const std::string at = "broadcast.destinations." + std::to_string(n) + ".";
    s.destinations.push_back({f[at + "address"], u(at + "sent"), u(at + "failed")});
  }
  s.tlUsed = f["tl.used"] == "true";
  s.tlState = f["tl.state"];
  s.tlConnects = u("tl.connects");
  s.tlConnectFailures = u("tl.connect_failures");
  s.tlItemsReceived = u("tl.items_received");
  s.tlItemsQueued = u("tl.items_queued");
  return s;
}

// Two drivers (the second without a clock yet), the store's clock unknown,
// datagrams beyond the 64 counted destinations, a close with failed files,
// TL connected; durations that are no whole seconds.
UnitStatus BusyReading() {
  // Every value is a literal, so the texts made from this reading depend neither on the clock nor
  // on the time zone. Changing a value here changes the busy fixtures, which then have to be
  // written again.
  UnitStatus s;
  s.version = "5.00 B049";
  s.pid = 4242;
  // Start, uptime and now agree: 1699990000 + 10000 = 1700000000, which is 2023-11-14 22:13:20
  // UTC, the local date and time given below.
  s.startSeconds = 1699990000;
  s.uptimeSeconds = 10000;
  s.nowSeconds = 1700000000;
  s.localDate = 20231114;
  s.localTime = 221320;
  s.state = 3;
  s.stateName = "after_market";
  s.stateSinceDate = 20231114;
  s.stateSinceTime = 151500;
  s.stateSeconds = 25340;
  s.stateChanges = 7;
  s.heartbeats = 331;
  // Aggregate initialisation goes by the order in which UnitStatus::Driver declares its members,
  // so a member added in the middle shifts the values after it. The -3 gives the output a negative
  // lag to print.
  s.drivers.push_back({1234567, 2, 13000, 20231114, 151459, true, -3, true, true});
  s.drivers.push_back({89, 0, 0, 0, 0, false, 0, true, false});
  s.queueCapacityBytes = 10240000;
  s.queueFillRecords = 5;
  s.queueFillBytes = 2048;
  s.queueHighRecords = 811;
  s.queueHighBytes = 334455;
  // The sum fits the drivers and the queue: 1234567 + 89 frames queued, less the 5 still waiting,
  // gives 1234651 taken.
  s.framesTaken = 1234651;
  s.storeInitialised = true;
  // Value-initialised first, so that members not assigned below cannot bring indeterminate bytes
  // into a text compared byte for byte.
  s.market = MarketInfo{};
  s.market.marketNumber = 2;
  s.market.marketState = 1;
  s.market.instrumentCount = 16;
  s.market.categoryCount = 3;
  s.market.marketDate = 20231114;
  s.market.marketTime = 151500;
  s.marketLagKnown = false;
  // Larger than 32 bits can hold (4294967295), so a counter cut to 32 bits on its way to the
  // output would show.
  s.quotesApplied = 98765432101ull;
  s.quotesUnchanged = 4321;
  s.refusedUnknownRow = 3;
  s.refusedVolumeBackwards = 11;
  s.refusedNotInitialised = 250;
  s.trendFailed = 1;
  s.tickFailed = 2;
  s.ticksAppended = 98765432000ull;
  s.clockUpdates = 13000;
  s.minuteFlushes = 271;
  s.flushMillisTotal = 12345;
  s.lastFlushMillis = 123;
  // An integer division by 1000 would make 1 of this and 0 of the 123 above, so lost fractions of
  // a second become visible.
  s.maxFlushMillis = 1999;
  s.closeJobs = 1;
  s.lastCloseDate = 20231114;
  s.lastCloseTime = 151612;
  s.lastCloseResult = -3;
  s.lastCloseFailedFiles = 2;
  s.lastCloseMillis = 4567;
  // The totals exceed what the two destinations below add up to: 300 sent against 100 + 150 = 250,
  // and 9 failed against 4. The other 50 and 5 belong to destinations without counters of their
  // own.
  s.datagramsSent = 300;
  s.datagramsFailed = 9;
  s.destinations.push_back({"192.168.1.255", 100, 4});
  s.destinations.push_back({"10.0.0.7", 150, 0});
  s.tlUsed = true;
  s.tlState = "connected";
  s.tlConnects = 3;
  s.tlConnectFailures = 2;
  s.tlItemsReceived = 4000;
  // One less than received, so the two counters cannot be swapped unnoticed.
  s.tlItemsQueued = 3999;
  return s;
}

// The families of a Prometheus text: name -> its lines.
std::map<std::string, std::string> Families(const std::string& text) {
  // A HELP line opens a family, and the lines after it belong to it until the next HELP. TYPE
  // lines and samples whose names carry a suffix thus stay with their family without being parsed.
  // Lines before the first HELP collect under the empty name.
  std::map<std::string, std::string> families;
  std::string name;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The newline is kept in the line, so a missing one counts as a difference. A last line
    // without one runs to the end of the text, and the position moves forward in either case.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    // The prefix "# HELP " is 7 characters long, so the name starts at 7 and ends before the next
    // space: "# HELP zarnidcd_nats_enabled ..." gives zarnidcd_nats_enabled.
    if (line.rfind("# HELP ", 0) == 0) name = line.substr(7, line.find(' ', 7) - 7);
    // Appending, not assigning, makes a family that is written twice differ from its fixture.
    families[name] += line;
    at = end;
  }
  return families;
}

// Families the unit has gained since the fixtures were captured; everything
// else must be as it was.
const std::set<std::string> kNewFamilies = {"zarnidcd_hop_latency_enabled",
                                            "zarnidcd_consumer_polling",
                                            "zarnidcd_hop_seconds",
                                            "zarnidcd_tl_protocol_errors_total",
                                            "zarnidcd_nats_enabled",
                                            "zarnidcd_nats_connected",
                                            "zarnidcd_nats_published_total",
                                            "zarnidcd_nats_acknowledged_total",
                                            "zarnidcd_nats_republished_total",
                                            "zarnidcd_nats_dropped_total",
                                            "zarnidcd_nats_buffered",
                                            "zarnidcd_recovery_enabled",
                                            "zarnidcd_recovery_ring_records",
                                            "zarnidcd_recovery_connections_accepted_total",
                                            "zarnidcd_recovery_connections_refused_total",
                                            "zarnidcd_recovery_connections_timed_out_total",
                                            "zarnidcd_recovery_connections_open",
                                            "zarnidcd_recovery_bad_requests_total",
                                            "zarnidcd_recovery_hellos_total",
                                            "zarnidcd_recovery_resends_total",
                                            "zarnidcd_recovery_resent_records_total",
                                            "zarnidcd_recovery_gone_total",
                                            "zarnidcd_recovery_snapshots_total",
                                            "zarnidcd_recovery_snapshot_rows_total",
                                            "zarnidcd_recovery_snapshots_busy_total"};

// Both texts are split by Families and compared by name, which leaves the order of the families
// free but not the order of the lines within one.
void ExpectSameFamilies(const std::string& made, const std::string& fixture) {
  auto madeFamilies = Families(made);
  const auto fixtureFamilies = Families(fixture);
  // Removed from the made side only. A listed family that the unit does not write goes unnoticed,
  // while a fixture that contains one is reported as lacking its match, so the list and the .prom
  // fixtures have to change together.
  for (const std::string& name : kNewFamilies) madeFamilies.erase(name);
  // The loop below walks the fixture's names and cannot see a family that only the made text has;
  // the count catches that one.
  EXPECT_EQ(madeFamilies.size(), fixtureFamilies.size());
  EXPECT_EQ(madeFamilies.count(""), 0u) << "a sample before the first family";
  for (const auto& [name, lines] : fixtureFamilies) {
    const auto found = madeFamilies.find(name);
    if (found == madeFamilies.end()) {
      // Not fatal, so one run names all the missing families.
      ADD_FAILURE() << "no family " << name;
    } else {
      EXPECT_EQ(found->second, lines);
    }
  }
}

struct Forms {
  std::string json;
  std::string metrics;
  std::string text;
};

// The braces follow the member order of Forms; as all three members are strings, a swapped pair
// would still compile.
Forms FormsOf(const UnitStatus& s) {
  return {FormatStatusJson(s), FormatMetrics(s), FormatStatusText(s)};
}

TEST(MonitorOutputsTest, TheScriptedDayComesOutAsTheProcessGaveIt) {
  const std::string json = ReadFile(kFixtures + "scripted_day.json");
  const std::string metrics = ReadFile(kFixtures + "scripted_day.prom");
  // An empty fixture stops the test here, before ReadingOf throws on the first number it lacks.
  ASSERT_FALSE(json.empty());
  ASSERT_FALSE(metrics.empty());
  const Forms forms = FormsOf(ReadingOf(json));
  // The JSON is both source and expectation, so this holds only if reading and formatting undo
  // each other. The metrics check after it is the independent one: its text was captured apart
  // from the JSON.
  EXPECT_EQ(forms.json, json);
  ExpectSameFamilies(forms.metrics, metrics);
}

TEST(MonitorOutputsTest, MadeReadingsComeOutAsBefore) {
  const struct {
    // The empty reading covers the other edge: no drivers, no destinations and every field at its
    // default.
    const char* name;
    UnitStatus status;
  } cases[] = {{"busy", BusyReading()}, {"empty", UnitStatus{}}};
  const char* write = std::getenv("ZARNI_WRITE_FIXTURES");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Forms forms = FormsOf(c.status);
    const std::string base = std::string(c.name);
    // In write mode nothing is compared, so the test passes whatever the forms contain; the
    // variable must be unset for a real check.
    if (write != nullptr) {
      WriteFile(std::string(write) + "/" + base + ".json", forms.json);
      WriteFile(std::string(write) + "/" + base + ".prom", forms.metrics);
      WriteFile(std::string(write) + "/" + base + ".txt", forms.text);
      continue;
    }
    EXPECT_EQ(forms.json, ReadFile(kFixtures + base + ".json"));
    ExpectSameFamilies(forms.metrics, ReadFile(kFixtures + base + ".prom"));
    EXPECT_EQ(forms.text, ReadFile(kFixtures + base + ".txt"));
  }
}

}  // namespace
