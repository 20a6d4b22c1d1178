// The tick table's writes against a real mavtran.kdt: the bytes of delta
// writes against those of rewriting the whole page after every append, a page
// rewritten whole after a failed write, a full disk (no waits on the update
// path, one line per file, no link to an unwritten page, everything written
// once space returns, at the close and at a stop), and the quote/tick
// agreement after a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SrvUnit/store/write_rule.h"
#include "foundation/file_flusher.h"
#include "support/faultfs/fault_fs.h"
#include "support/store_fixture.h"

namespace {

constexpr uint32_t kPage = sizeof(TickPage);
constexpr int kRows = 4;

std::string Bytes(const void* data, std::size_t length) {
  return std::string(static_cast<const char*>(data), length);
}

class TickWriteTest : public StoreFixture {
 protected:
  void TearDown() override {
    FaultFsClear();
    StoreFixture::TearDown();
  }

  void StartMarket(const std::string& settings = "") {
    Settings(settings);
    StartDriver(IndexMarketScript(kRows));
    FreshDay();
  }

  // A new day from the driver's snapshot: no real-time files, an empty model.
  void FreshDay() {
    Store().Close();
    for (const auto& entry : std::filesystem::directory_iterator(Realtime(""))) {
      std::filesystem::remove_all(entry.path());
    }
    ASSERT_EQ(Store().InitDay(), 1);
    volume_.assign(kRows, 0);
    expected_.clear();
    current_.clear();
    pageCounts_.clear();
    pageNext_.clear();
    pageRecords_.clear();
  }

  MTickData& Ticks() { return Store().TickData(); }
  std::string TickFile() const { return Realtime("mavtran.kdt"); }
  std::string RealtimeDir() const { return Realtime(""); }

  // One changed quote through the store; the tick it must become is noted.
  void Trade(uint16_t row, int32_t price) {
    volume_[row] += 1;
    const DecodedQuote q = MakeQuote(row, price, volume_[row]);
    ASSERT_EQ(Store().UpdateQuote(q), 1);
    TickRecord record{};
    record.slot = Store().GetMinuteSlot(row);
    record.price = q.lastPrice;
    record.volume = EncodeCount(q.volume);
    const float amount = q.amount;
    std::memcpy(&record.amount, &amount, sizeof amount);
    record.bidPrice = q.bid[0].price;
    record.askPrice = q.ask[0].price;
    record.openInterest = EncodeCount(q.openInterest);
    Note(row, record);
  }

  // The whole-page rule's file: first pages in row order, each full page
  // followed by a new page at the end of the file, linked from it.
  void Note(uint16_t row, const TickRecord& record) {
    expected_.resize(kRows);
    expected_[row].push_back(record);
    if (current_.empty()) {
      for (int r = 0; r < kRows; ++r) {
        current_.push_back(r);
        pageCounts_.push_back(0);
        pageNext_.push_back(kNoNextPage);
        pageRecords_.emplace_back();
      }
    }
    uint32_t page = current_[row];
    if (pageCounts_[page] == kTicksPerPage) {
      const uint32_t added = static_cast<uint32_t>(pageCounts_.size());
      pageNext_[page] = added * kPage;
      pageCounts_.push_back(0);
      pageNext_.push_back(kNoNextPage);
      pageRecords_.emplace_back();
      current_[row] = page = added;
    }
    pageRecords_[page].push_back(record);
    ++pageCounts_[page];
  }

  std::string ModelBytes() const {
    std::string bytes;
    for (std::size_t p = 0; p < pageCounts_.size(); ++p) {
      auto page = std::make_unique<TickPage>();
      std::memset(page.get(), 0, sizeof(TickPage));
      page->count = static_cast<uint16_t>(pageCounts_[p]);
      page->next = pageNext_[p];
      for (std::size_t i = 0; i < pageRecords_[p].size(); ++i)
        page->records[i] = pageRecords_[p][i];
      bytes += Bytes(page.get(), kPage);
    }
    return bytes;
  }

