// The unit's counters through the real process: the scripted driver's known
// frames give known counts in `zarnictl status --json` and on the readable
// screen of `zarnictl status`.
#include <signal.h>

#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

TEST_F(MonitorProcessTest, KnownFramesGiveKnownCounts) {
  // Four rows (0-3). Frame 1: two new quotes. Frame 2: a new quote, then the
  // same again (last price and volume unchanged: -3333). Frame 3: a volume
  // that goes backwards on row 2, and row 9, which is no row. Frame 4: the
  // market clock.
  const int32_t today = LocalDateNow();
  Install(IndexMarketScript(4) + "waitfor " + Release() + "\n" + "push 19 " +
          QuotePayloadHex({MakeQuote(1, 36010, 3), MakeQuote(2, 36020, 4)}) + "\npush 19 " +
          QuotePayloadHex({MakeQuote(1, 36014, 9), MakeQuote(1, 36014, 9)}) + "\npush 19 " +
          QuotePayloadHex({MakeQuote(2, 36030, 2), MakeQuote(9, 36040, 5)}) + "\npush 15 " +
          ClockPayloadHex(today, 91630) + "\n");
  StartTrading();
  auto before = Status();
  EXPECT_EQ(before["market_day.state"], "quote");
  EXPECT_EQ(before["store.initialised"], "true");
  EXPECT_EQ(before["drivers.0.frames_queued"], "0");

  WriteFile(Release(), "");
  // A frame counts as taken before it is applied: the wait is for the last
  // frame's effect (the market clock), not for the dequeue.
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        auto now = Status();
        return now["queue.frames_taken"] == "4" && now["store.clock_updates"] == "1";
      },
      20000))
      << unit_.Stderr();
  auto s = Status();
  EXPECT_EQ(s["drivers.0.frames_queued"], "4");
  EXPECT_EQ(s["drivers.0.frames_dropped"], "0");
  EXPECT_EQ(s["drivers.0.clock_frames"], "1");
  EXPECT_EQ(s["drivers.0.clock_date"], std::to_string(today));
  EXPECT_EQ(s["drivers.0.clock_time"], "91630");
  // One clock frame does not show whether the driver's clock is the local
  // trading clock: no lag yet (tests/driver/clock_pace_test.cpp).
  EXPECT_EQ(s["drivers.0.clock_lag_seconds"], "null");
  EXPECT_EQ(s["queue.fill_frames"], "0");
  EXPECT_EQ(s["queue.fill_bytes"], "0");
  EXPECT_GE(std::stoull(s["queue.high_frames"]), 1u);
  EXPECT_EQ(s["store.quotes.applied"], "3");
  EXPECT_EQ(s["store.quotes.unchanged"], "1");
  EXPECT_EQ(s["store.quotes.refused.volume_backwards"], "1");
  EXPECT_EQ(s["store.quotes.refused.unknown_row"], "1");
  EXPECT_EQ(s["store.quotes.refused.not_initialised"], "0");
  EXPECT_EQ(s["store.ticks_appended"], "3");
  EXPECT_EQ(s["store.clock_updates"], "1");
  EXPECT_EQ(s["store.market.time"], "91630");
  EXPECT_EQ(s["store.market.instruments"], "4");
  // Every changed record went out to the one destination of subnets.ini.
  EXPECT_EQ(s["broadcast.destinations.0.address"], "127.0.0.1");
  EXPECT_EQ(s["broadcast.destinations.0.failed"], "0");
  EXPECT_EQ(s["broadcast.destinations.0.sent"], s["broadcast.datagrams_sent"]);
  EXPECT_GE(
      std::stoull(s["broadcast.datagrams_sent"]) - std::stoull(before["broadcast.datagrams_sent"]),
      3u);
  EXPECT_EQ(s["tl.used"], "false");

  // The same counters on the readable screen, after the manager's own lines.
  int status = 0;
  const std::string screen = Ctl("status", &status);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("股指期货转码机"), std::string::npos) << screen;
  EXPECT_NE(screen.find("market day   quote since"), std::string::npos) << screen;
  EXPECT_NE(screen.find("applied 3, unchanged 1, ticks 3"), std::string::npos) << screen;
  EXPECT_NE(screen.find("unknown row 1, volume backwards 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("to 127.0.0.1"), std::string::npos) << screen;

  // Without [Monitor] HttpPort there is no HTTP endpoint.
  EXPECT_EQ(unit_.Stderr().find("<MMonitorIO>"), std::string::npos);

  // A wrong word after "print status" is refused, and the unit goes on.
  const std::string wrong = Ctl("print status yaml", &status);
  EXPECT_NE(status, 0) << wrong;
  EXPECT_EQ(Status()["store.quotes.applied"], "3");

  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
