// What the driver pushes: quote updates and market-clock frames, their
// invariants, determinism for a seed, the start-up delay and the end of work.
#include <gtest/gtest.h>

#include <map>

#include "sim_harness.h"

namespace {

class SimPushTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::Get().Reset(); }

  // Counts quotes rather than frames, because the tests wait for a number of updates and one frame
  // may hold several.
  static bool HasQuotes(const std::vector<PushedFrame>& frames, size_t n) {
    return CountQuotes(frames) >= n;
  }
};

bool OnTick(int32_t price) { return price % 2 == 0; }  // index ticks are 0.2 points = 2

TEST_F(SimPushTest, UpdatesKeepVolumesPricesAndBooksSound) {
  // NeverTradeEvery=7 silences every seventh row counted from one, which is rows 6 and 13 counted
  // from zero. The small LimitChangeEvery makes a change of limits turn up within the 6000 quotes
  // awaited below.
  SimIniFile ini(
      "[Sim]\nMarketDate=20270115\nStartTime=093000\nSpeed=600\nNeverTradeEvery=7\n"
      "LimitChangeEvery=300\nMaxRate=20000\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  Recorder& r = Recorder::Get();
  ASSERT_TRUE(r.WaitFor([](const auto& f) { return HasQuotes(f, 6000); }));
  // Pulled while the driver is running, so it shows a live state; the pushed quotes are collected
  // after endWork and may include later ones.
  std::vector<DecodedQuote> snapshot = DecodeAll(lib.Pull(kFrameKindSnapshot));
  ASSERT_EQ(lib.endWork(), 1);
  // The session is noticed at the driver's first pass: 09:30:00, or later on
  // a loaded machine (the market clock runs 600 times faster).
  std::string start;
  for (const std::string& line : r.Logs()) {
    const std::size_t at = line.find("trading session starts at ");
    // 26 is the length of the searched text with its trailing space, and the next 8 characters are
    // hh:mm:ss. Only the first such line counts.
    if (at != std::string::npos && start.empty()) start = line.substr(at + 26, 8);
  }
  // Comparing as text works because the hours, minutes and seconds are padded to two digits.
  EXPECT_GE(start, "09:30:00");
  EXPECT_LT(start, "11:30:00");

  std::vector<DecodedQuote> quotes = PushedQuotes(r.Frames());
  ASSERT_GE(quotes.size(), 6000u);
  // Holds the latest quote of each row, so every quote is compared with its predecessor in the
  // same row even though the rows arrive mixed.
  std::map<uint16_t, DecodedQuote> previous;
  std::map<uint16_t, int32_t> firstLimitUp;
  bool limitChanged = false;
  for (const DecodedQuote& q : quotes) {
    SCOPED_TRACE(testing::Message() << "row " << q.row);
    ASSERT_LT(+q.row, 16);
    EXPECT_NE(+q.row, 6) << "rows 6 and 13 never trade";
    EXPECT_NE(+q.row, 13);
    ASSERT_GT(+q.lastPrice, 0);
    EXPECT_GE(+q.lastPrice, +q.limitDown);
    EXPECT_LE(+q.lastPrice, +q.limitUp);
    EXPECT_TRUE(OnTick(q.lastPrice) && OnTick(q.limitUp) && OnTick(q.limitDown));
    EXPECT_LE(+q.lowPrice, +q.lastPrice);
    EXPECT_GE(+q.highPrice, +q.lastPrice);
    for (int k = 0; k < 5; ++k) {
      int32_t bp = q.bid[k].price, ap = q.ask[k].price;
      // A price of 0 marks an empty level, which has no tick, limit or distance to check.
      if (bp != 0) {
        EXPECT_TRUE(OnTick(bp));
        EXPECT_GE(bp, +q.limitDown);
        EXPECT_GT(+q.bid[k].volume, 0.0);
        if (k > 0) {
          // Filled levels lie exactly one tick apart: below a best bid of 34560 come 34558, 34556
          // and so on. This also rules out gaps, since a filled level after an empty one would
          // need the price -2.
          EXPECT_EQ(bp, +q.bid[k - 1].price - 2);
        }
      }
      if (ap != 0) {
        EXPECT_TRUE(OnTick(ap));
        EXPECT_LE(ap, +q.limitUp);
        if (k > 0) {
          EXPECT_EQ(ap, +q.ask[k - 1].price + 2);
        }
      }
    }
    if (q.bid[0].price != 0) {
      EXPECT_LE(+q.bid[0].price, +q.lastPrice);
    }
    if (q.ask[0].price != 0) {
      EXPECT_GE(+q.ask[0].price, +q.lastPrice);
    }
    if (q.bid[0].price != 0 && q.ask[0].price != 0) {
      // The last price may equal the best bid or the best ask, but never both at once, because the
      // book must not meet.
      EXPECT_LT(+q.bid[0].price, +q.ask[0].price);
    }

    auto it = previous.find(q.row);
    if (it != previous.end()) {
      const DecodedQuote& p = it->second;
      // Volume, open interest and amount are running values that may stand still but not fall
      // within the day, while the previous settlement and the opening price stay fixed after a
      // row's first quote.
      EXPECT_GE(+q.volume, +p.volume);
      EXPECT_GE(+q.openInterest, +p.openInterest);
      EXPECT_GE(+q.amount, +p.amount);
      EXPECT_EQ(+q.preSettle, +p.preSettle);
      EXPECT_EQ(+q.openPrice, +p.openPrice);
      EXPECT_GE(+q.limitUp, +p.limitUp) << "limits only widen";
      EXPECT_LE(+q.limitDown, +p.limitDown);
    } else {
      firstLimitUp[q.row] = q.limitUp;
    }
    // The row's first limit was stored just above when the row was new, so a first quote never
    // counts as a change.
    if (q.limitUp != firstLimitUp[q.row]) limitChanged = true;
    previous[q.row] = q;
  }
  EXPECT_TRUE(limitChanged) << "a daily reference value changes now and then";
  // Of the 14 rows that trade, at least 10 must have appeared among the pushed quotes.
  EXPECT_GE(previous.size(), 10u);

  // The snapshot reflects the current state: trading rows have traded,
  // never-trading rows stay untouched.
  ASSERT_EQ(snapshot.size(), 16u);
  EXPECT_EQ(+snapshot[6].lastPrice, 0);
  EXPECT_EQ(+snapshot[6].volume, 0.0);
  EXPECT_EQ(+snapshot[13].volume, 0.0);
  for (uint16_t row = 0; row < 16; ++row) {
    if (row == 6 || row == 13) continue;
    EXPECT_GT(+snapshot[row].volume, 0.0) << row;
  }
}

TEST_F(SimPushTest, ClockFramesCarryTheDateAndAdvance) {
  // Noon lies in the lunch break, so clock frames arrive with no quotes between them. At speed 600
  // the hour up to 13:00 lasts six real seconds, which bounds the time for collecting 300 records.
  SimIniFile ini("[Sim]\nMarketDate=20270115\nStartTime=120000\nSpeed=600\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  Recorder& r = Recorder::Get();
  auto clockRecords = [](const std::vector<PushedFrame>& frames) {
    std::vector<std::pair<int32_t, int32_t>> records;
    for (const PushedFrame& f : frames) {
      if (f.kind != kFrameKindClock) continue;
      // The decoder calls back for each record in the payload, so a frame with several clock
      // records adds them all in order.
      DecodeClockPayload(f.data.data(), static_cast<uint32_t>(f.data.size()),
                         [&](int32_t date, int32_t time) { records.emplace_back(date, time); });
    }
    return records;
  };
  ASSERT_TRUE(r.WaitFor([&](const auto& f) { return clockRecords(f).size() >= 300; }));
  ASSERT_EQ(lib.endWork(), 1);
  auto records = clockRecords(r.Frames());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].first, 20270115);
    if (i > 0) {
      EXPECT_GT(records[i].second, records[i - 1].second) << i;
    }
  }
  EXPECT_GE(records.front().second, 120000);
  EXPECT_LT(records.front().second, 130000);
  // The lunch break: no quote updates between 11:30 and 13:00.
  EXPECT_EQ(CountQuotes(r.Frames()), 0u);
}

