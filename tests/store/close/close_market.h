// The close-of-day tests' market: three stock-index rows IF2701 … IF2703
// (names IF0 … IF2); row 1 has no prices in the snapshot (it never traded).
// The fixture opens the trading day through the real store and reads the
// day-line, CDP and name-table files back.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/data_io.h"
#include "support/frozen_clock.h"
#include "support/store_fixture.h"

constexpr int kCloseRows = 3;

inline std::string CloseMarketScript() {
  std::string script = "market 1 1 " + std::to_string(kCloseRows) + " 3 8 " +
                       std::to_string(LocalDateNow()) + " 91500 77\n";
  script += "category IDX 0 100\ncategory IF 1 10\ncategory IH 1 10\n";
  std::vector<DecodedQuote> snapshot;
  for (int r = 0; r < kCloseRows; ++r) {
    script += "name 1 IF270" + std::to_string(r + 1) + " IF" + std::to_string(r) + "\n";
    DecodedQuote q = MakeQuote(static_cast<uint16_t>(r), 36000 + 10 * r, 0);
    if (r == 1) q.lastPrice = q.highPrice = q.openPrice = q.lowPrice = q.closePrice = 0;
    snapshot.push_back(q);
  }
  script += "snapshot " + QuotePayloadHex(snapshot) + "\n";
  return script;
}

inline DayBar MakeBar(int32_t date, int32_t close, uint32_t volume = 0) {
  DayBar bar{};
  bar.date = date;
  bar.openPrice = close - 1;
  bar.highPrice = close + 2;
  bar.lowPrice = close - 3;
  bar.closePrice = close;
  bar.volume = volume;
  return bar;
}

inline std::string BarBytes(const std::vector<DayBar>& bars) {
  return std::string(reinterpret_cast<const char*>(bars.data()), bars.size() * sizeof(DayBar));
}

// Whole bars of a day-line file (a torn tail is left out).
inline std::vector<DayBar> ReadBars(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<DayBar> bars(bytes.size() / sizeof(DayBar));
  std::memcpy(static_cast<void*>(bars.data()), bytes.data(), bars.size() * sizeof(DayBar));
  return bars;
}

struct CdpFile {
  CdpFileHeader header{};
  std::vector<CdpRecord> records;
  std::size_t size = 0;
};

inline CdpFile ReadCdp() {
  const std::string bytes = ReadFile(ConfigIO().GetCdpPath());
  CdpFile cdp;
  cdp.size = bytes.size();
  if (bytes.size() < sizeof cdp.header) return cdp;
  std::memcpy(&cdp.header, bytes.data(), sizeof cdp.header);
  cdp.records.resize((bytes.size() - sizeof cdp.header) / sizeof(CdpRecord));
  std::memcpy(static_cast<void*>(cdp.records.data()), bytes.data() + sizeof cdp.header,
              cdp.records.size() * sizeof(CdpRecord));
  return cdp;
}

// Every close test runs on a clock stopped a second before midnight: the
// dates the tests build and the ones the close job reads are the same day.
class CloseFixture : public StoreFixture {
 protected:
  FrozenClock clock_{235959};

  void OpenDay(const std::string& marketConfig = "") {
    Settings(marketConfig);
    StartDriver(CloseMarketScript());
    ASSERT_EQ(Store().InitDay(), 1);
  }

  MBaseData& Base() { return Store().BaseData(); }

  // A live update through the store's dispatch.
  void Apply(const DecodedQuote& q) { ASSERT_EQ(Store().UpdateQuote(q), 1); }

  // Row 0 at the close: last 1000, high 1010, low 980, open 990.
  DecodedQuote RowZeroClose(double volume = 500) {
    DecodedQuote q = MakeQuote(0, 1000, volume);
    q.highPrice = 1010;
    q.lowPrice = 980;
    q.openPrice = 990;
    q.closePrice = 1000;
    q.settlePrice = 1001;
    q.openInterest = 777;
    q.amount = 12345678.0f;
    return q;
  }

  std::string DayFile(const char* code) { return ConfigIO().GetDayLinePath(code); }
  void WriteBars(const char* code, const std::vector<DayBar>& bars, const std::string& tail = "") {
    WriteFile(DayFile(code), BarBytes(bars) + tail);
  }

  // A backup directory of the test's own (the job makes the day's one itself).
  std::string BackupDir() {
    const std::string dir = Root() + "/backup";
    std::filesystem::create_directories(dir);
    return dir;
  }
};
