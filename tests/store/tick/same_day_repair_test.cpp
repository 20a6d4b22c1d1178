// A start on the same day after a stop at any moment, or with damaged files:
// the marker of a finished initialisation, quote rows the day cannot go on
// from, a header damaged after its date, damaged tick chains and pages no
// chain reaches. Each case ends with files a reader can trust and a day that
// trades on, with every intact tick kept.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "support/faultfs/fault_fs.h"
#include "support/frozen_clock.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 8;
constexpr uint32_t kPage = sizeof(TickPage);

struct PageHead {
  uint16_t count = 0;
  uint32_t next = 0;
};

class SameDayRepairTest : public StoreFixture {
 protected:
  void TearDown() override {
    FaultFsClear();
    StoreFixture::TearDown();
  }

  // A new day: no real-time files.
  void StartMarket() {
    Store().Close();
    DriverIO().Stop();
    if (fs::exists(Realtime(""))) {
      for (const auto& entry : fs::directory_iterator(Realtime(""))) fs::remove_all(entry.path());
    }
    Settings();
    StartDriver(IndexMarketScript(kRows));
    ASSERT_EQ(Store().InitDay(), 1);
  }

  std::string TickFile() const { return Realtime("mavtran.kdt"); }

  void Trade(uint16_t row, int32_t price, double volume) {
    ASSERT_EQ(Store().UpdateQuote(MakeQuote(row, price, volume)), 1);
  }

  // A stop: the tables let go of their files without anything more written.
  void Stop() {
    Store().TickData().CloseFile();
    Store().BaseData().CloseFile();
    Store().TrendData().CloseFiles();
    Store().MarketTable().CloseFile();
  }

  PageHead Head(uint32_t offset) {
    PageHead head;
    std::ifstream in(TickFile(), std::ios::binary);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(&head.count), 2);
    in.read(reinterpret_cast<char*>(&head.next), 4);
    return head;
  }

  void Patch(const std::string& path, uint32_t offset, const void* data, std::size_t length) {
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(offset);
    io.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
  }

  // The volumes of a row's ticks along its chain in the file.
  std::vector<uint32_t> ChainVolumes(uint16_t row) {
    std::vector<uint32_t> volumes;
    const std::string bytes = ReadFile(TickFile());
    uint32_t at = row * kPage;
    for (int guard = 0; guard < 100 && at + kPage <= bytes.size(); ++guard) {
      TickPage page;
      std::memcpy(&page, bytes.data() + at, sizeof page);
      for (int i = 0; i < page.count && i < kTicksPerPage; ++i) {
        volumes.push_back(page.records[i].volume);
      }
      if (page.next == kNoNextPage) break;
      at = page.next;
    }
    return volumes;
  }

  // Pages past the first rows that no chain reaches and that are not free
  // (a new page's bytes): what a check of the file reports.
  std::vector<uint32_t> Unreached() {
    const std::string bytes = ReadFile(TickFile());
    const std::size_t pages = bytes.size() / kPage;
    std::vector<bool> reached(pages, false);
    for (uint32_t r = 0; r < kRows && r < pages; ++r) {
      uint32_t at = r * kPage;
      for (int guard = 0; guard < 100 && at / kPage < pages && !reached[at / kPage]; ++guard) {
        reached[at / kPage] = true;
        TickPage page;
        std::memcpy(&page, bytes.data() + at, sizeof page);
        if (page.next == kNoNextPage || page.next % kPage != 0) break;
        at = page.next;
      }
    }
    TickPage free{};
    free.next = kNoNextPage;
    std::vector<uint32_t> unreached;
    for (std::size_t p = kRows; p < pages; ++p) {
      if (!reached[p] && std::memcmp(bytes.data() + p * kPage, &free, kPage) != 0) {
        unreached.push_back(static_cast<uint32_t>(p * kPage));
      }
    }
    return unreached;
  }

  FrozenClock clock_{100000};
};

// The marker goes last: a start whose tick file could be laid out only in
// part (here the disk fills up in the middle of it) leaves no mavinfo.kdt, so
// the next start begins afresh instead of taking rows without a first page.
TEST_F(SameDayRepairTest, TheMarkerIsWrittenAfterTheTickFile) {
  Settings();
  StartDriver(IndexMarketScript(kRows));
  const uint64_t before = static_cast<uint64_t>(kRows) * (128 + 24 + 271 * (28 + 12 + 72));
  FaultFsSet(kFaultQuota, Realtime("").c_str(), before + 1040 + 3 * kPage);
  ASSERT_EQ(Store().InitDay(), 1);
  ASSERT_LT(fs::file_size(TickFile()), static_cast<uint64_t>(kRows) * kPage);
  EXPECT_TRUE(!fs::exists(Realtime("mavinfo.kdt")) || fs::file_size(Realtime("mavinfo.kdt")) == 0);
}

