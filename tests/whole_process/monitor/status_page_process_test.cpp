// The status page in a real browser: headless Chromium loads it from the real
// process on the simulated market and works it (status_page_probe.py). On the
// index market the quote table fills with every instrument (names in UTF-8,
// prices in points) and, refresh by refresh, shows the quotes move; on the
// two-driver market (409 rows) a search narrows the table, a click on a
// header orders it both ways and the charts draw the history's samples. The
// latency panel shows the four hops' last-minute figures and charts the total
// hop's p50 and p99 from the history.
// Screenshots of both are saved in the test's directory, or in the directory
// ZARNI_STATUS_SCREENSHOTS names (status-page.png, status-page-two-drivers.png);
// ZARNI_STATUS_POINTS=N waits for N samples in the charts first (the
// screenshots of the guide: 5 s a sample).
#include <signal.h>

#include <cstdlib>
#include <set>

#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

class StatusPageTest : public MonitorProcessTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/chromium")) {
      GTEST_SKIP() << "chromium is not installed";
    }
  }
  // The simulated market: one copy of the library, or two (the second the
  // commodity market).
  void InstallSim(bool twoDrivers) {
    unit_.InstallServiceManager();
    unit_.InstallNetworkFiles(47062);
    const std::string main = unit_.AppDir() + "/libzarnisim.so";
    const std::string second = unit_.AppDir() + "/libzarnisim-commodity.so";
    std::filesystem::copy_file(kBin + "/libzarnisim.so", main);
    std::string drivers = "[DriverConfig]\nDriverPath = " + main + "\n";
    std::string sim = "[Sim]\nSeed = 7\nStartTime = 093000\nSpeed = 10\nStartDelaySeconds = 1\n";
    if (twoDrivers) {
      std::filesystem::copy_file(kBin + "/libzarnisim.so", second);
      drivers += "DriverMode = 3\n2ndDriverPath = " + second + "\n";
      sim += "[libzarnisim-commodity.so]\nMarket = commodity\n";
    }
    WriteFile(unit_.AppDir() + "/zarnisim.ini", sim);
    unit_.WriteSettings(drivers + "[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n" +
                        "[KovoConfig]\nKovoPath = " + unit_.DataRoot() + "\n" + HttpSettings());
  }
  std::string Shot(const std::string& name) const {
    const char* dir = std::getenv("ZARNI_STATUS_SCREENSHOTS");
    return (dir != nullptr ? std::string(dir) : unit_.Root()) + "/" + name;
  }
  // The probe's readings, flattened; the screenshot checked.
  std::map<std::string, std::string> Probe(const std::string& shot, const std::string& options) {
    std::string output;
    const int status = UnitProcess::RunCommand(
        std::string(kPython) + " " + ZARNI_SOURCE_DIR +
            "/tests/whole_process/monitor/status_page_probe.py " + Url("/") + " " + shot + " " +
            unit_.Root() + "/chromium-profile " + options,
        &output);
    EXPECT_EQ(status, 0) << output;
    const std::string png = ReadFile(shot);
    EXPECT_GT(png.size(), 8u);
    if (png.size() > 8) {
      EXPECT_EQ(png.substr(1, 3), "PNG");
    }
    output_ = output;
    return status == 0 ? FlattenJson(unit_.Root(), output) : std::map<std::string, std::string>();
  }
  // The samples the charts must show before the screenshot: at least `least`.
  static std::string Points(int least) {
    const char* wanted = std::getenv("ZARNI_STATUS_POINTS");
    const int points = wanted != nullptr ? std::atoi(wanted) : 0;
    return std::to_string(points > least ? points : least);
  }
  std::string output_;
};

// Columns of the quote table.
constexpr int kCode = 0, kName = 1, kLast = 2, kVolume = 6, kTime = 8;

std::string Cell(std::map<std::string, std::string>& page, const std::string& reading, int row,
                 int column) {
  return page[reading + ".rows." + std::to_string(row) + "." + std::to_string(column)];
}

// A shown price, "-" before the first trade counting as 0.
double PriceOf(const std::string& text) { return text == "-" ? 0 : std::stod(text); }

// The latency panel (latency is counted by default): shown, one row per hop
// in the hops' order, each with samples and p50 <= p99 <= max in
// microseconds, and the total hop's p50 and p99 charted over two samples or
// more.
void ExpectLatencyPanel(std::map<std::string, std::string>& page, const std::string& output) {
  EXPECT_EQ(page["latency.hidden"], "false") << output;
  const char* hops[] = {"queue", "store", "send", "total"};
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(hops[row]);
    const std::string at = "latency.rows." + std::to_string(row) + ".";
    EXPECT_EQ(page[at + "0"], hops[row]) << output;
    EXPECT_GT(std::stoull("0" + page[at + "1"]), 0u) << output;
    double previous = 0;
    for (int column = 2; column <= 4; ++column) {
      const std::string text = page[at + std::to_string(column)];
      ASSERT_FALSE(text.empty() || text == "-") << column << " " << output;
      const double us = std::stod(text);
      EXPECT_GE(us, previous) << column << " " << output;
      previous = us;
    }
  }
  EXPECT_EQ(page.count("latency.rows.4.0"), 0u) << output;
  EXPECT_GE(std::stoi("0" + page["chart.p50-line"]), 2) << output;
  EXPECT_GE(std::stoi("0" + page["chart.p99-line"]), 2) << output;
}

