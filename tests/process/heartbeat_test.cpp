// The heartbeat at the end of the status report: the day's state, the store's
// market clock, and whether the consumer thread has made a pass since the
// report before — a consumer that makes no more passes (a stuck thread) shows
// as no progress, which withholds the service manager's watchdog message.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "SrvUnit/process/dcd_process.h"
#include "SrvUnit/process/status_io.h"
#include "SrvUnit/service/service_binding.h"
#include "support/store_fixture.h"
#include "support/wait_for.h"
#include "zarni/unit_heartbeat.h"

namespace {

std::mutex g_mutex;
std::vector<std::vector<uint8_t>> g_reports;  // the transcoder's reports, in order

int32_t CaptureReport(uint16_t, int32_t, const void* data, int32_t length) {
  if (length < kStatusReportLength) return 1;  // a driver's record
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> hold(g_mutex);
  g_reports.emplace_back(bytes, bytes + length);
  return 1;
}

class HeartbeatTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ServiceEntryPoints entries = g_Service;
    entries.reportStatusInfo = CaptureReport;
    ServiceBinding::Install(entries);
    std::lock_guard<std::mutex> hold(g_mutex);
    g_reports.clear();
  }

  UnitHeartbeat Report() { return Report(DcdProcessIO().GetDayStatus()); }
  UnitHeartbeat Report(const DayStatus& day) {
    StatusIO().ReportStatus(day);
    std::lock_guard<std::mutex> hold(g_mutex);
    EXPECT_FALSE(g_reports.empty());
    UnitHeartbeat heartbeat{};
    if (g_reports.empty()) return heartbeat;
    const std::vector<uint8_t>& report = g_reports.back();
    EXPECT_EQ(report.size(), static_cast<size_t>(kHeartbeatReportLength));
    uint32_t marker = 0;
    std::memcpy(&marker, report.data() + sizeof(ConfigRecord), sizeof marker);
    EXPECT_EQ(marker, kStatusReportMarker);
    std::memcpy(&heartbeat, report.data() + kHeartbeatOffset, sizeof heartbeat);
    return heartbeat;
  }
};

TEST_F(HeartbeatTest, ShowsTheDayAndWhetherTheConsumerMakesProgress) {
  Settings();
  StartDriver(IndexMarketScript(4));
  ASSERT_EQ(Store().InitDay(), 1);

  uint32_t before = DriverIO().ConsumerPasses();
  ASSERT_TRUE(WaitFor([&] { return DriverIO().ConsumerPasses() != before; }, 10000));
  UnitHeartbeat heartbeat = Report();
  EXPECT_EQ(+heartbeat.marker, kUnitHeartbeatMarker);
  EXPECT_EQ(+heartbeat.consumerProgress, 1);
  EXPECT_EQ(+heartbeat.dayState, static_cast<uint8_t>(DcdProcessIO().GetState()));
  EXPECT_EQ(+heartbeat.marketDate, LocalDateNow());
  EXPECT_EQ(+heartbeat.marketTime, 91500);
  EXPECT_EQ(+heartbeat.lastFlushTime, -1);  // the controller has not run

  // A consumer that keeps passing shows progress at every report.
  before = DriverIO().ConsumerPasses();
  ASSERT_TRUE(WaitFor([&] { return DriverIO().ConsumerPasses() != before; }, 10000));
  EXPECT_EQ(+Report().consumerProgress, 1);

  // The consumer makes no more passes: the first report still counts the
  // passes since the one before, the next shows none.
  DriverIO().Consumer().Stop(500);
  Report();
  heartbeat = Report();
  EXPECT_EQ(+heartbeat.consumerProgress, 0);
  EXPECT_EQ(+Report().consumerProgress, 0);
}

// The controller's own state comes in with the report, and goes out as it came.
TEST_F(HeartbeatTest, CarriesTheDayStatusItIsHanded) {
  Settings();
  struct Case {
    DayStatus day;
  };
  const Case cases[] = {
      {{0, kInitStepRetrying, -1}},
      {{1, 0, 93100}},
      {{3, 0, 155900}},
  };
  for (const Case& c : cases) {
    const UnitHeartbeat heartbeat = Report(c.day);
    EXPECT_EQ(+heartbeat.dayState, +c.day.dayState);
    EXPECT_EQ(+heartbeat.initStep, +c.day.initStep);
    EXPECT_EQ(+heartbeat.lastFlushTime, c.day.lastFlushTime);
    EXPECT_EQ(+heartbeat.openTime, 90000);
  }
}

}  // namespace