TEST_F(SimPushTest, TheSameSeedGivesTheSameUpdates) {
  // Starts the driver anew, waits for n quotes and keeps exactly the first n. Runs are stopped at
  // different points, so the tails must be cut off before comparing. The min keeps resize from
  // padding a short result with empty quotes, which leaves the size checks able to catch it.
  auto firstUpdates = [](SimLib& lib, size_t n) {
    Recorder::Get().Reset(400);
    EXPECT_EQ(lib.Begin(), 1);
    EXPECT_TRUE(Recorder::Get().WaitFor([n](const auto& f) { return HasQuotes(f, n); }));
    EXPECT_EQ(lib.endWork(), 1);
    std::vector<DecodedQuote> q = PushedQuotes(Recorder::Get().Frames());
    q.resize(std::min(q.size(), n));
    return q;
  };
  auto same = [](const std::vector<DecodedQuote>& a, const std::vector<DecodedQuote>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(DecodedQuote)) == 0;
  };
  const std::string settings = "[Sim]\nMarketDate=20270115\nStartTime=100000\nFlatOut=1\n";
  SimIniFile ini(settings + "Seed=42\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  auto a = firstUpdates(lib, 3000);
  // The second run uses the same loaded library, so equality also shows that no walk state is
  // carried from one Begin to the next.
  auto b = firstUpdates(lib, 3000);
  ASSERT_EQ(a.size(), 3000u);
  EXPECT_TRUE(same(a, b));
  // The counter-test: a driver that ignored its seed would pass the comparison above but fail this
  // one.
  ini.Rewrite(settings + "Seed=43\n");
  auto c = firstUpdates(lib, 3000);
  ASSERT_EQ(c.size(), 3000u);
  EXPECT_FALSE(same(a, c));
}