  // The records of a row's chain as a reader of the file sees them.
  std::vector<TickRecord> Chain(uint16_t row) const {
    const std::string file = ReadFile(TickFile());
    std::vector<TickRecord> records;
    uint64_t at = static_cast<uint64_t>(row) * kPage;
    for (int pages = 0; pages < 100 && at + kPage <= file.size(); ++pages) {
      auto page = std::make_unique<TickPage>();
      std::memcpy(page.get(), file.data() + at, kPage);
      for (int i = 0; i < page->count && i < kTicksPerPage; ++i)
        records.push_back(page->records[i]);
      if (page->next == kNoNextPage) break;
      at = page->next;
    }
    return records;
  }

  void ExpectChainsComplete() {
    for (uint16_t r = 0; r < kRows; ++r) {
      const std::vector<TickRecord> chain = Chain(r);
      const std::vector<TickRecord>& expected = expected_.size() > r ? expected_[r] : none_;
      ASSERT_EQ(chain.size(), expected.size()) << "row " << r;
      EXPECT_EQ(Bytes(chain.data(), chain.size() * sizeof(TickRecord)),
                Bytes(expected.data(), expected.size() * sizeof(TickRecord)))
          << "row " << r;
    }
  }

  TickPage FilePageHead(uint32_t offset) const {
    TickPage page{};
    const std::string file = ReadFile(TickFile());
    if (offset < file.size()) {
      std::memcpy(&page, file.data() + offset, std::min<std::size_t>(kPage, file.size() - offset));
    }
    return page;
  }

