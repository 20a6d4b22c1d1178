// The market-information table: mavinfo.kdt's layout, the date check, full and
// partial initialisation, the clock rewrite rule and the category positions.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/faultfs/fault_fs.h"
#include "support/frozen_clock.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// A market with the given category count; rows in categories `rowCategories`.
std::string Market(int categories, const std::vector<int>& rowCategories, int32_t date = 0,
                   int32_t time = 91500) {
  // A date of 0 stands for the current local date, so by default the script passes the store's
  // date check. Times are written as HHMMSS without a leading zero, so 91500 is 09:15:00.
  if (date == 0) date = LocalDateNow();
  std::string script = "market 1 1 " + std::to_string(rowCategories.size()) + " " +
                       std::to_string(categories) + " -8 " + std::to_string(date) + " " +
                       std::to_string(time) + " 99\n";
  // Category c gets 10 + c as its last number, which the store reports as the price magnification.
  // The values differ between categories, so an entry filled from the wrong category shows up:
  // category 1 must read 11.
  for (int c = 0; c < categories; ++c) {
    script += "category CAT" + std::to_string(c) + " " + std::to_string(c) + " " +
              std::to_string(10 + c) + "\n";
  }
  std::vector<DecodedQuote> snapshot;
  for (std::size_t r = 0; r < rowCategories.size(); ++r) {
    script += "name " + std::to_string(rowCategories[r]) + " R" + std::to_string(1000 + r) + " N" +
              std::to_string(r) + "\n";
    // Each row starts at last price 5000 with volume 0. A test can tell a rebuilt row from a kept
    // one by whether the price has gone back to 5000.
    snapshot.push_back(MakeQuote(static_cast<uint16_t>(r), 5000, 0));
  }
  return script + "snapshot " + QuotePayloadHex(snapshot) + "\n";
}