TEST_F(StatusPageTest, TheIndexMarketFillsTheTableInPointsAndKeepsItCurrent) {
  InstallSim(false);
  StartTrading();
  ASSERT_TRUE(unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听")) << unit_.Stderr();
  auto page = Probe(Shot("status-page.png"), "16 " + Points(2));
  // The index market: 16 instruments, in row order, names converted from GBK.
  EXPECT_EQ(page["first.state"], "quote");
  EXPECT_EQ(Cell(page, "first", 0, kCode), "300001");
  EXPECT_EQ(Cell(page, "first", 0, kName), "沪深2701");
  EXPECT_EQ(Cell(page, "first", 4, kName), "上证2701");
  EXPECT_EQ(page.count("first.rows.15.0"), 1u);
  EXPECT_EQ(page.count("first.rows.16.0"), 0u);
  // Later refreshes show other quotes, each with the time it was seen; prices
  // in points: the magnification 10 gives one decimal.
  const int firstRefreshes = std::stoi(page["first.refreshes"]);
  EXPECT_GE(std::stoi(page["last.refreshes"]), firstRefreshes + 2) << output_;
  int moved = 0;
  for (int row = 0; row < 16; ++row) {
    if (Cell(page, "first", row, kVolume) != Cell(page, "last", row, kVolume)) {
      ++moved;
      EXPECT_EQ(Cell(page, "last", row, kTime).size(), 8u) << Cell(page, "last", row, kTime);
      const std::string last = Cell(page, "last", row, kLast);
      ASSERT_GE(last.size(), 3u) << last;
      EXPECT_EQ(last[last.size() - 2], '.') << last;
    }
  }
  EXPECT_GT(moved, 0) << output_;
  EXPECT_GE(std::stoi(page["chart.quotes-line"]), 2) << output_;
  ExpectLatencyPanel(page, output_);

  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

TEST_F(StatusPageTest, TheTwoDriverMarketIsSearchedSortedAndCharted) {
  InstallSim(true);
  StartTrading();
  ASSERT_TRUE(unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听")) << unit_.Stderr();
  auto page = Probe(Shot("status-page-two-drivers.png"), "400 " + Points(3) + " cu last");
  const int total = std::stoi(page["last.total"]);
  EXPECT_EQ(total, 16 + 393) << output_;
  // The search leaves the rows whose code or name holds "cu": some, not all.
  int found = 0;
  for (; page.count("search.rows." + std::to_string(found) + ".0"); ++found) {
    const std::string code = Cell(page, "search", found, kCode);
    EXPECT_NE(code.find("cu"), std::string::npos) << code;
  }
  EXPECT_GT(found, 0) << output_;
  EXPECT_LT(found, total);
  // One click orders the rows by the last price (in market units across the
  // categories' magnifications), the second reverses them.
  for (const std::string way : {"sorted_up", "sorted_down"}) {
    SCOPED_TRACE(way);
    double previous = way == "sorted_up" ? -1e18 : 1e18;
    int n = 0;
    for (; page.count(way + "." + std::to_string(n)); ++n) {
      const double price = PriceOf(page[way + "." + std::to_string(n)]);
      if (way == "sorted_up") {
        EXPECT_GE(price, previous) << n;
      } else {
        EXPECT_LE(price, previous) << n;
      }
      previous = price;
    }
    EXPECT_EQ(n, total);
  }
  EXPECT_NE(page["sorted_up.0"], page["sorted_down.0"]) << output_;
  // The charts draw the samples: three or more of them by now.
  EXPECT_GE(std::stoi(page["chart.quotes-line"]), 3) << output_;
  EXPECT_GE(std::stoi(page["chart.datagrams-line"]), 3) << output_;
  EXPECT_GE(std::stoi(page["chart.queue-line"]), 3) << output_;
  ExpectLatencyPanel(page, output_);

  // /quotes kept its fields and gained the magnification: 100, 10 and 1 on
  // the commodity exchanges, 10 on the index market.
  auto quotes = FlattenJson(unit_.Root(), Get("/quotes"));
  std::set<std::string> magnifications;
  for (int row = 0; quotes.count("quotes." + std::to_string(row) + ".code"); ++row) {
    const std::string at = "quotes." + std::to_string(row) + ".";
    for (const char* field :
         {"name", "last", "change", "volume", "time", "bid", "ask", "open_interest"}) {
      EXPECT_EQ(quotes.count(at + field), 1u) << at << field;
    }
    magnifications.insert(quotes[at + "magnification"]);
  }
  EXPECT_EQ(magnifications, (std::set<std::string>{"1", "10", "100"}));

  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