  static int CountLines(const std::string& text) {
    int n = 0;
    for (const std::string& line : ServiceCapture::Lines()) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  std::vector<double> volume_;
  std::vector<std::vector<TickRecord>> expected_;
  const std::vector<TickRecord> none_;
  std::vector<uint32_t> current_;
  std::vector<uint32_t> pageCounts_;
  std::vector<uint32_t> pageNext_;
  std::vector<std::vector<TickRecord>> pageRecords_;
};

TEST_F(TickWriteTest, ManyAppendsLeaveTheBytesOfWholePageWrites) {
  StartMarket();
  ServiceCapture::Clear();
  for (int i = 0; i < 2300; ++i) {
    Trade(1, 36000 + i % 50);
    if (i % 2 == 0) Trade(0, 37000 + i % 30);
    if (i % 500 == 0) Trade(3, 38000 + i);
  }
  EXPECT_EQ(ReadFile(TickFile()), ModelBytes());
  ExpectChainsComplete();
  // Whole pages were written only for the three new (empty) pages.
  EXPECT_EQ(CountLines("写入长度[28006]"), 3);
  EXPECT_EQ(CountLines("写入长度[28]"), 2300 + 1150 + 5);
}

TEST_F(TickWriteTest, FailedWriteRewritesThePageWhole) {
  StartMarket();
  for (int i = 0; i < 5; ++i) Trade(2, 36000 + i);
  ServiceCapture::Clear();
  // The next record is cut after 10 bytes, then the disk is full.
  FaultFsSet(kFaultQuota, TickFile().c_str(), 10);
  Trade(2, 36100);
  Trade(2, 36101);
  EXPECT_EQ(CountLines("<DataIO>写入明细文件发生错误"), 1);
  EXPECT_EQ(+FilePageHead(2 * kPage).count, 5);  // the torn record is not shown

  FaultFsClear();
  ASSERT_TRUE(ServiceCapture::WaitFor("<DataIO>写写入明细文件" + TickFile() + "重试"));
  EXPECT_TRUE(
      ServiceCapture::Contains("<DataIO>明细数据[2]写入文件开始位置[56012] 写入长度[28006]"));
  EXPECT_EQ(ReadFile(TickFile()), ModelBytes());

  // Afterwards the row's writes are records again.
  ServiceCapture::Clear();
  Trade(2, 36102);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>明细数据[2]写入文件开始位置[" +
                                       std::to_string(2 * kPage + 6 + 7 * 28) + "] 写入长度[28]"));
  EXPECT_EQ(ReadFile(TickFile()), ModelBytes());
}

TEST_F(TickWriteTest, FullDiskHoldsEverythingWithoutWaitingAndWritesItWhenSpaceReturns) {
  StartMarket();
  Trade(0, 35000);
  ServiceCapture::Clear();
  const int64_t waits = WriteRuleWaits();
  FaultFsSet(kFaultEnospc, RealtimeDir().c_str(), 0);
  for (int i = 0; i < 1200; ++i) Trade(1, 36000 + i % 40);  // fills a page and goes on
  for (int i = 0; i < 20; ++i) Trade(0, 35001 + i);

  EXPECT_EQ(WriteRuleWaits(), waits);  // the update path never waited
  EXPECT_TRUE(Ticks().IsHoldingRecords());
  EXPECT_EQ(CountLines("<DataIO>写入明细文件发生错误"), 1);
  // The first number is the bytes written, the error's text follows.
  EXPECT_EQ(
      CountLines("<DataIO>写入mavnow文件长度发生错误[0!=128][<Linux>No space left on device.]"), 1);
  EXPECT_EQ(CountLines("<DataIO>写入mavnowex文件长度发生错误[0!="), 1);  // daily references
  EXPECT_EQ(CountLines("发生错误"), 3);
  const TickPage full = FilePageHead(kPage);
  EXPECT_EQ(+full.count, 0);
  EXPECT_EQ(+full.next, kNoNextPage);
  EXPECT_EQ(std::filesystem::file_size(TickFile()), kRows * kPage);

  FaultFsClear();
  ASSERT_TRUE(ServiceCapture::WaitFor("<DataIO>写写入明细文件" + TickFile() + "重试"));
  ASSERT_TRUE(ServiceCapture::WaitFor("<DataIO>写入mavnow文件" + Realtime("mavnow.kdt") + "重试"));
  ASSERT_TRUE(
      ServiceCapture::WaitFor("<DataIO>写入mavnowex文件" + Realtime("mavnowex.kdt") + "重试"));
  EXPECT_EQ(CountLines("<DataIO>写入明细文件发生错误"), 1);
  ExpectChainsComplete();
  EXPECT_EQ(ReadFile(TickFile()), ModelBytes());
  for (uint16_t r = 0; r < kRows; ++r) {
    QuoteRecord record{};
    ASSERT_EQ(Store().GetQuote(Store().BaseData().GetCode(r).c_str(), &record), 1);
    EXPECT_EQ(ReadFile(Realtime("mavnow.kdt")).substr(r * 128, 128), Bytes(&record, 128));
  }
}

struct LinkCase {
  const char* name;
  int64_t quota;        // bytes the disk takes once the page is full
  uint64_t sizeDuring;  // file size while the disk is full
};

TEST_F(TickWriteTest, FullPageIsLinkedOnlyAfterItsSuccessorIsWritten) {
  const LinkCase cases[] = {
      {"successor written, link refused", kPage, (kRows + 1) * kPage},
      {"successor cut short", 20000, kRows * kPage + 20000},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartMarket();
    for (int i = 0; i < kTicksPerPage; ++i) Trade(1, 36000 + i % 40);
    ServiceCapture::Clear();
    FaultFsSet(kFaultQuota, TickFile().c_str(), c.quota);
    Trade(1, 37000);
    Trade(1, 37001);
    EXPECT_EQ(+FilePageHead(kPage).next, kNoNextPage);
    EXPECT_EQ(std::filesystem::file_size(TickFile()), c.sizeDuring);
    EXPECT_EQ(Chain(1).size(), static_cast<std::size_t>(kTicksPerPage));

    FaultFsClear();
    ASSERT_TRUE(ServiceCapture::WaitFor("<DataIO>写写入明细文件" + TickFile() + "重试"));
    EXPECT_EQ(+FilePageHead(kPage).next, kRows * kPage);
    ExpectChainsComplete();
    EXPECT_EQ(ReadFile(TickFile()), ModelBytes());
  }
}

TEST_F(TickWriteTest, HeldTicksAreWrittenAtTheCloseAndAtAStop) {
  StartMarket();
  Trade(0, 35000);
  FaultFsSet(kFaultEnospc, TickFile().c_str(), 0);
  for (int i = 0; i < 5; ++i) Trade(0, 35001 + i);
  ASSERT_TRUE(Ticks().IsHoldingRecords());
  // Space returns just before the close: the close writes what is held
  // before it copies the file (unless the background pass was quicker).
  FaultFsClear();
  const std::string backup = dir_ / "backup";
  std::filesystem::create_directory(backup);
  Ticks().CloseDay(backup);
  EXPECT_EQ(ReadFile(backup + "/mavtra.kdt"), ModelBytes());

  // A stop likewise.
  FreshDay();
  Trade(3, 35000);
  FaultFsSet(kFaultEnospc, TickFile().c_str(), 0);
  for (int i = 0; i < 5; ++i) Trade(3, 35001 + i);
  FaultFsClear();
  Store().Close();
  EXPECT_EQ(ReadFile(TickFile()), ModelBytes());
}

// The strict setting flushes each tick as it is written, on the update path
// (the quote file, written from memory once a minute here, adds none).
TEST_F(TickWriteTest, StrictSettingFlushesEveryTickAtOnce) {
  StartMarket("SyncIntervalMs = 0\nCacheMavnow = 1");
  const int64_t before = TheFileFlusher().InlineSyncs();
  for (int i = 0; i < 20; ++i) Trade(static_cast<uint16_t>(i % kRows), 35000 + i);
  EXPECT_EQ(TheFileFlusher().InlineSyncs() - before, 20);
  EXPECT_EQ(ReadFile(TickFile()), ModelBytes());
}

TEST_F(TickWriteTest, RestartAddsTheTradeTheQuoteFileHoldsOnceAndNeverAgain) {
  StartMarket();
  Trade(0, 36100);
  Trade(2, 36200);
  // A stop between the quote write and the tick append: the quote file holds
  // a trade the tick file lacks.
  ASSERT_EQ(UpdateBase(MakeQuote(0, 36150, 7)), 1);
  QuoteRecord quote{};
  ASSERT_TRUE(Store().BaseData().CopyRow(0, &quote, nullptr));
  // The driver's snapshot at the restart is its latest state.
  std::string script = IndexMarketScript(kRows);
  script.erase(script.find("snapshot"));
  std::vector<DecodedQuote> snapshot;
  for (uint16_t r = 0; r < kRows; ++r) snapshot.push_back(MakeQuote(r, 36000 + r, 0));
  snapshot[0] = MakeQuote(0, 36150, 7);
  snapshot[2] = MakeQuote(2, 36200, 1);
  DriverIO().Stop();
  StartDriver(script + "snapshot " + QuotePayloadHex(snapshot) + "\n");

  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>不需要完全初始化"));
  std::vector<TickRecord> chain = Chain(0);
  ASSERT_EQ(chain.size(), 2u);
  const TickRecord added = chain[1];
  EXPECT_EQ(+added.price, 36150);
  EXPECT_EQ(+added.volume, +quote.volume);
  EXPECT_EQ(+added.bidPrice, static_cast<int32_t>(quote.BidPrice(0)));
  EXPECT_EQ(+added.openInterest, +quote.openInterest);
  EXPECT_EQ(Chain(2).size(), 1u);  // agrees already
  EXPECT_EQ(Chain(1).size(), 0u);  // no tick to compare with

  ASSERT_EQ(Store().InitDay(), 1);
  EXPECT_EQ(Chain(0).size(), 2u);
  EXPECT_EQ(Chain(2).size(), 1u);
}

}  // namespace