// A tick file without every row's first page at a start (empty, cut in half):
// the day starts afresh, with one line, and no row's page links anywhere.
TEST_F(SameDayRepairTest, AShortTickFileTakesTheFullPath) {
  for (const uint64_t pages : {uint64_t{0}, uint64_t{kRows / 2}}) {
    SCOPED_TRACE(pages);
    StartMarket();
    Trade(1, 36010, 1);
    Stop();
    fs::resize_file(TickFile(), pages * kPage);
    ServiceCapture::Clear();
    ASSERT_EQ(Store().InitDay(), 1);
    EXPECT_TRUE(ServiceCapture::Contains("mavtran.kdt长度错误[" + std::to_string(pages * kPage) +
                                         "字节，应为" + std::to_string(kRows * kPage) +
                                         "字节]，需要完全初始化"));
    EXPECT_TRUE(ServiceCapture::Contains("<DataIO>需要完全初始化，开始删除文件..."));
    Trade(kRows - 1, 36100, 1);
    ASSERT_EQ(fs::file_size(TickFile()), static_cast<uint64_t>(kRows) * kPage);
    for (uint32_t r = 0; r < kRows; ++r) EXPECT_EQ(Head(r * kPage).next, kNoNextPage) << r;
    Store().Close();
  }
}

// A quote file of the right size whose rows cannot be the day's: each damaged
// row is logged and built from the driver's snapshot, the day trades on, and
// no tick is made from the damage.
TEST_F(SameDayRepairTest, DamagedQuoteRowsAreTakenFromTheSnapshot) {
  enum Damage { kAllFF, kRandom, kOneVolume };
  for (const Damage damage : {kAllFF, kRandom, kOneVolume}) {
    SCOPED_TRACE(damage);
    StartMarket();
    for (int v = 1; v <= 3; ++v) Trade(0, 36000 + v, v);
    Stop();
    const std::string path = Realtime("mavnow.kdt");
    std::string bytes = ReadFile(path);
    if (damage == kAllFF) {
      bytes.assign(bytes.size(), '\xFF');
    } else if (damage == kRandom) {
      std::mt19937 random(26);
      for (char& c : bytes) c = static_cast<char>(random());
    } else {
      const uint32_t volume = 2147483647;
      std::memcpy(&bytes[offsetof(QuoteRecord, volume)], &volume, sizeof volume);
    }
    WriteFile(path, bytes);
    ServiceCapture::Clear();
    ASSERT_EQ(Store().InitDay(), 1);
    EXPECT_TRUE(ServiceCapture::Contains("<DataIO>不需要完全初始化"));
    EXPECT_TRUE(ServiceCapture::Contains("<DataIO>动态数据[0]IF2701损坏"));
    EXPECT_EQ(Store().UpdateQuote(MakeQuote(0, 36020, 4)), 1);
    EXPECT_EQ(Store().UpdateQuote(MakeQuote(5, 36020, 2)), 1);
    EXPECT_EQ(ChainVolumes(0), (std::vector<uint32_t>{1, 2, 3, 4}));
    QuoteRecord record{};
    ASSERT_TRUE(Store().BaseData().CopyRow(0, &record, nullptr));
    EXPECT_EQ(+record.volume, 4u);
    Store().Close();
  }
}

// A header of today damaged after its counts keeps the day: it is rebuilt
// from the driver and written again, and every tick stays.
TEST_F(SameDayRepairTest, ADamagedHeaderOfTodayKeepsTheTicks) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut);
    StartMarket();
    for (int v = 1; v <= 3; ++v) Trade(2, 36000 + v, v);
    Stop();
    const std::string path = Realtime("mavinfo.kdt");
    if (cut) {
      fs::resize_file(path, 500);
    } else {
      const uint8_t garbage[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      Patch(path, 10, garbage, sizeof garbage);
    }
    ServiceCapture::Clear();
    ASSERT_EQ(Store().InitDay(), 1);
    EXPECT_TRUE(ServiceCapture::Contains("<DataIO>不需要完全初始化"));
    EXPECT_EQ(ChainVolumes(2), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(fs::file_size(path), 1040u);
    MarketFileHeader header{};
    std::memcpy(&header, ReadFile(path).data(), sizeof header);
    EXPECT_EQ(+header.constant10, 1000);
    EXPECT_EQ(+header.constant12, 271);
    EXPECT_EQ(+header.categories[2].instrumentCount, 12);
    Store().Close();
  }
}

// Damaged chains are cut on disk at the first bad link or count, so that the
// file on disk is what the table loaded.
TEST_F(SameDayRepairTest, DamagedChainsAreRepairedOnDisk) {
  StartMarket();
  for (uint16_t r = 0; r < 3; ++r) {
    for (int v = 1; v <= 3; ++v) Trade(r, 36000 + v, v);
  }
  Stop();
  const uint32_t self = 0, cross = 2 * kPage;
  const uint16_t count = 65535;
  Patch(TickFile(), 0 * kPage + 2, &self, 4);   // row 0 links to itself
  Patch(TickFile(), 1 * kPage + 2, &cross, 4);  // row 1 into row 2's chain
  Patch(TickFile(), 2 * kPage, &count, 2);      // row 2 counts 65535
  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>明细数据[0]的页面[0]链接错误[0]，在此截断"));
  EXPECT_EQ(Head(0).next, kNoNextPage);
  EXPECT_EQ(Head(kPage).next, kNoNextPage);
  EXPECT_EQ(Head(2 * kPage).count, 3);
  Trade(2, 36010, 4);
  EXPECT_EQ(ChainVolumes(2), (std::vector<uint32_t>{1, 2, 3, 4}));
}