// Reads the header from disk, not from the table, so the tests see what was really written. A
// missing or short file gives a header of zeros instead of a failure, so a field that reads 0 may
// also mean that there was no whole header to read.
MarketFileHeader ReadHeader(const std::string& path) {
  MarketFileHeader header{};
  const std::string bytes = ReadFile(path);
  if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

// The whole suite runs on a clock stopped a second before midnight: the
// driver's market date and the store's date check read the same day.
class MarketTableTest : public StoreFixture {
 protected:
  FrozenClock clock_{235959};
};

TEST_F(MarketTableTest, IndexMarketLayout) {
  Settings();
  StartDriver(Market(3, {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0, 93015));
  ASSERT_EQ(Store().InitDay(), 1);
  ASSERT_EQ(fs::file_size(Realtime("mavinfo.kdt")), 1040u);
  const MarketFileHeader h = ReadHeader(Realtime("mavinfo.kdt"));
  // The unary plus hands the macro a copy of the field's value. EXPECT_EQ takes its arguments by
  // reference, and a reference should not be bound to a field of a record laid out byte by byte.
  EXPECT_EQ(+h.marketDate, LocalDateNow());
  // The driver's 93015 becomes minutes since midnight with the seconds dropped: 9 * 60 + 30 = 570.
  EXPECT_EQ(+h.marketMinute, 9 * 60 + 30);
  EXPECT_EQ(+h.categoryCount, 3);
  EXPECT_EQ(+h.instrumentCount, 16);
  EXPECT_EQ(+h.constant10, 1000);
  EXPECT_EQ(+h.constant12, 271);
  EXPECT_EQ(+h.constant14, 1);
  EXPECT_EQ(MarketFileCheckCode(h), 99);
  const CategoryEntry& e1 = h.categories[1];
  EXPECT_EQ(std::string(e1.name, 4), "CAT1");
  EXPECT_EQ(+e1.instrumentCount, 4);
  // First rows are running totals of the counts before them. Category 0 has no rows, so category 1
  // starts at row 0, and its 4 rows put the start of category 2 at row 4.
  EXPECT_EQ(+e1.firstRow, 0);
  EXPECT_EQ(+h.categories[2].instrumentCount, 12);
  EXPECT_EQ(+h.categories[2].firstRow, 4);
  EXPECT_EQ(+h.categories[0].instrumentCount, 0);
  EXPECT_EQ(+e1.sessionCount, 2);
  EXPECT_EQ(+e1.sessions[0].start, 555);
  EXPECT_EQ(+e1.sessions[1].end, 915);
  EXPECT_EQ(+e1.slotCount, 271);
  // The slot counts minutes from the start of the first session: 570 - 555 = 15.
  EXPECT_EQ(+e1.currentSlot, 15);
  EXPECT_EQ(+e1.priceMagnification, 11);
  EXPECT_EQ(+e1.constant38, 9);
  EXPECT_EQ(+h.categories[0].bookDepth, 5);
  // Entries past the category count must stay zero, since the file has room for sixteen whatever
  // the market uses.
  for (int k = 3; k < 16; ++k) EXPECT_EQ(+h.categories[k].slotCount, 0) << k;
  // The position is the row's index within its own category: row 5 less first row 4 gives 1. Row
  // 16 is one past the last of the 16 rows and gets 0xFFFF.
  EXPECT_EQ(Store().GetCategoryPosition(5), 1);
  EXPECT_EQ(Store().GetCategoryPosition(16), 0xFFFF);
}

TEST_F(MarketTableTest, TwelveCategoriesFollowTheIndexRows) {
  std::vector<int> rows(16, 2);
  // Rows 0 to 3 are in category 1, rows 4 to 15 in category 2, and the six rows inserted next take
  // numbers 16 to 21.
  for (int i = 0; i < 4; ++i) rows[i] = 1;
  rows.insert(rows.end(), {3, 3, 4, 5, 5, 5});
  Settings();
  StartDriver(Market(12, rows));
  ASSERT_EQ(Store().InitDay(), 1);
  const MarketFileHeader h = ReadHeader(Realtime("mavinfo.kdt"));
  EXPECT_EQ(+h.categories[3].firstRow, 16);
  EXPECT_EQ(+h.categories[3].instrumentCount, 2);
  EXPECT_EQ(+h.categories[4].firstRow, 18);
  EXPECT_EQ(+h.categories[5].firstRow, 19);
  EXPECT_EQ(+h.categories[5].instrumentCount, 3);
  // Category 6 has no rows, yet its first row is still the running total, 16 + 2 + 1 + 3 = 22.
  EXPECT_EQ(+h.categories[6].firstRow, 22);
  EXPECT_EQ(+h.categories[3].slotCount, 241);
  EXPECT_EQ(+h.categories[3].sessions[0].start, 540);
  // Rows 15 and 16 lie on either side of the border between categories 2 and 3, so the slot count
  // must be looked up through the row's category: 271 minutes against 241.
  EXPECT_EQ(Store().MarketTable().SlotCount(15), 271);
  EXPECT_EQ(Store().MarketTable().SlotCount(16), 241);
  EXPECT_EQ(Store().GetCategoryPosition(20), 1);
}

TEST_F(MarketTableTest, DateCheckAndItsSetting) {
  Settings();
  StartDriver(Market(3, {1, 1}, 20100415));
  EXPECT_EQ(Store().InitDay(), -1);
  EXPECT_TRUE(
      ServiceCapture::Contains("<DataIO>获取驱动数据日期不是当日，无法进行初始化操作[20100415]"));
  DriverIO().Stop();

  // The same script with its old date is accepted once the setting is on. The driver is stopped
  // first and initialised again after the settings are rewritten, and the stored date must be the
  // local one, not 20100415.
  Settings("NoCheckLocalDate = true\n");
  ASSERT_EQ(DriverIO().Init(), 1);
  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DateIO>初始化过程强制将行情日期(20100415)设置为本地日期"));
  EXPECT_EQ(+ReadHeader(Realtime("mavinfo.kdt")).marketDate, LocalDateNow());
}

TEST_F(MarketTableTest, PartialAndFullInitialisation) {
  Settings();
  StartDriver(Market(3, {1, 1, 1}));
  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>需要完全初始化，开始删除文件..."));
  // Moves row 1 away from its snapshot price, so that the next two starts give different answers:
  // 5100 if the files were kept, 5000 if they were rebuilt.
  ASSERT_EQ(Store().UpdateQuote(MakeQuote(1, 5100, 3)), 1);

  ServiceCapture::Clear();
  ASSERT_EQ(Store().InitDay(), 1);  // a restart on the same day
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>不需要完全初始化，直接读取文件中的数据..."));
  QuoteRecord record{};
  ASSERT_TRUE(Store().BaseData().CopyRow(1, &record, nullptr));
  EXPECT_EQ(+record.lastPrice, 5100);

  // One missing real-time file is enough to force the full path, which drops the quote file too
  // and with it the price of 5100.
  fs::remove(Realtime("mavtl.kdt"));
  ServiceCapture::Clear();
  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>需要完全初始化，开始删除文件..."));
  ASSERT_TRUE(Store().BaseData().CopyRow(1, &record, nullptr));
  EXPECT_EQ(+record.lastPrice, 5000);  // rebuilt from the driver's snapshot
}

TEST_F(MarketTableTest, ClockRewritesTheFileOncePerMarketMinute) {
  Settings();
  StartDriver(Market(3, {1, 1}));
  ASSERT_EQ(Store().InitDay(), 1);
  const int32_t today = LocalDateNow();
  Store().UpdateMarketClock(today, 93010);
  EXPECT_EQ(+ReadHeader(Realtime("mavinfo.kdt")).marketMinute, 570);
  WriteFile(Realtime("mavinfo.kdt"), std::string(1040, '\0'));  // a marker
  Store().UpdateMarketClock(today, 93050);                      // same minute
  // The file still holds the zeros written by the test, which proves that a second tick within
  // minute 570 did not touch it.
  EXPECT_EQ(+ReadHeader(Realtime("mavinfo.kdt")).marketMinute, 0);
  Store().UpdateMarketClock(today, 93040);     // going back: ignored
  Store().UpdateMarketClock(20100415, 94000);  // another date: ignored
  MarketInfo info{};
  Store().MarketTable().CopyMarketInfo(&info);
  // The time in memory did move on to 93050 although the file was not rewritten. The earlier time
  // and the other date left no trace.
  EXPECT_EQ(+info.marketTime, 93050);
  Store().UpdateMarketClock(today, 93100);
  EXPECT_EQ(+ReadHeader(Realtime("mavinfo.kdt")).marketMinute, 571);
}

TEST_F(MarketTableTest, AFullDiskIsLoggedOncePerOutageOfTheFile) {
  Settings();
  StartDriver(Market(3, {1, 1}));
  ASSERT_EQ(Store().InitDay(), 1);
  const int32_t today = LocalDateNow();
  // Counts the captured lines that contain the text, not its occurrences, over everything logged
  // since the last Clear.
  const auto count = [](const std::string& text) {
    int n = 0;
    for (const std::string& line : ServiceCapture::Lines()) n += line.find(text) != line.npos;
    return n;
  };
  ServiceCapture::Clear();
  FaultFsSet(kFaultEnospc, Realtime("mavinfo.kdt").c_str(), 0);
  // Every new market minute rewrites the file, and every rewrite fails.
  for (int32_t minute = 0; minute < 6; ++minute)
    Store().UpdateMarketClock(today, 93000 + minute * 100);
  EXPECT_EQ(count("<DataIO>写入mavinfo文件"), 1);
  EXPECT_EQ(count("发生错误"), 1);
  FaultFsClear();
  Store().UpdateMarketClock(today, 93600);
  EXPECT_EQ(+ReadHeader(Realtime("mavinfo.kdt")).marketMinute, 576);
  // The end of the outage, once; the next write says nothing.
  EXPECT_EQ(count("<DataIO>写入mavinfo文件" + Realtime("mavinfo.kdt") + "重试"), 1);
  Store().UpdateMarketClock(today, 93700);
  // The prefix matches both the failure line and the recovery line, so one outage adds two. A
  // third match would mean that an ordinary successful write was logged.
  EXPECT_EQ(count("<DataIO>写入mavinfo文件"), 2);
  // A second outage is logged again.
  FaultFsSet(kFaultEnospc, Realtime("mavinfo.kdt").c_str(), 0);
  Store().UpdateMarketClock(today, 93800);
  Store().UpdateMarketClock(today, 93900);
  FaultFsClear();
  // Two failed writes in the second outage add one error line to the one from the first, so a
  // successful write must rearm the logging.
  EXPECT_EQ(count("发生错误"), 2);
}

TEST_F(MarketTableTest, ASingleCategoryNeverWritesTheFile) {
  Settings();
  StartDriver(Market(1, {0, 0}));
  ASSERT_EQ(Store().InitDay(), 1);
  // Either no file or an empty one is accepted. Existence is tested first because file_size throws
  // for a missing path.
  EXPECT_EQ(fs::exists(Realtime("mavinfo.kdt")) ? fs::file_size(Realtime("mavinfo.kdt")) : 0u, 0u);
}

TEST_F(MarketTableTest, MoreThanSixteenCategoriesAreCutToSixteen) {
  Settings();
  // Two of the three rows belong to categories 17 and 19, which are cut off, so the table has to
  // cope with rows whose category has no entry.
  StartDriver(Market(20, {1, 17, 19}));
  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_EQ(Store().MarketTable().GetCategoryCount(), 16);
  CategoryInfo category{};
  // Index 15 is the last one kept. Both the first index cut off and the last one the driver sent
  // are refused.
  EXPECT_EQ(Store().GetMarketInfo(nullptr, &category, 15), 1);
  EXPECT_EQ(Store().GetMarketInfo(nullptr, &category, 16), -1);
  EXPECT_EQ(Store().GetMarketInfo(nullptr, &category, 19), -1);
  EXPECT_EQ(+ReadHeader(Realtime("mavinfo.kdt")).categoryCount, 16);
  // No value is expected here; the calls only have to return for rows 1 and 2, whose categories
  // were cut.
  for (uint16_t row = 0; row < 3; ++row) Store().GetCategoryPosition(row);
}

}  // namespace
