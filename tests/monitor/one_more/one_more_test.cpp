// A counter added to the metric table in one line (one_more_row.inc, put in
// by this folder's build) reaches every form through the real HTTP endpoint:
// the JSON of /status, the family of /metrics and a card of the status page,
// which headless Chromium renders when it is installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "SrvUnit/monitor/monitor_io.h"
#include "SrvUnit/monitor/unit_status.h"
#include "SrvUnit/store/store_counters.h"
#include "support/flat_json.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace {

std::string Get(const TempDir& dir, const std::string& url) {
  std::string body;
  EXPECT_EQ(RunPython(dir.Path(),
                      "import sys, urllib.request\n"
                      "sys.stdout.write(urllib.request.urlopen(sys.stdin.read().strip(), "
                      "timeout=10).read().decode())\n",
                      url, &body),
            0)
      << url << ": " << body;
  return body;
}

TEST(OneMoreCounterTest, OneRowReachesTheJsonTheMetricsAndThePage) {
  StoreCounters& store = TheStoreCounters();
  store.quotesApplied.store(5);
  store.quotesUnchanged.store(2);
  TempDir dir;
  MMonitorIO monitor;
  const uint16_t port = FreeTcpPort();
  ASSERT_EQ(monitor.StartAt("127.0.0.1", port), 1);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(FlattenJson(dir.Path(), Get(dir, base + "/status"))["totals.quotes_seen"], "7");
  const std::string metrics = Get(dir, base + "/metrics");
  EXPECT_NE(metrics.find("# HELP zarnidcd_quotes_seen_total Quotes applied, changed or not.\n"
                         "# TYPE zarnidcd_quotes_seen_total counter\n"
                         "zarnidcd_quotes_seen_total 7\n"),
            std::string::npos)
      << metrics;
  // The rest stays as it was.
  EXPECT_NE(metrics.find("\nzarnidcd_quotes_applied_total 5\n"), std::string::npos);
  EXPECT_NE(FormatStatusJson(CollectUnitStatus()).find(",\"totals\":{\"quotes_seen\":7}}\n"),
            std::string::npos);
  const std::string page = Get(dir, base + "/");
  EXPECT_NE(page.find("{\"title\":\"quotes seen\",\"paths\":[\"totals.quotes_seen\"]"),
            std::string::npos);

  if (std::filesystem::exists("/usr/bin/chromium")) {
    // The page as a browser shows it once its script has read /status.
    std::string dom;
    ASSERT_EQ(UnitProcess::RunCommand(
                  "/usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run "
                  "--user-data-dir=" +
                      dir.Path() + "/profile --virtual-time-budget=10000 --dump-dom " + base +
                      "/ 2>/dev/null",
                  &dom),
              0);
    EXPECT_NE(dom.find("<div class=\"label\">quotes seen</div><div class=\"value\">7</div>"),
              std::string::npos)
        << dom;
  }
  monitor.Stop();
}

}  // namespace
