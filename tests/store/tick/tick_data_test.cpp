// The tick table against a real mavtran.kdt: page layout, page overflow,
// reloading on a restart, refused rows, short and damaged files, and a file
// that cannot be opened when a page is full.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/store_fixture.h"

namespace {

// A page is 28006 bytes: a 2-byte count, a 4-byte link and 1000 records of 28 bytes. Row r's first
// page lies at r * 28006, and later pages follow those of all rows. The offsets in the expected
// log messages come from this.
constexpr uint32_t kPage = sizeof(TickPage);
constexpr int kRows = 4;

// Gives the exact bytes of a new page, for comparing whole pages. The end of a chain needs its own
// marker because 0 is a valid offset, that of row 0's first page.
std::unique_ptr<TickPage> EmptyPage() {
  auto page = std::make_unique<TickPage>();
  std::memset(page.get(), 0, sizeof(TickPage));
  page->next = kNoNextPage;
  return page;
}

// count records with prices base, base + 1, …
void FillPage(TickPage* page, int count, int32_t base) {
  // The loop stops at the page's capacity, but the count below is stored as given, so a count
  // above 1000 would make a damaged page. Volumes rise from 1, like a day's running total.
  for (int i = 0; i < count && i < kTicksPerPage; ++i) {
    TickRecord record{};
    record.price = base + i;
    record.volume = static_cast<uint32_t>(i + 1);
    page->records[i] = record;
  }
  page->count = static_cast<uint16_t>(count);
}

int32_t PriceAt(const TickPage& page, int index) {
  const TickRecord record = page.records[index];
  return record.price;
}

using Image = std::vector<std::unique_ptr<TickPage>>;

// First pages of four rows: row 0 three records, row 1 full, row 2 two, row 3 none.
Image BaseImage() {
  Image image;
  for (int r = 0; r < kRows; ++r) image.push_back(EmptyPage());
  FillPage(image[0].get(), 3, 100);
  // Row 1 is the full page that most tests build on. Its prices run from 1000 to 1999, so record n
  // must read 1000 + n.
  FillPage(image[1].get(), kTicksPerPage, 1000);
  FillPage(image[2].get(), 2, 200);
  return image;
}

// Runs a market of four rows and looks at each page twice: FilePage reads the bytes on disk,
// MemoryPage asks the table for its copy. LoadImage swaps in a prepared file and reloads only the
// tick table, so the quote rows and the state of the day stay as they were.
class TickDataTest : public StoreFixture {
 protected:
  void StartMarket() {
    Settings();
    StartDriver(IndexMarketScript(kRows));
    ASSERT_EQ(Store().InitDay(), 1);
  }

  MTickData& Ticks() { return Store().TickData(); }
  std::string TickFile() const { return Realtime("mavtran.kdt"); }
  uint32_t FileSize() const {
    return static_cast<uint32_t>(std::filesystem::file_size(TickFile()));
  }

  std::string FileBytes(uint32_t offset, uint32_t length) const {
    const std::string all = ReadFile(TickFile());
    // An offset at or past the end gives an empty string, and a range that crosses the end comes
    // back shorter than asked.
    if (offset >= all.size()) return std::string();
    return all.substr(offset, length);
  }

  std::unique_ptr<TickPage> FilePage(uint32_t offset) const {
    auto page = std::make_unique<TickPage>();
    // Bytes the file lacks stay zero, so a page past the end reads as count 0 and next 0. An empty
    // page that was really written has kNoNextPage instead, and that tells the two apart.
    std::memset(page.get(), 0, sizeof(TickPage));
    const std::string bytes = FileBytes(offset, kPage);
    std::memcpy(page.get(), bytes.data(), bytes.size());
    return page;
  }

  // Returns the page the row is currently filling, the last of its chain, and sets offset to its
  // place in the file. After an overflow this is no longer the row's first page.
  std::unique_ptr<TickPage> MemoryPage(uint16_t row, uint32_t* offset) {
    auto page = std::make_unique<TickPage>();
    EXPECT_TRUE(Ticks().CopyPage(row, offset, page.get()));
    return page;
  }

