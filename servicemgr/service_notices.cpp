/*
 * Turns a status report into the text of a systemd notify message. OnStatusReport copies the
 * heartbeat out of the raw bytes, checks its marker and has HeartbeatStatusText describe it, while
 * flags in the object keep READY and STOPPING to one message each. A report too short or without
 * the marker still yields READY and STATUS, but no WATCHDOG.
 */
#include "servicemgr/service_notices.h"

#include <cstdio>
#include <cstring>

#include "servicemgr/unit_table.h"

namespace zarni::svc {

namespace {

const char* DayStateText(uint8_t state) {
  switch (state) {
    case 0:
      return "INIT (initialising the day)";
    case 1:
      return "QUOTE (trading)";
    case 2:
      return "CLOSING (close-of-day job)";
    case 3:
      return "AFTER_MARKET (day closed)";
  }
  return "unknown day state";
}

}  // namespace

std::string HeartbeatStatusText(const UnitHeartbeat& heartbeat) {
  // snprintf returns the length it wanted, not what it wrote, so n could pass the end and sizeof
  // text - n would wrap. The longest combination of parts stays below 256; recheck that when
  // adding or lengthening one.
  char text[256];
  int n = 0;
  if (heartbeat.dayState == 0 && heartbeat.initStep == kInitStepWaitingForOpen) {
    const int32_t open = heartbeat.openTime;
    // Times are decimal HHMMSS: 93000 gives 9 and 30, shown as 09:30, and 93015 adds :15.
    n = std::snprintf(text, sizeof text, "INIT (waiting for the open at %02d:%02d",
                      open / 10000 % 100, open / 100 % 100);
    if (open % 100 != 0) n += std::snprintf(text + n, sizeof text - n, ":%02d", open % 100);
    n += std::snprintf(text + n, sizeof text - n, ")");
  } else if (heartbeat.dayState == 0 && heartbeat.initStep == kInitStepRetrying) {
    n = std::snprintf(text, sizeof text,
                      "INIT (the driver has no data yet or the initialisation failed; "
                      "retried every 5 s)");
  } else {
    n = std::snprintf(text, sizeof text, "%s", DayStateText(heartbeat.dayState));
  }
  if (heartbeat.marketDate > 0) {
    const int32_t t = heartbeat.marketTime;
    n += std::snprintf(text + n, sizeof text - n, ", market clock %08d %02d:%02d:%02d",
                       heartbeat.marketDate, t / 10000 % 100, t / 100 % 100, t % 100);
  } else {
    n += std::snprintf(text + n, sizeof text - n, ", market clock not set yet");
  }
  // Zero is midnight here, a real time, so only a negative value means that nothing was flushed.
  if (heartbeat.lastFlushTime >= 0) {
    const int32_t t = heartbeat.lastFlushTime;
    n += std::snprintf(text + n, sizeof text - n, ", last minute flushed %02d:%02d",
                       t / 10000 % 100, t / 100 % 100);
  } else {
    n += std::snprintf(text + n, sizeof text - n, ", no minute flushed yet");
  }
  if (heartbeat.consumerProgress == 0) {
    std::snprintf(text + n, sizeof text - n, ", consumer thread stalled");
  }
  return text;
}

std::string ServiceNotices::OnStatusReport(uint16_t unitType, const void* data, int32_t length) {
  if (unitType != kTranscoderUnitType || data == nullptr) return "";
  const auto* bytes = static_cast<const uint8_t*>(data);
  UnitHeartbeat heartbeat{};
  bool beating = false;
  if (length >= kHeartbeatReportLength) {
    std::memcpy(&heartbeat, bytes + kHeartbeatOffset, sizeof heartbeat);
    beating = heartbeat.marker == kUnitHeartbeatMarker;
  }
  std::string lines;
  if (!readySent_) {
    // Set when the line is built, so a message the caller fails to send does not bring READY=1
    // back.
    readySent_ = true;
    lines += "READY=1\n";
  }
  lines += "STATUS=";
  lines +=
      beating ? HeartbeatStatusText(heartbeat) : "running (its status report has no heartbeat)";
  lines += '\n';
  if (watchdog_ && beating && heartbeat.consumerProgress != 0) lines += "WATCHDOG=1\n";
  return lines;
}

std::string ServiceNotices::OnStopping() {
  if (stoppingSent_) return "";
  stoppingSent_ = true;
  return "STOPPING=1\n";
}

}  // namespace zarni::svc
