// Captures the outputs of a scripted day — `zarnictl status --json` and
// /metrics, read in the same second of a quiet unit — as the fixtures of
// tests/monitor/fixtures/ that the monitor's output is held against. Run by
// hand when a change of the outputs is meant, from the source directory:
//   ZARNI_CAPTURE_DIR=tests/monitor/fixtures monitor_process_test
//     --gtest_also_run_disabled_tests --gtest_filter='*Capture*'
#include <signal.h>

#include <cstdlib>

#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

TEST_F(MonitorProcessTest, DISABLED_CaptureScriptedDayOutputs) {
  const char* into = std::getenv("ZARNI_CAPTURE_DIR");
  ASSERT_NE(into, nullptr) << "ZARNI_CAPTURE_DIR names the directory of the fixtures";
  // The day of the counters test: new quotes, an unchanged one, a refused
  // volume, an unknown row and a market clock.
  const int32_t today = LocalDateNow();
  Install(IndexMarketScript(4) + "waitfor " + Release() + "\n" + "push 19 " +
              QuotePayloadHex({MakeQuote(1, 36010, 3), MakeQuote(2, 36020, 4)}) + "\npush 19 " +
              QuotePayloadHex({MakeQuote(1, 36014, 9), MakeQuote(1, 36014, 9)}) + "\npush 19 " +
              QuotePayloadHex({MakeQuote(2, 36030, 2), MakeQuote(9, 36040, 5)}) + "\npush 15 " +
              ClockPayloadHex(today, 91630) + "\n",
          HttpSettings());
  StartTrading();
  ASSERT_TRUE(unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听")) << unit_.Stderr();
  WriteFile(Release(), "");
  ASSERT_TRUE(UnitProcess::WaitFor([&] { return Status()["queue.frames_taken"] == "4"; }, 20000))
      << unit_.Stderr();
  // The JSON before and after /metrics alike: all three are one reading.
  std::string json;
  std::string metrics;
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        int status = 0;
        json = Ctl("status --json", &status);
        metrics = Get("/metrics");
        return status == 0 && Ctl("status --json", &status) == json;
      },
      20000));
  WriteFile(std::string(into) + "/scripted_day.json", json);
  WriteFile(std::string(into) + "/scripted_day.prom", metrics);

  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