  // Replaces the file with the image (cut to `length` bytes when given) and reloads.
  void LoadImage(const Image& image, uint32_t length = 0) {
    // Pages are joined in order, so image[n] ends up at n * kPage and links in the image can be
    // written as multiples of kPage.
    std::string bytes;
    for (const auto& page : image) {
      bytes.append(reinterpret_cast<const char*>(page.get()), kPage);
    }
    // A length of 0 means the whole image, so this helper cannot make an empty file.
    if (length > 0) bytes.resize(length);
    WriteFile(TickFile(), bytes);
    ASSERT_EQ(Ticks().Init(ReadStoreSettings(), Rows()), 1);
  }

  int32_t AppendTick(uint16_t row, int32_t price, double volume = 1) {
    // The base class name is needed: this overload hides the one that takes a quote, so an
    // unqualified call would not find it.
    return StoreFixture::AppendTick(MakeQuote(row, price, volume));
  }
};

TEST_F(TickDataTest, NewFileHoldsOneEmptyPagePerRow) {
  StartMarket();
  EXPECT_EQ(Ticks().Count(), kRows);
  ASSERT_EQ(FileSize(), kRows * kPage);
  const auto empty = EmptyPage();
  for (uint16_t r = 0; r < kRows; ++r) {
    // Compares every byte, so neither the unused records nor the link may hold leftovers.
    EXPECT_EQ(FileBytes(r * kPage, kPage), std::string(reinterpret_cast<char*>(empty.get()), kPage))
        << "row " << r;
    uint32_t offset = 0;
    MemoryPage(r, &offset);
    EXPECT_EQ(offset, r * kPage);
  }
}

TEST_F(TickDataTest, AppendWritesTheRecordAndTheRowsCount) {
  StartMarket();
  Store().UpdateMarketClock(LocalDateNow(), 93005);  // slot 15
  // This volume is above 2147483647, the most that fits below the top bit, so it has to be stored
  // in the scaled form checked further down.
  const DecodedQuote first = MakeQuote(2, 36100, 3000000000.0);
  ASSERT_EQ(StoreFixture::AppendTick(first), 1);
  // A tick for another row between the two of row 2 shows that each row keeps its own count and
  // write position.
  ASSERT_EQ(AppendTick(0, 36001, 5), 1);
  ASSERT_EQ(AppendTick(2, 36101, 3100000000.0), 1);

  EXPECT_EQ(FileSize(), kRows * kPage);
  const auto row2 = FilePage(2 * kPage);
  EXPECT_EQ(+row2->count, 2);
  EXPECT_EQ(+row2->next, kNoNextPage);
  const TickRecord record = row2->records[0];
  EXPECT_EQ(+record.slot, 15);
  EXPECT_EQ(+record.price, 36100);
  // The top bit marks a value stored in hundreds: 3000000000 / 100 = 30000000.
  EXPECT_EQ(+record.volume, 0x80000000u | 30000000u);
  float amount = 0;
  // The amount starts at byte 10 of the record, which is not a multiple of four, so its bytes are
  // copied out instead of being read through a float pointer.
  std::memcpy(&amount, reinterpret_cast<const char*>(&record) + 10, sizeof amount);
  EXPECT_EQ(amount, +first.amount);
  EXPECT_EQ(+record.bidPrice, 36098);
  EXPECT_EQ(+record.askPrice, 36102);
  EXPECT_EQ(+record.openInterest, EncodeCount(first.openInterest));
  EXPECT_EQ(+record.reserved, 0);
  EXPECT_EQ(PriceAt(*row2, 1), 36101);

  EXPECT_EQ(+FilePage(0)->count, 1);
  EXPECT_EQ(+FilePage(1 * kPage)->count, 0);
  EXPECT_EQ(+FilePage(3 * kPage)->count, 0);

  uint32_t offset = 0;
  const auto memory = MemoryPage(2, &offset);
  EXPECT_EQ(offset, 2 * kPage);
  // The table's copy and the file must agree byte for byte after the appends, since a restart goes
  // on from the file alone.
  EXPECT_EQ(std::memcmp(memory.get(), row2.get(), kPage), 0);
  // Only the new record is written (row 2's record 1 at 56012 + 6 + 28).
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>明细数据[2]写入文件开始位置[56046] 写入长度[28]"));
}

TEST_F(TickDataTest, FullPageLinksToANewPageAtTheEndOfTheFile) {
  StartMarket();
  for (int i = 0; i < kTicksPerPage; ++i) ASSERT_EQ(AppendTick(1, 36000 + i, i + 1), 1);
  auto full = FilePage(kPage);
  EXPECT_EQ(+full->count, kTicksPerPage);
  // Filling the last record does not yet make a new page. The link stays empty until a further
  // tick needs the room.
  EXPECT_EQ(+full->next, kNoNextPage);
  EXPECT_EQ(PriceAt(*full, 999), 36999);
  EXPECT_EQ(FileSize(), kRows * kPage);

  // Tick 1001 goes to a new page at 4 * 28006 = 112024. The full page keeps its count of 1000 and
  // gets that offset as its link.
  ASSERT_EQ(AppendTick(1, 37000, 2000), 1);
  EXPECT_EQ(FileSize(), (kRows + 1) * kPage);
  full = FilePage(kPage);
  EXPECT_EQ(+full->count, kTicksPerPage);
  EXPECT_EQ(+full->next, kRows * kPage);
  const auto added = FilePage(kRows * kPage);
  EXPECT_EQ(+added->count, 1);
  EXPECT_EQ(+added->next, kNoNextPage);
  EXPECT_EQ(PriceAt(*added, 0), 37000);

  // A restart on the same day follows the chain to the new page.
  ASSERT_EQ(Store().InitDay(), 1);
  uint32_t offset = 0;
  const auto reloaded = MemoryPage(1, &offset);
  EXPECT_EQ(offset, kRows * kPage);
  EXPECT_EQ(+reloaded->count, 1);
  // The reloaded page already holds one record, so this tick must become its second one and the
  // file must not grow.
  ASSERT_EQ(AppendTick(1, 37001, 2001), 1);
  EXPECT_EQ(+FilePage(kRows * kPage)->count, 2);
  EXPECT_EQ(FileSize(), (kRows + 1) * kPage);
}

TEST_F(TickDataTest, RestartWithAFullLastPageStartsANewPage) {
  StartMarket();
  const Image image = BaseImage();
  LoadImage(image);
  ASSERT_EQ(Store().InitDay(), 1);  // same day: the files are reloaded
  EXPECT_TRUE(ServiceCapture::Contains("<DataIO>不需要完全初始化"));
  uint32_t offset = 0;
  // Reloading a full last page adds nothing by itself: the row stays on its first page until the
  // next tick arrives.
  EXPECT_EQ(+MemoryPage(1, &offset)->count, kTicksPerPage);
  EXPECT_EQ(offset, kPage);

  ASSERT_EQ(AppendTick(1, 5000), 1);
  EXPECT_EQ(FileSize(), (kRows + 1) * kPage);
  EXPECT_EQ(+FilePage(kPage)->next, kRows * kPage);
  EXPECT_EQ(+FilePage(kRows * kPage)->count, 1);
  EXPECT_EQ(PriceAt(*FilePage(kRows * kPage), 0), 5000);
  // Row 0 had three records with room left, so its tick goes in as record 3 of the same page, and
  // only row 1 needed a new one.
  ASSERT_EQ(AppendTick(0, 5001), 1);
  EXPECT_EQ(+FilePage(0)->count, 4);
  EXPECT_EQ(PriceAt(*FilePage(0), 3), 5001);
}

TEST_F(TickDataTest, RowAtOrAboveTheCountIsRefused) {
  StartMarket();
  const std::string before = ReadFile(TickFile());
  // Valid rows are 0 to 3, so 4 is the first one refused and 65535 the largest a 16-bit row can
  // hold. The file must not change by a single byte.
  EXPECT_EQ(AppendTick(kRows, 36000), -1);
  EXPECT_TRUE(ServiceCapture::Contains("<MBaseData>不能更新动态数据[序号错误4>=4]"));
  EXPECT_EQ(AppendTick(65535, 36000), -1);
  EXPECT_EQ(ReadFile(TickFile()), before);
}

TEST_F(TickDataTest, ShortFileKeepsEmptyPagesAndNewPagesStayPastTheFirstPages) {
  StartMarket();
  Image image = BaseImage();
  FillPage(image[0].get(), kTicksPerPage, 100);  // row 0 full
  LoadImage(image, kPage + kPage / 2);           // row 1 cut in the middle, rows 2 and 3 missing

  uint32_t offset = 0;
  auto row1 = MemoryPage(1, &offset);
  EXPECT_EQ(offset, kPage);
  // The file ends 14003 bytes into row 1's page. Record 400 starts at 6 + 400 * 28 = 11206 and so
  // survives, while the part after the cut must read as zeros.
  EXPECT_EQ(PriceAt(*row1, 400), 1400);
  const std::string tail(reinterpret_cast<char*>(row1.get()) + kPage / 2, kPage - kPage / 2);
  EXPECT_EQ(tail, std::string(kPage - kPage / 2, '\0'));
  for (uint16_t r = 2; r < kRows; ++r) {
    const auto page = MemoryPage(r, &offset);
    EXPECT_EQ(offset, r * kPage);
    EXPECT_EQ(+page->count, 0);
    EXPECT_EQ(+page->next, kNoNextPage);
  }

  // Row 0's next page goes past the first pages of all rows, not at the file's end.
  ASSERT_EQ(AppendTick(0, 7000), 1);
  EXPECT_EQ(+FilePage(0)->next, kRows * kPage);
  EXPECT_EQ(PriceAt(*FilePage(kRows * kPage), 0), 7000);
  // Rows 2 and 3 had no page in the file at all. Their first ticks must still land at the rows'
  // fixed offsets, not wherever the file happened to end.
  ASSERT_EQ(AppendTick(2, 7200), 1);
  ASSERT_EQ(AppendTick(3, 7300), 1);
  EXPECT_EQ(+FilePage(2 * kPage)->count, 1);
  EXPECT_EQ(PriceAt(*FilePage(2 * kPage), 0), 7200);
  EXPECT_EQ(PriceAt(*FilePage(3 * kPage), 0), 7300);
  EXPECT_EQ(+FilePage(kRows * kPage)->count, 1);
  // Five whole pages: four first pages and row 0's second one. The later writes filled the gap
  // before that page without making the file longer.
  EXPECT_EQ(FileSize(), (kRows + 1) * kPage);
}

TEST_F(TickDataTest, PartlyReadPageHoldsNothingOfThePreviousPage) {
  StartMarket();
  Image image = BaseImage();
  // The first page is full so that, if its bytes were left in the buffer when the short second
  // page is read, they would show up behind the cut.
  FillPage(image[0].get(), kTicksPerPage, 100);
  image[0]->next = kRows * kPage;
  image.push_back(EmptyPage());
  FillPage(image[kRows].get(), 5, 900);
  // This is 6 + 56 + 10 = 72 bytes: the page's head, records 0 and 1 whole, and 10 bytes of record
  // 2.
  const uint32_t cut = 6 + 2 * sizeof(TickRecord) + 10;  // inside record 2
  LoadImage(image, kRows * kPage + cut);

  uint32_t offset = 0;
  const auto page = MemoryPage(0, &offset);
  EXPECT_EQ(offset, kRows * kPage);
  // The count comes from the head, which was read whole, so it stays 5 although only two records
  // are complete.
  EXPECT_EQ(+page->count, 5);
  EXPECT_EQ(PriceAt(*page, 1), 901);
  const std::string rest(reinterpret_cast<const char*>(page.get()) + cut, kPage - cut);
  EXPECT_EQ(rest, std::string(kPage - cut, '\0'));

  ASSERT_EQ(AppendTick(0, 950), 1);
  // The tick goes in as record 5, as the count says, and the file is a whole number of pages
  // again.
  EXPECT_EQ(FileSize(), (kRows + 1) * kPage);
  EXPECT_EQ(+FilePage(kRows * kPage)->count, 6);
  EXPECT_EQ(PriceAt(*FilePage(kRows * kPage), 5), 950);
}

// One kind of damage: a change made to the image before it is written, the page row 1 must still
// be on after loading, and a piece of the log line that names the bad page and value.
struct DamageCase {
  const char* name;
  std::function<void(Image&)> damage;
  uint32_t keptOffset;  // row 1's page after loading
  const char* message;
};

TEST_F(TickDataTest, DamagedFileLoadsSafelyAndAppendsStayInTheirPages) {
  // The messages give byte offsets: page 1 is 28006, page 2 is 56012, page 4 is 112024 and page 5
  // is 140030. In each case row 1 ends on a full page, so its next tick has to open a new one.
  const std::vector<DamageCase> cases = {
      {"count above 1000", [](Image& im) { im[1]->count = 1500; }, kPage,
       "<DataIO>明细数据[1]的页面[28006]记录数错误[1500]"},
      {"next loops to itself", [](Image& im) { im[1]->next = kPage; }, kPage,
       "<DataIO>明细数据[1]的页面[28006]链接错误[28006]"},
      {"next beyond the file", [](Image& im) { im[1]->next = 10 * kPage; }, kPage,
       "链接错误[280060]"},
      // (Into row 2's page: a page no chain reaches would be linked or cleared.)
      {"next not on a page boundary", [](Image& im) { im[1]->next = 2 * kPage + 100; }, kPage,
       "链接错误[56112]"},
      {"next into another row's first page", [](Image& im) { im[1]->next = 2 * kPage; }, kPage,
       "链接错误[56012]"},
      {"loop between overflow pages",
       [](Image& im) {
         // The chain runs from page 1 to 4 to 5 and back to 4. Page 5 is the first whose link
         // leads to a page already visited, so the cut is made there and page 5 stays the row's
         // last.
         im.push_back(EmptyPage());
         im.push_back(EmptyPage());
         FillPage(im[4].get(), kTicksPerPage, 3000);
         FillPage(im[5].get(), kTicksPerPage, 4000);
         im[1]->next = 4 * kPage;
         im[4]->next = 5 * kPage;
         im[5]->next = 4 * kPage;
       },
       5 * kPage, "<DataIO>明细数据[1]的页面[140030]链接错误[112024]"},
      {"two rows reach the same page",
       [](Image& im) {
         // Rows are loaded in order, so row 0 claims page 4 first. Row 1's link to the same page
         // is then the bad one, and row 1 stays on its own first page.
         im.push_back(EmptyPage());
         FillPage(im[4].get(), 10, 600);
         FillPage(im[0].get(), kTicksPerPage, 100);
         im[0]->next = 4 * kPage;
         im[1]->next = 4 * kPage;
       },
       kPage, "<DataIO>明细数据[1]的页面[28006]链接错误[112024]"},
  };
  StartMarket();
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceCapture::Clear();
    Image image = BaseImage();
    c.damage(image);
    // The end of the image is where the next new page must go: 4, 5 or 6 pages in, depending on
    // the case.
    const uint32_t end = static_cast<uint32_t>(image.size()) * kPage;
    LoadImage(image);
    EXPECT_TRUE(ServiceCapture::Contains(c.message));

    uint32_t kept = 0;
    // This also covers the stored count of 1500, which must come back as 1000, or an append would
    // write past the page.
    EXPECT_EQ(+MemoryPage(1, &kept)->count, kTicksPerPage);
    EXPECT_EQ(kept, c.keptOffset);

    std::vector<uint32_t> before(kRows);
    std::vector<uint16_t> counts(kRows);
    // Offsets and counts are taken before the appends, because a damaged case can leave a row on
    // an overflow page; row 0, for one, is on page 4 with 10 records when two rows share it.
    for (uint16_t r = 0; r < kRows; ++r) counts[r] = MemoryPage(r, &before[r])->count;
    for (uint16_t r = 0; r < kRows; ++r) ASSERT_EQ(AppendTick(r, 8000 + r), 1);

    // Row 1 continues in a new page at the old end, linked from the kept page.
    uint32_t offset = 0;
    MemoryPage(1, &offset);
    EXPECT_EQ(offset, end);
    // The new link replaces the damaged one on disk, so the next load finds an intact chain.
    EXPECT_EQ(+FilePage(kept)->next, end);
    EXPECT_EQ(+FilePage(kept)->count, kTicksPerPage);
    EXPECT_EQ(+FilePage(end)->count, 1);
    EXPECT_EQ(PriceAt(*FilePage(end), 0), 8001);
    EXPECT_EQ(FileSize(), end + kPage);

    // The other rows got their record in their own page.
    std::set<uint32_t> touched = {kept, end};
    for (uint16_t r : {0, 2, 3}) {
      MemoryPage(r, &offset);
      EXPECT_EQ(offset, before[r]) << "row " << r;
      const auto page = FilePage(offset);
      EXPECT_EQ(+page->count, counts[r] + 1) << "row " << r;
      EXPECT_EQ(PriceAt(*page, counts[r]), 8000 + r) << "row " << r;
      touched.insert(offset);
    }
    // Every other page is as it was.
    for (uint32_t p = 0; p < image.size(); ++p) {
      // Pages that took a record or a link are left out, having been checked above. The rest must
      // equal the image, which shows that no append strayed into a neighbouring page.
      if (touched.count(p * kPage) != 0) continue;
      EXPECT_EQ(FileBytes(p * kPage, kPage),
                std::string(reinterpret_cast<const char*>(image[p].get()), kPage))
          << "page " << p;
    }
  }
}

