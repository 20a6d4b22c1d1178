// The status page in a real browser: headless Chromium loads it from the real
// process on the simulated market; the quote table fills with every
// instrument (names in UTF-8) and, refresh by refresh, shows the quotes move.
// A screenshot of the page is saved in the test's directory, or where
// ZARNI_STATUS_SCREENSHOT names.
#include <signal.h>

#include <cstdlib>

#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

TEST_F(MonitorProcessTest, TheStatusPageFillsItsQuoteTableAndKeepsItCurrent) {
  if (!std::filesystem::exists("/usr/bin/chromium")) {
    GTEST_SKIP() << "chromium is not installed";
  }
  unit_.InstallServiceManager();
  unit_.InstallNetworkFiles(47062);
  std::filesystem::copy_file(kBin + "/libzarnisim.so", unit_.AppDir() + "/libzarnisim.so");
  WriteFile(unit_.AppDir() + "/zarnisim.ini",
            "[Sim]\nSeed = 7\nStartTime = 093000\nSpeed = 10\nStartDelaySeconds = 1\n");
  unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                      "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                      "[KovoConfig]\nKovoPath = " +
                      unit_.DataRoot() + "\n" + HttpSettings());
  StartTrading();
  ASSERT_TRUE(unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听")) << unit_.Stderr();

  const char* wanted = std::getenv("ZARNI_STATUS_SCREENSHOT");
  const std::string shot = wanted != nullptr ? wanted : unit_.Root() + "/status.png";
  std::string output;
  const int status =
      UnitProcess::RunCommand(std::string(kPython) + " " + ZARNI_SOURCE_DIR +
                                  "/tests/whole_process/monitor/status_page_probe.py " + Url("/") +
                                  " " + shot + " " + unit_.Root() + "/chromium-profile",
                              &output);
  ASSERT_EQ(status, 0) << output;
  auto page = FlattenJson(unit_.Root(), output);
  // The index market: 16 instruments, in row order, names converted from GBK.
  EXPECT_EQ(page["first.state"], "quote");
  EXPECT_EQ(page["first.rows.0.0"], "300001");
  EXPECT_EQ(page["first.rows.0.1"], "沪深2701");
  EXPECT_EQ(page["first.rows.4.1"], "上证2701");
  EXPECT_EQ(page.count("first.rows.15.0"), 1u);
  EXPECT_EQ(page.count("first.rows.16.0"), 0u);
  // Later refreshes show other quotes, each with the time it was seen.
  const int firstRefreshes = std::stoi(page["first.refreshes"]);
  EXPECT_GE(std::stoi(page["last.refreshes"]), firstRefreshes + 2) << output;
  int moved = 0;
  for (int row = 0; row < 16; ++row) {
    const std::string at = ".rows." + std::to_string(row) + ".";
    if (page["first" + at + "4"] != page["last" + at + "4"]) {
      ++moved;
      EXPECT_EQ(page["last" + at + "5"].size(), 8u) << page["last" + at + "5"];  // hh:mm:ss
    }
  }
  EXPECT_GT(moved, 0) << output;
  const std::string png = ReadFile(shot);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");

  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