// An empty page no chain reaches (a stop between a new page's write and its
// link) is reclaimed: linked from the full page it was made for, or cut off
// the end of the file.
TEST_F(SameDayRepairTest, AnOrphanPageIsReclaimed) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full);
    StartMarket();
    const int trades = full ? kTicksPerPage : 5;
    for (int v = 1; v <= trades; ++v) Trade(3, 36000 + v % 50, v);
    Stop();
    TickPage empty{};
    empty.next = kNoNextPage;
    const uint32_t orphan = kRows * kPage;
    Patch(TickFile(), orphan, &empty, sizeof empty);
    ServiceCapture::Clear();
    ASSERT_EQ(Store().InitDay(), 1);
    if (full) {
      EXPECT_EQ(Head(3 * kPage).next, orphan);
      Trade(3, 36001, trades + 1);
      EXPECT_EQ(Head(orphan).count, 1);
      EXPECT_EQ(fs::file_size(TickFile()), static_cast<uint64_t>(kRows + 1) * kPage);
    } else {
      EXPECT_EQ(Head(3 * kPage).next, kNoNextPage);
      EXPECT_EQ(fs::file_size(TickFile()), static_cast<uint64_t>(kRows) * kPage);
    }
    EXPECT_EQ(ChainVolumes(3).size(), static_cast<std::size_t>(full ? trades + 1 : trades));
    Store().Close();
  }
}

// A page that holds records and that no chain reaches (its link lost) is
// linked back when it continues exactly one full chain end, else cleared
// with a line naming it; either way no unreachable page is left.
TEST_F(SameDayRepairTest, AnOrphanPageWithRecordsIsLinkedOrCleared) {
  struct Case {
    const char* name;
    bool secondFullEnd;  // row 3 ends in a full page too: the page fits two rows
    bool linked;
  };
  const uint32_t lost = kRows * kPage;  // row 5's second page
  for (const Case& c : {Case{"one-end", false, true}, Case{"two-ends", true, false}}) {
    SCOPED_TRACE(c.name);
    StartMarket();
    for (int v = 1; v <= kTicksPerPage + 2; ++v) Trade(5, 36000 + v % 50, v);
    for (int v = 1; v <= kTicksPerPage + 1; ++v) Trade(6, 36000 + v % 50, v);
    if (c.secondFullEnd) {
      for (int v = 1; v <= kTicksPerPage; ++v) Trade(3, 36000 + v % 50, v);
    }
    Stop();
    ASSERT_EQ(Head(5 * kPage).next, lost);
    const uint32_t none = kNoNextPage;
    Patch(TickFile(), 5 * kPage + 2, &none, 4);
    ServiceCapture::Clear();
    ASSERT_EQ(Store().InitDay(), 1);
    EXPECT_EQ(Unreached(), std::vector<uint32_t>{});
    EXPECT_EQ(fs::file_size(TickFile()), static_cast<uint64_t>(kRows + 2) * kPage);
    EXPECT_EQ(ChainVolumes(6).size(), static_cast<std::size_t>(kTicksPerPage + 1));
    if (c.linked) {
      EXPECT_TRUE(
          ServiceCapture::Contains("<DataIO>明细数据[5]的页面[140030]接上未链接的页面[224048]"));
      EXPECT_EQ(ChainVolumes(5).size(), static_cast<std::size_t>(kTicksPerPage + 2));
    } else {
      EXPECT_TRUE(ServiceCapture::Contains(
          "<DataIO>明细文件的页面[224048]不属于任何明细数据[2条记录]，清除"));
      EXPECT_EQ(ChainVolumes(5).size(), static_cast<std::size_t>(kTicksPerPage));
    }
    // The day trades on into the row's next page.
    Trade(5, 36001, kTicksPerPage + 3);
    EXPECT_EQ(ChainVolumes(5).back(), static_cast<uint32_t>(kTicksPerPage + 3));
    EXPECT_EQ(Unreached(), std::vector<uint32_t>{});
    Store().Close();
  }

  // A page of records at the end that continues no row is cut off.
  StartMarket();
  for (int v = 1; v <= 5; ++v) Trade(2, 36000 + v, v);
  Stop();
  TickPage stray{};
  stray.next = kNoNextPage;
  stray.count = 1;
  stray.records[0].volume = 7;
  std::ofstream(TickFile(), std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(&stray), sizeof stray);
  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_EQ(fs::file_size(TickFile()), static_cast<uint64_t>(kRows) * kPage);
  EXPECT_EQ(ChainVolumes(2).size(), 5u);
}

}  // namespace
