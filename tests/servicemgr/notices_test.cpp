// What the service manager tells systemd, decided from the unit's status
// reports; and where zarnictl looks for the console socket.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "servicemgr/program_path.h"
#include "servicemgr/service_notices.h"
#include "servicemgr/unit_table.h"
#include "zarni/unit_heartbeat.h"

namespace zarni::svc {
namespace {

// Checks the exact text that ServiceNotices returns for status reports, the wording
// HeartbeatStatusText gives a heartbeat, and the order in which ChooseClientConsolePath picks a
// path. Report builds its input in memory: a zeroed buffer with the marker behind the config
// record and, unless the pointer is null, a heartbeat at its fixed offset. No socket or process is
// needed, because notices come back as strings and file existence is asked through a callback.
std::vector<uint8_t> Report(const UnitHeartbeat* heartbeat) {
  std::vector<uint8_t> report(heartbeat != nullptr ? kHeartbeatReportLength : kStatusReportLength);
  std::memcpy(report.data() + sizeof(ConfigRecord), &kStatusReportMarker, 4);
  if (heartbeat != nullptr)
    std::memcpy(report.data() + kHeartbeatOffset, heartbeat, sizeof *heartbeat);
  return report;
}

// Dates and times are plain integers: 20270115 with 93012 is shown as "20270115 09:30:12", and
// 103100 as "10:31". A progress of 0 means that the consumer thread has stalled.
UnitHeartbeat Beat(uint8_t state, uint8_t progress) {
  UnitHeartbeat beat{};
  beat.marker = kUnitHeartbeatMarker;
  beat.dayState = state;
  beat.consumerProgress = progress;
  beat.marketDate = 20270115;
  beat.marketTime = 93012;
  beat.lastFlushTime = 103100;
  return beat;
}

TEST(ServiceNoticesTest, ReadyOnceThenStatusAndWatchdogWhileTheConsumerProgresses) {
  ServiceNotices notices(true);
  const UnitHeartbeat healthy = Beat(1, 1);
  std::vector<uint8_t> report = Report(&healthy);
  EXPECT_EQ(notices.OnStatusReport(kTranscoderUnitType, report.data(), kHeartbeatReportLength),
            "READY=1\nSTATUS=QUOTE (trading), market clock 20270115 09:30:12, last minute "
            "flushed 10:31\nWATCHDOG=1\n");
  // The same report on the same object: READY is gone because the object remembers having sent it.
  EXPECT_EQ(notices.OnStatusReport(kTranscoderUnitType, report.data(), kHeartbeatReportLength),
            "STATUS=QUOTE (trading), market clock 20270115 09:30:12, last minute flushed "
            "10:31\nWATCHDOG=1\n");

  // A stalled consumer still gets a status text, but no WATCHDOG, which is what lets systemd's
  // watchdog time run out.
  const UnitHeartbeat stalled = Beat(1, 0);
  report = Report(&stalled);
  const std::string lines =
      notices.OnStatusReport(kTranscoderUnitType, report.data(), kHeartbeatReportLength);
  EXPECT_EQ(lines.find("WATCHDOG"), std::string::npos) << lines;
  EXPECT_NE(lines.find("consumer thread stalled"), std::string::npos) << lines;

  EXPECT_EQ(notices.OnStopping(), "STOPPING=1\n");
  EXPECT_EQ(notices.OnStopping(), "");
}

// Each case departs in one respect from a report that would feed the watchdog.
TEST(ServiceNoticesTest, ReportsThatCarryNoHealthyHeartbeatNeverFeedTheWatchdog) {
  const UnitHeartbeat healthy = Beat(1, 1);
  UnitHeartbeat badMarker = healthy;
  badMarker.marker = 0;
  struct Case {
    const char* what;
    bool watchdog;
    uint16_t unitType;
    const UnitHeartbeat* beat;
    int32_t length;
    bool ready;
  };
  // In the cut report the buffer still holds the whole heartbeat and only the length passed is one
  // byte short, so the decision has to go by the length.
  const Case cases[] = {
      {"a driver's report", true, 0x0210, &healthy, kHeartbeatReportLength, false},
      {"a report without heartbeat", true, kTranscoderUnitType, nullptr, kStatusReportLength, true},
      {"a heartbeat without its marker", true, kTranscoderUnitType, &badMarker,
       kHeartbeatReportLength, true},
      {"a report cut before its heartbeat", true, kTranscoderUnitType, &healthy,
       kHeartbeatReportLength - 1, true},
      {"no watchdog asked for", false, kTranscoderUnitType, &healthy, kHeartbeatReportLength, true},
  };
  for (const Case& c : cases) {
    // A new object for each case, since READY is sent once per object.
    ServiceNotices notices(c.watchdog);
    std::vector<uint8_t> report = Report(c.beat);
    const std::string lines = notices.OnStatusReport(c.unitType, report.data(), c.length);
    EXPECT_EQ(lines.find("WATCHDOG"), std::string::npos) << c.what << ": " << lines;
    // Comparing with 0 asks for READY at the very start of the text, not just somewhere in it.
    EXPECT_EQ(lines.find("READY=1") == 0, c.ready) << c.what << ": " << lines;
  }
}

TEST(ServiceNoticesTest, StatusTextBeforeTheDayIsInitialised) {
  // The zeroed fields give state INIT and an unset market clock; the last flush needs -1 to mean
  // that there was none.
  UnitHeartbeat beat{};
  beat.marker = kUnitHeartbeatMarker;
  beat.consumerProgress = 1;
  beat.lastFlushTime = -1;
  EXPECT_EQ(HeartbeatStatusText(beat),
            "INIT (initialising the day), market clock not set yet, no minute flushed yet");
  // Waiting for the open time says so, with the time (hours may pass).
  beat.initStep = kInitStepWaitingForOpen;
  beat.openTime = 90000;
  EXPECT_EQ(HeartbeatStatusText(beat),
            "INIT (waiting for the open at 09:00), market clock not set yet, no minute flushed "
            "yet");
  // Seconds are shown when they are not zero: 90000 reads "09:00", 91530 reads "09:15:30".
  beat.openTime = 91530;
  EXPECT_EQ(HeartbeatStatusText(beat).rfind("INIT (waiting for the open at 09:15:30)", 0), 0u);
  beat.initStep = kInitStepRetrying;
  EXPECT_EQ(HeartbeatStatusText(beat).rfind("INIT (the driver has no data yet", 0), 0u);
  // The init step is set to waiting again to show that it no longer counts once the day state has
  // left INIT.
  beat.initStep = kInitStepWaitingForOpen;
  beat.dayState = 3;
  EXPECT_EQ(HeartbeatStatusText(beat).rfind("AFTER_MARKET (day closed)", 0), 0u);
}

TEST(ClientConsolePathTest, BesideFirstThenTheRuntimeDirectory) {
  // Static, so that the lambda can use it without a capture.
  static std::set<std::string> existing;
  auto exists = [](const std::string& path) { return existing.count(path) > 0; };
  const std::string beside = "/opt/z/bin/zarnidcd.sock";
  const std::string runtime = "/run/zarnidcd/zarnidcd.sock";
  existing = {beside, runtime};
  // A path given explicitly wins even though it is not among the existing files; an empty or null
  // one counts as not given.
  EXPECT_EQ(ChooseClientConsolePath("/x/c.sock", beside, runtime, exists), "/x/c.sock");
  EXPECT_EQ(ChooseClientConsolePath("", beside, runtime, exists), beside);
  EXPECT_EQ(ChooseClientConsolePath(nullptr, beside, runtime, exists), beside);
  existing = {runtime};
  EXPECT_EQ(ChooseClientConsolePath(nullptr, beside, runtime, exists), runtime);
  // With neither file present the answer falls back to the path beside the program.
  existing = {};
  EXPECT_EQ(ChooseClientConsolePath(nullptr, beside, runtime, exists), beside);
}

}  // namespace
}  // namespace zarni::svc