TEST_F(TickDataTest, FullPageWaitsInMemoryWhileTheFileCannotBeOpened) {
  StartMarket();
  LoadImage(BaseImage());  // loading leaves the file closed
  const std::string saved = TickFile() + ".saved";
  std::filesystem::rename(TickFile(), saved);
  // A directory at the file's path makes both opening and creating fail, while the real file waits
  // unharmed under its other name.
  std::filesystem::create_directory(TickFile());  // neither opens nor can be created

  // The append still reports success, because the record is held in memory until it can be
  // written. Row 1 needs a new page for it, while row 0 still has room in its first one.
  EXPECT_EQ(AppendTick(1, 9000), 1);
  EXPECT_EQ(AppendTick(1, 9001), 1);
  EXPECT_EQ(AppendTick(0, 9100), 1);
  EXPECT_TRUE(Ticks().IsHoldingRecords());
  int openErrors = 0;
  for (const std::string& line : ServiceCapture::Lines()) {
    openErrors += line.find("<DataIO>创建明细文件发生错误[") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(openErrors, 1);  // one line for the outage, not one per record
  uint32_t offset = 0;
  auto page = MemoryPage(1, &offset);
  // While the file is away, the row stays on its full page with no link, so no reader sees a page
  // that does not exist on disk.
  EXPECT_EQ(offset, kPage);
  EXPECT_EQ(+page->count, kTicksPerPage);
  EXPECT_EQ(+page->next, kNoNextPage);

  // The background pass writes what was held once the file is back.
  std::filesystem::remove(TickFile());
  std::filesystem::rename(saved, TickFile());
  ASSERT_TRUE(ServiceCapture::WaitFor("<DataIO>写写入明细文件" + TickFile() + "重试"));
  EXPECT_FALSE(Ticks().IsHoldingRecords());
  page = MemoryPage(1, &offset);
  EXPECT_EQ(offset, kRows * kPage);
  EXPECT_EQ(+page->count, 2);
  EXPECT_EQ(+FilePage(kPage)->next, kRows * kPage);
  const auto added = FilePage(kRows * kPage);
  EXPECT_EQ(+added->count, 2);
  // The held records must be written in the order they arrived, 9000 before 9001.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(PriceAt(*added, i), 9000 + i);
  EXPECT_EQ(+FilePage(0)->count, 4);
  EXPECT_EQ(PriceAt(*FilePage(0), 3), 9100);

  EXPECT_EQ(AppendTick(0, 9101), 1);
  EXPECT_EQ(+FilePage(0)->count, 5);
  EXPECT_EQ(PriceAt(*FilePage(0), 4), 9101);
}

TEST_F(TickDataTest, QuoteThatChangesNeitherPriceNorVolumeAddsNoTick) {
  StartMarket();  // the snapshot gave row 1 last price 36001 and volume 0
  // The result -3333 means that the quote was accepted as valid but changed nothing, unlike the -1
  // given for a refused row.
  EXPECT_EQ(Store().UpdateQuote(MakeQuote(1, 36001, 0)), -3333);
  EXPECT_EQ(+FilePage(kPage)->count, 0);
  EXPECT_EQ(Store().UpdateQuote(MakeQuote(1, 36005, 10)), 1);
  EXPECT_EQ(+FilePage(kPage)->count, 1);
  EXPECT_EQ(Store().UpdateQuote(MakeQuote(1, 36005, 10)), -3333);
  // A change in volume alone is enough for a tick, even at the same price.
  EXPECT_EQ(Store().UpdateQuote(MakeQuote(1, 36005, 12)), 1);
  const auto page = FilePage(kPage);
  EXPECT_EQ(+page->count, 2);
  const TickRecord second = page->records[1];
  // The record holds the quote's running total of 12, not the 2 added since the last tick, and a
  // value this small is stored without the top bit.
  EXPECT_EQ(+second.volume, 12u);
}

}  // namespace
