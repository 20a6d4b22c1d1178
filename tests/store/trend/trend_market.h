// A small scripted market for the trend-table tests: the rows' categories and
// codes are chosen by the test, the market opens at 09:00:00 of today so that
// every clock of the day moves the market time forward, and the fixture moves
// the market clock through the store.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SrvUnit/store/data_io.h"
#include "support/store_fixture.h"

struct MarketRow {
  int category;
  std::string code;
};

inline std::string TrendMarketScript(const std::vector<MarketRow>& rows, int categories) {
  std::string script = "market 1 1 " + std::to_string(rows.size()) + " " +
                       std::to_string(categories) + " 8 " + std::to_string(LocalDateNow()) +
                       " 90000 77\n";
  for (int c = 0; c < categories; ++c) script += "category C" + std::to_string(c) + " 1 100\n";
  std::vector<DecodedQuote> snapshot;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    script += "name " + std::to_string(rows[r].category) + " " + rows[r].code + " N" +
              std::to_string(r) + "\n";
    snapshot.push_back(MakeQuote(static_cast<uint16_t>(r), 36000 + static_cast<int>(r), 0));
  }
  script += "snapshot " + QuotePayloadHex(snapshot) + "\n";
  return script;
}

// Rows IF2701, IF2702, … in category 1 of a 3-category index market.
inline std::vector<MarketRow> IndexRows(int count) {
  std::vector<MarketRow> rows;
  for (int r = 0; r < count; ++r) {
    char code[16];
    std::snprintf(code, sizeof code, "IF27%02d", r + 1);
    rows.push_back({1, code});
  }
  return rows;
}

class TrendFixture : public StoreFixture {
 protected:
  void OpenMarket(const std::vector<MarketRow>& rows, int categories = 3) {
    Settings();
    StartDriver(TrendMarketScript(rows, categories));
    ASSERT_EQ(Store().InitDay(), 1);
  }
  // Moves the market clock (hhmmss) on the market date.
  void Clock(int32_t time) {
    Store().UpdateMarketClock(Store().MarketTable().GetMarketDate(), time);
  }

  MTrendData& Trend() { return Store().TrendData(); }
  TrendRecord TrendAt(uint16_t row, uint16_t slot) {
    TrendRecord record{};
    EXPECT_TRUE(Trend().CopyTrend(row, slot, &record, nullptr));
    return record;
  }
  TrendExRecord ExtraAt(uint16_t row, uint16_t slot) {
    TrendExRecord record{};
    EXPECT_TRUE(Trend().CopyTrend(row, slot, nullptr, &record));
    return record;
  }
  TLTrendRecord TLAt(uint16_t row, uint16_t slot, uint16_t kind) {
    TLTrendRecord record{};
    EXPECT_TRUE(Trend().CopyTL(row, slot, kind, &record));
    return record;
  }
};

inline bool AllZero(const std::string& bytes) {
  return bytes.find_first_not_of('\0') == std::string::npos;
}