TEST_F(SimPushTest, StartDelayHoldsBackAllData) {
  // An hour's delay cannot end during the test, so every answer below belongs to the waiting
  // state.
  SimIniFile ini("[Sim]\nStartTime=100000\nSpeed=600\nStartDelaySeconds=3600\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  MarketInfo info{};
  CategoryInfo cats[16]{};
  EXPECT_EQ(lib.getMarketInfo(&info, cats, 16), kDriverNoDataYet);
  EXPECT_EQ(lib.getDataFrameCount(10, 17, 0, 0), 0);
  EXPECT_EQ(lib.getDataFrameCount(10, 18, 0, 0), 0);
  std::vector<uint8_t> buffer(8000);
  EXPECT_EQ(lib.getDataFrame(10, 17, 0, 0, 0, buffer.data(), 8000), -1);
  DriverStatusRecord status{};
  lib.getDrvStatus(&status);
  // Running is 1 although no data is available, which tells a waiting driver from one that was
  // never started.
  EXPECT_EQ(status.running, 1);
  // Ending the work must break off the delay rather than wait for the hour to pass.
  EXPECT_EQ(lib.endWork(), 1);
}

TEST_F(SimPushTest, DataArrivesAfterAShortStartDelay) {
  SimIniFile ini("[Sim]\nStartTime=100000\nSpeed=600\nStartDelaySeconds=0.2\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  ASSERT_TRUE(Recorder::Get().WaitForLog("start-up delay over"));
  // Nothing was pushed while the delay held.
  EXPECT_EQ(Recorder::Get().CallsBeforeLog("start-up delay over"), 0);
  MarketInfo info{};
  CategoryInfo cats[16]{};
  EXPECT_EQ(lib.getMarketInfo(&info, cats, 16), 3);
  EXPECT_EQ(lib.NameTable().size(), 16u);
  EXPECT_TRUE(Recorder::Get().WaitFor([](const auto& f) { return HasQuotes(f, 1); }));
}

TEST_F(SimPushTest, EndWorkStopsTheCallbacksAndBeginWorkRestarts) {
  SimIniFile ini("[Sim]\nStartTime=100000\nFlatOut=1\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  Recorder& r = Recorder::Get();
  r.Reset(50);
  ASSERT_EQ(lib.Begin(), 1);
  ASSERT_TRUE(r.WaitFor([](const auto& f) { return HasQuotes(f, 1); }));
  // A second BeginWork without EndWork restarts cleanly.
  ASSERT_EQ(lib.Begin(), 1);
  EXPECT_TRUE(r.HasLog("restarting"));
  // Counted after the restart, so ten further calls show that the new run is pushing.
  uint64_t before = r.Calls();
  ASSERT_TRUE(r.WaitFor([&](const auto&) { return r.Calls() > before + 10; }));
  ASSERT_EQ(lib.endWork(), 1);
  r.Close();
  // Gives a thread that was still running 100 ms to make a callback after Close, which Late would
  // then report.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(r.Late(), 0);
  EXPECT_EQ(lib.endWork(), 1) << "a second EndWork is harmless";
}

TEST_F(SimPushTest, MarketCloseSetsClosePricesAndPushesThem) {
  SimIniFile ini("[Sim]\nMarketDate=20270115\nStartTime=151400\nSpeed=600\nNeverTradeEvery=0\n");
  SimLib lib;
  ASSERT_TRUE(lib.Loaded());
  ASSERT_EQ(lib.Begin(), 1);
  ASSERT_TRUE(Recorder::Get().WaitForLog("market closed at"));
  // Pulled only after the close was logged, so that it holds the closing state to which the final
  // updates are compared.
  std::vector<DecodedQuote> snapshot = DecodeAll(lib.Pull(kFrameKindSnapshot));
  ASSERT_EQ(lib.endWork(), 1);
  ASSERT_EQ(snapshot.size(), 16u);
  std::vector<DecodedQuote> pushed = PushedQuotes(Recorder::Get().Frames());
  ASSERT_GE(pushed.size(), 16u);
  for (uint16_t row = 0; row < 16; ++row) {
    const DecodedQuote& q = snapshot[row];
    // The last 16 pushed quotes are the closing updates in row order: with 500 quotes, row 0 is
    // compared with index 484 and row 15 with index 499. The check for at least 16 above keeps the
    // unsigned subtraction from wrapping.
    EXPECT_EQ(std::memcmp(&q, &pushed[pushed.size() - 16 + row], sizeof q), 0)
        << "final updates carry the closing state, row " << row;
    if (q.volume > 0) {
      EXPECT_EQ(+q.closePrice, +q.lastPrice) << row;
      EXPECT_GE(+q.settlePrice, +q.lowPrice) << row;
      EXPECT_LE(+q.settlePrice, +q.highPrice) << row;
      EXPECT_TRUE(OnTick(q.settlePrice));
    } else {
      // A row without any trade has no price of its own to settle at, so it takes over the
      // previous settlement.
      EXPECT_EQ(+q.settlePrice, +q.preSettle) << row;
    }
  }
}

}  // namespace
