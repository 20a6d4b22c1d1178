// The quote table's test market: rows of chosen categories, codes and names
// with their snapshot quotes, a fixture that initialises the market table and
// the quote table from the scripted driver, and a log capture that keeps each
// line's level.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "SrvUnit/service/service_binding.h"
#include "support/store_fixture.h"
#include "support/wait_for.h"

struct MarketRow {
  uint8_t category;
  std::string code;
  std::string name;
  DecodedQuote quote;
};

inline std::vector<MarketRow> PlainRows(int count) {
  std::vector<MarketRow> rows;
  for (int r = 0; r < count; ++r) {
    rows.push_back({1, "IF27" + std::to_string(10 + r), "IF" + std::to_string(r),
                    MakeQuote(static_cast<uint16_t>(r), 36000 + 10 * r, 100)});
  }
  return rows;
}

inline std::string BaseMarketScript(const std::vector<MarketRow>& rows) {
  std::string script = "market 1 1 " + std::to_string(rows.size()) + " 3 8 " +
                       std::to_string(LocalDateNow()) + " 91500 77\n";
  script += "category IDX 0 100\ncategory IF 1 10\ncategory IH 1 10\n";
  std::vector<DecodedQuote> frame;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    script +=
        "name " + std::to_string(rows[r].category) + " " + rows[r].code + " " + rows[r].name + "\n";
    DecodedQuote q = rows[r].quote;
    q.row = static_cast<uint16_t>(r);
    frame.push_back(q);
    if (frame.size() == 10 || r + 1 == rows.size()) {
      script += "snapshot " + QuotePayloadHex(frame) + "\n";
      frame.clear();
    }
  }
  return script;
}

// Log lines as "view|…", "info|…", "error|…".
class LevelLog {
 public:
  static void Install() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.clear();
    }
    ServiceEntryPoints entries = g_Service;
    entries.writeView = &View;
    entries.writeInfo = &Info;
    entries.writeWarning = &Warning;
    entries.writeError = &Error;
    ServiceBinding::Install(entries);
  }
  static void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }
  static bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Polls for a line holding the text (a background pass logs it), up to 10 s.
  static bool WaitFor(const std::string& text) {
    return ::WaitFor([&] { return Contains(text); });
  }
  static int Count(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  static int32_t Record(const char* level, const char* text) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::string(level) + "|" + text);
    return 1;
  }
  static int32_t View(uint16_t, int32_t, const char* text) { return Record("view", text); }
  static int32_t Info(uint16_t, int32_t, const char* text) { return Record("info", text); }
  static int32_t Warning(uint16_t, int32_t, const char* text) { return Record("warning", text); }
  static int32_t Error(uint16_t, int32_t, const char* text) { return Record("error", text); }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
};

class BaseDataTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    LevelLog::Install();
  }

  MBaseData& Base() { return Store().BaseData(); }

  // Settings, the driver with the rows' market, the market table and the quote table.
  void StartMarket(const std::vector<MarketRow>& rows, const std::string& settings = "") {
    Settings(settings);
    StartDriver(BaseMarketScript(rows));
    ASSERT_EQ(Store().InitMarketTable(), 1);
    ASSERT_EQ(Base().Init(ReadStoreSettings(), Rows()), 1);
  }

  // Restarts the driver with another script; the market table stays as it is.
  void RestartDriver(const std::vector<MarketRow>& rows) {
    DriverIO().Stop();
    StartDriver(BaseMarketScript(rows));
  }

  QuoteRecord Record(uint16_t row) {
    QuoteRecord record{};
    EXPECT_TRUE(Base().CopyRow(row, &record, nullptr));
    return record;
  }
  QuoteExRecord Ex(uint16_t row) {
    QuoteExRecord ex{};
    EXPECT_TRUE(Base().CopyRow(row, nullptr, &ex));
    return ex;
  }

  std::string Mavnow() { return ReadFile(Realtime("mavnow.kdt")); }
  std::string Mavnowex() { return ReadFile(Realtime("mavnowex.kdt")); }

  template <typename T>
  static std::string Bytes(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }
};

// A 40-byte day-line bar with its date, close and open-interest word.
inline std::string DayBarBytes(int32_t date, int32_t close, uint32_t openInterest) {
  std::string bar(40, '\0');
  std::memcpy(bar.data(), &date, 4);
  std::memcpy(bar.data() + 16, &close, 4);
  std::memcpy(bar.data() + 32, &openInterest, 4);
  return bar;
}
