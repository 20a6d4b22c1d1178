// The reading as one screen of text for the console.
#include <cstdio>

#include "SrvUnit/monitor/unit_status.h"
#include "foundation/text.h"

namespace {

// Writes a UnitStatus as lines of text for the console, in a fixed order from the market day down
// to the hop latencies. FormatStatusText builds each line with FormatText and leaves the values to
// three small helpers. Clock splits packed decimal numbers, so 20240315 and 93005 become
// 2024-03-15 09:30:05, and a date of zero or less becomes "-". Lag and Count give strings, so
// their values go in through %s.
std::string Clock(int32_t date, int32_t time) {
  if (date <= 0) return "-";
  return FormatText("%04d-%02d-%02d %02d:%02d:%02d", date / 10000, date / 100 % 100, date % 100,
                    time / 10000, time / 100 % 100, time % 100);
}

// An unknown lag shows as "-" and is not mistaken for 0 s. The cast matches %lld on platforms
// where int64_t is long.
std::string Lag(bool known, int64_t seconds) {
  return known ? FormatText("%lld s", static_cast<long long>(seconds)) : std::string("-");
}

// Callers pass c_str() of the returned temporary straight into FormatText. The temporary lives
// until the end of that full expression, so the pointer is good during the call but must not be
// kept.
std::string Count(uint64_t value) { return std::to_string(value); }

}  // namespace

std::string FormatStatusText(const UnitStatus& s) {
  std::string out;
  // Adds the newline itself, so the texts passed in carry none and the result ends with one.
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  line("ZarniDCD " + s.version + " at " + Clock(s.localDate, s.localTime));
  line(FormatText("market day   %s since %s (%lld s), %llu changes, %llu heartbeats",
                  s.stateName.c_str(), Clock(s.stateSinceDate, s.stateSinceTime).c_str(),
                  static_cast<long long>(s.stateSeconds),
                  static_cast<unsigned long long>(s.stateChanges),
                  static_cast<unsigned long long>(s.heartbeats)));
  // The braces give %u exactly an unsigned int and refuse a narrowing conversion at compile time.
  line(FormatText("market       %s, %u instruments, %u categories, clock %s, lag %s",
                  s.storeInitialised ? "initialised" : "not initialised",
                  unsigned{s.market.instrumentCount}, unsigned{s.market.categoryCount},
                  Clock(s.market.marketDate, s.market.marketTime).c_str(),
                  Lag(s.marketLagKnown, s.marketLagSeconds).c_str()));
  for (std::size_t i = 0; i < s.drivers.size(); ++i) {
    const UnitStatus::Driver& d = s.drivers[i];
    line(FormatText("driver %zu     frames queued %s, dropped %s; clock %s (lag %s)", i,
                    Count(d.framesQueued).c_str(), Count(d.framesDropped).c_str(),
                    Clock(d.clockDate, d.clockTime).c_str(),
                    Lag(d.clockLagKnown, d.clockLagSeconds).c_str()));
  }
  line(FormatText("frame queue  %s frames, %s bytes of %s (high %s frames, %s bytes); taken %s",
                  Count(s.queueFillRecords).c_str(), Count(s.queueFillBytes).c_str(),
                  Count(s.queueCapacityBytes).c_str(), Count(s.queueHighRecords).c_str(),
                  Count(s.queueHighBytes).c_str(), Count(s.framesTaken).c_str()));
  line(FormatText("quotes       applied %s, unchanged %s, ticks %s, clock updates %s",
                  Count(s.quotesApplied).c_str(), Count(s.quotesUnchanged).c_str(),
                  Count(s.ticksAppended).c_str(), Count(s.clockUpdates).c_str()));
  line(FormatText(
      "refused      unknown row %s, volume backwards %s, not initialised %s; trend %s, tick %s "
      "failed",
      Count(s.refusedUnknownRow).c_str(), Count(s.refusedVolumeBackwards).c_str(),
      Count(s.refusedNotInitialised).c_str(), Count(s.trendFailed).c_str(),
      Count(s.tickFailed).c_str()));
  // The two times go to %u without a cast, so a wider field type needs a new format as well.
  line(FormatText("flushes      %s minute flushes, last %u ms, longest %u ms",
                  Count(s.minuteFlushes).c_str(), s.lastFlushMillis, s.maxFlushMillis));
  // The job count decides, not the date. The date is printed as the plain number, such as
  // 20240315, and not through Clock.
  if (s.closeJobs == 0) {
    line("last close   none since the start");
  } else {
    line(FormatText("last close   %d: result %d, %d files failed, %u ms", s.lastCloseDate,
                    s.lastCloseResult, s.lastCloseFailedFiles, s.lastCloseMillis));
  }
  line(FormatText("broadcast    datagrams sent %s, failed %s", Count(s.datagramsSent).c_str(),
                  Count(s.datagramsFailed).c_str()));
  for (const UnitStatus::Destination& d : s.destinations) {
    // Pads short addresses to 15 characters to line up the columns; a longer one is printed whole.
    line(FormatText("  to %-15s sent %s, failed %s", d.address.c_str(), Count(d.sent).c_str(),
                    Count(d.failed).c_str()));
  }
  if (s.tlUsed) {
    line(FormatText("TL           %s, %s connects (%s failed), items received %s, queued %s",
                    s.tlState.c_str(), Count(s.tlConnects).c_str(),
                    Count(s.tlConnectFailures).c_str(), Count(s.tlItemsReceived).c_str(),
                    Count(s.tlItemsQueued).c_str()));
  } else {
    line("TL           off");
  }
  // Without NATS there is no line at all, unlike TL, which then says "off".
  if (s.natsUsed) {
    line(
        FormatText("NATS         %s, published %s, acknowledged %s, republished %s, dropped %s, "
                   "buffered %s",
                   s.natsConnected ? "connected" : "not connected", Count(s.natsPublished).c_str(),
                   Count(s.natsAcknowledged).c_str(), Count(s.natsRepublished).c_str(),
                   Count(s.natsDropped).c_str(), Count(s.natsBuffered).c_str()));
  }
  // Three cases: no hops leaves the section out, hops with counting off give one line, and
  // otherwise there is a heading and a line per hop.
  if (!s.hops.empty()) {
    if (!s.latencyEnabled) {
      line("latency      off ([Monitor] HopLatency = 0)");
    } else {
      line(FormatText("latency      last minute, p50 / p99 / max in µs%s",
                      s.consumerPolls ? " (the consumer polls)" : ""));
      for (const UnitStatus::HopLatency& h : s.hops) {
        // Each figure is right-aligned in ten places with one decimal, so 12.34 prints as 12.3.
        line(FormatText("  %-6s %10.1f / %10.1f / %10.1f  (%s samples)", h.hop.c_str(),
                        h.lastMinuteP50Us, h.lastMinuteP99Us, h.lastMinuteMaxUs,
                        Count(h.lastMinuteCount).c_str()));
      }
    }
  }
  return out;
}
