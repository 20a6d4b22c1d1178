// The frame path through the real process: two scripted drivers push exactly
// the frames of their scripts once the day is initialised; the quotes reach
// mavnow.kdt and mavtran.kdt decoded, in order, the secondary driver's rows
// after the main driver's.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>

#include "support/test_market.h"
#include "support/unit_process.h"
#include "zarni/records.h"

namespace {

namespace fs = std::filesystem;
// Runs one unit with two copies of the scripted driver, one with 4 instruments and one with 5, and
// reads back what the unit stored. Both scripts halt at a release file, which the test creates
// after the log reports the end of initialisation, and then push their quotes. RecordOfRow polls
// the latest quote of a row; the tick pages show the order of arrival.
const std::string kBin = ZARNI_BIN_DIR;

QuoteRecord RecordOfRow(const std::string& mavnow, int row) {
  QuoteRecord record{};
  const std::string bytes = ReadFile(mavnow);
  // A file still too short for the row leaves the record zeroed, so a poller sees price 0 and
  // tries again.
  if (bytes.size() >= (row + 1) * sizeof record) {
    std::memcpy(&record, bytes.data() + row * sizeof record, sizeof record);
  }
  return record;
}

TEST(FramesProcessTest, PushedFramesArriveDecodedInOrderWithSecondaryRowsShifted) {
  UnitProcess unit;
  unit.InstallServiceManager();
  unit.InstallNetworkFiles(47003);
  const std::string release = unit.Root() + "/release";
  // Each copy reads the script named after its own path, so one library under two names plays two
  // different markets.
  for (const char* name : {"main.so", "second.so"}) {
    fs::copy_file(kBin + "/libzarnitestdriver.so", unit.AppDir() + "/" + name);
  }
  WriteFile(unit.AppDir() + "/main.so.script",
            IndexMarketScript(4) + "waitfor " + release + "\n" + "push 19 " +
                QuotePayloadHex({MakeQuote(1, 36010, 3), MakeQuote(2, 36020, 4)}) + "\npush 19 " +
                QuotePayloadHex({MakeQuote(1, 36014, 9)}) + "\n");
  WriteFile(unit.AppDir() + "/second.so.script",
            CommodityMarketScript(5) + "waitfor " + release + "\n" + "push 19 " +
                QuotePayloadHex({MakeQuote(3, 70100, 2), MakeQuote(0, 70200, 5)}) + "\n" +
                "push 19 " + QuotePayloadHex({MakeQuote(3, 70102, 6)}) + "\n");
  // The hours 0 to 235959 keep the test in market time whenever it runs.
  unit.WriteSettings("[DriverConfig]\nDriverMode = 3\nDriverPath = " + unit.AppDir() +
                     "/main.so\n2ndDriverPath = " + unit.AppDir() +
                     "/second.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                     "[KovoConfig]\nKovoPath = " +
                     unit.DataRoot() + "\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 30000))
      << unit.Stderr();
  WriteFile(release, "");

  const std::string realtime = unit.DataRoot() + "/sysdata/realtime/zarni/";
  // Nothing orders one driver's pushes against the other's, so the last price of each script is
  // awaited: 70102 and 36014.
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        return RecordOfRow(realtime + "mavnow.kdt", 7).lastPrice == 70102 &&
               RecordOfRow(realtime + "mavnow.kdt", 1).lastPrice == 36014;
      },
      20000))
      << unit.Stderr();
  EXPECT_EQ(fs::file_size(realtime + "mavnow.kdt"), 9 * sizeof(QuoteRecord));
  // The main driver's second frame carries row 1 only, so row 2 must still hold 36020.
  QuoteRecord r2 = RecordOfRow(realtime + "mavnow.kdt", 2);
  EXPECT_EQ(+r2.lastPrice, 36020);
  EXPECT_EQ(DecodeCount(r2.volume), 4);
  QuoteRecord r4 = RecordOfRow(realtime + "mavnow.kdt", 4);  // the secondary's row 0
  EXPECT_EQ(+r4.lastPrice, 70200);
  EXPECT_EQ(std::string(r4.code, 6), "cu2710");

  // The ticks of row 7 in arrival order: the first frame's, then the second's.
  const std::string ticks = ReadFile(realtime + "mavtran.kdt");
  ASSERT_GE(ticks.size(), 9 * sizeof(TickPage));
  TickPage page{};
  // Pages lie in row order: the secondary's row 3 comes after 4 main rows, 4 + 3 = 7. mavnow.kdt
  // holds just the latest price, but this page must have both ticks.
  std::memcpy(&page, ticks.data() + 7 * sizeof(TickPage), sizeof page);
  ASSERT_EQ(+page.count, 2);
  EXPECT_EQ(+page.records[0].price, 70100);
  EXPECT_EQ(+page.records[1].price, 70102);
  EXPECT_EQ(DecodeCount(page.records[1].volume), 6);

  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

}  // namespace
