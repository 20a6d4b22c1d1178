// The market of the history tests: sixteen stock-index rows (271 slots) and,
// in a twelve-category market, commodity rows after them (241 slots). The
// snapshot decides which rows traded and their previous close; the tests
// move the market clock and feed the trend table directly, then read the
// history files back.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/data_io.h"
#include "support/store_fixture.h"

constexpr int kIndexRows = 16;
constexpr uint16_t kCommodityRow = kIndexRows;  // first row of the fourth category

// Index rows IF2701 … IF2716 and one commodity row cu2701; only the rows in
// `traded` have prices in the snapshot (previous close = 36000 + row − 30).
inline std::string HistoryMarketScript(const std::vector<uint16_t>& traded) {
  const int rows = kIndexRows + 1;
  std::string script = "market 1 1 " + std::to_string(rows) + " 12 8 " +
                       std::to_string(LocalDateNow()) + " 90000 77\n";
  for (int c = 0; c < 12; ++c) script += "category C" + std::to_string(c) + " 1 100\n";
  std::vector<DecodedQuote> snapshot;
  for (int r = 0; r < rows; ++r) {
    char code[16];
    if (r < kIndexRows) {
      std::snprintf(code, sizeof code, "IF27%02d", r + 1);
      script += "name 1 " + std::string(code) + " N" + std::to_string(r) + "\n";
    } else {
      script += "name 4 cu2701 CU\n";
    }
    DecodedQuote q = MakeQuote(static_cast<uint16_t>(r), 36000 + r, 0);
    bool hasTraded = false;
    for (uint16_t t : traded) hasTraded = hasTraded || t == r;
    if (!hasTraded) {
      q.lastPrice = q.highPrice = q.openPrice = q.lowPrice = q.closePrice = 0;
    }
    snapshot.push_back(q);
  }
  script += "snapshot " + QuotePayloadHex(snapshot) + "\n";
  return script;
}

inline std::vector<MinuteBar> ReadBars(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<MinuteBar> bars(bytes.size() / sizeof(MinuteBar));
  std::memcpy(bars.data(), bytes.data(), bars.size() * sizeof(MinuteBar));
  return bars;
}

inline std::string BarBytes(const std::vector<MinuteBar>& bars) {
  return std::string(reinterpret_cast<const char*>(bars.data()), bars.size() * sizeof(MinuteBar));
}

// `count` bars of an earlier day, told apart by their open price (day × 1000 + i).
inline std::vector<MinuteBar> PriorDay(int day, int count) {
  std::vector<MinuteBar> bars(count);
  for (int i = 0; i < count; ++i) {
    bars[i] = MinuteBar{};
    bars[i].time = PackBarTime(20200100 + day, 10, i % 60);
    bars[i].open = day * 1000 + i;
  }
  return bars;
}

inline int32_t LabelOf(const MinuteBar& bar) {
  return BarHour(bar.time) * 100 + BarMinute(bar.time);
}

class HistoryFixture : public StoreFixture {
 protected:
  void OpenMarket(const std::string& marketConfig, const std::vector<uint16_t>& traded) {
    Settings(marketConfig);
    StartDriver(HistoryMarketScript(traded));
    ASSERT_EQ(Store().InitDay(), 1);
  }
  void Clock(int32_t time) {
    Store().UpdateMarketClock(Store().MarketTable().GetMarketDate(), time);
  }
  // One quote of `row` at market time `time` straight into the trend table.
  void Trade(uint16_t row, int32_t time, int32_t price, double volume, float amount) {
    Clock(time);
    DecodedQuote q = MakeQuote(row, price, volume);
    q.amount = amount;
    ASSERT_EQ(UpdateTrend(q), 1) << time;
  }
  std::string FiveMinutePath(const char* code) { return ConfigIO().GetNMinutePath(code); }
  std::string OneMinutePath(const char* code) { return ConfigIO().GetOneMinutePath(code); }
};
