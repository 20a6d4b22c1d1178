// The tick table: loading the page chains of mavtran.kdt, appending records
// and placing new pages.
//
// What the file holds of a row's current page is tracked as `stored` (records
// in the file with their count) and `rewrite` (the file's copy may differ: a
// write of it failed, or it was never read whole). StoreRowLocked brings the
// file up to memory with the fewest bytes: the new records and the count, or
// the whole page when `rewrite` says so, and then, while records wait for the
// next page, the successor: reserved at a page boundary past every page
// known, written empty, linked from the full page, then filled. Overflow
// pages start at a page boundary past the first n pages and past every page
// already placed, whatever the size of the file says.
#include "SrvUnit/store/tick_data.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "SrvUnit/service/log.h"
#include "foundation/error_code.h"
#include "foundation/text.h"

namespace {

constexpr uint32_t kPageSize = sizeof(TickPage);
constexpr uint32_t kRecordSize = sizeof(TickRecord);
constexpr uint32_t kRecordsAt = offsetof(TickPage, records);
constexpr uint32_t kNextAt = offsetof(TickPage, next);
// The last offset at which a whole page still has 32-bit file offsets.
constexpr uint32_t kLastPageOffset = static_cast<uint32_t>(INT32_MAX) - kPageSize;

void ClearPage(TickPage* page) {
  std::memset(page, 0, sizeof(TickPage));
  page->next = kNoNextPage;
}

// Reads the page at offset; what the file does not deliver stays zero.
// Returns the bytes read (0 on a read error).
int32_t ReadPage(MFile& file, uint32_t offset, TickPage* page) {
  std::memset(page, 0, sizeof(TickPage));
  const int32_t read = file.ReadAt(static_cast<int32_t>(offset), page, kPageSize);
  if (read <= 0) {
    std::memset(page, 0, sizeof(TickPage));
    return 0;
  }
  return read;
}

// The records a page holds: its leading records that are not all zero.
uint16_t HeldRecords(const TickPage& page) {
  static const TickRecord kZero{};
  uint16_t held = 0;
  while (held < kTicksPerPage &&
         std::memcmp(&page.records[held], &kZero, sizeof(TickRecord)) != 0) {
    ++held;
  }
  return held;
}

uint32_t RoundUpToPage(uint32_t size) { return (size + kPageSize - 1) / kPageSize * kPageSize; }

bool IsAggregate(uint8_t category) { return category > 2 && category % 3 == 0; }

TickRecord MakeRecord(const DecodedQuote& quote, uint16_t slot) {
  TickRecord record{};
  record.slot = slot;
  record.price = quote.lastPrice;
  record.volume = EncodeCount(quote.volume);
  const float amount = quote.amount;
  std::memcpy(&record.amount, &amount, sizeof amount);
  record.bidPrice = quote.bid[0].price;
  record.askPrice = quote.ask[0].price;
  record.openInterest = EncodeCount(quote.openInterest);
  record.reserved = 0;
  return record;
}

// The tick a quote record stands for, as Append would have made it.
TickRecord RecordOfQuote(const QuoteRecord& quote, uint16_t slot) {
  TickRecord record{};
  record.slot = slot;
  record.price = quote.lastPrice;
  record.volume = quote.volume;
  const float amount = quote.amount;
  std::memcpy(&record.amount, &amount, sizeof amount);
  record.bidPrice = static_cast<int32_t>(quote.BidPrice(0));
  record.askPrice = static_cast<int32_t>(quote.AskPrice(0));
  record.openInterest = quote.openInterest;
  record.reserved = 0;
  return record;
}

}  // namespace

MTickData::~MTickData() {
  Release();
  TheFileFlusher().Cancel(&retry_);
}

int32_t MTickData::Init(const StoreSettings& settings, uint16_t count) {
  Release();
  const uint16_t n = count;
  SectionLock lock(lock_);
  settings_ = settings;
  try {
    blocks_.resize(n);
    loadedLast_.assign(n, TickRecord{});
    hasLoadedLast_.assign(n, false);
  } catch (const std::bad_alloc&) {
    lock.Leave();
    Release();
    LogError(0, "<DataIO>初始化明细数据发生错误[没有足够的内存可以分配]");
    return -1;
  }
  count_ = n;
  for (uint32_t r = 0; r < n; ++r) {
    blocks_[r].offset = r * kPageSize;
    ClearPage(&blocks_[r].page);
  }
  end_ = static_cast<uint32_t>(n) * kPageSize;

  if (file_.Open(settings_.mavtranPath, kFileReadWriteShared | kFileNoFollow) == 1) {
    LoadChainsLocked();
    file_.Close();
    loaded_ = true;
  } else {
    CreateFileLocked();
  }
  return 1;
}

// Memory gets the last page of every row's chain, and the file is repaired
// as it is read. A link is followed only from a full page to a page boundary
// inside the file that no row has reached yet (the first n pages belong to
// their rows from the start); any other link — a loop, a cross-link, one
// outside the file — is cut on disk at the last good page. A count above
// 1000, or one below 1000 on a page that links on, is set to the records the
// page holds (its leading records that are not all zero). Pages no chain
// reaches are then reclaimed (ReclaimOrphansLocked).
void MTickData::LoadChainsLocked() {
  const int32_t size = file_.Size();
  const uint32_t fileSize = size > 0 ? static_cast<uint32_t>(size) : 0;
  const uint32_t filePages = RoundUpToPage(fileSize) / kPageSize;
  std::vector<bool> claimed(std::max<uint32_t>(filePages, count_), false);
  for (int32_t r = 0; r < count_; ++r) claimed[r] = true;

  auto scratch = std::make_unique<TickPage>();
  for (int32_t r = 0; r < count_; ++r) {
    Block& block = blocks_[r];
    int32_t read = ReadPage(file_, block.offset, scratch.get());
    if (read > 0) {
      block.page = *scratch;
      read = FollowChainLocked(r, claimed, fileSize, read);
    }
    FinishLoadedRowLocked(r, read);
  }
  LinkOrphanRecordsLocked(claimed, fileSize);
  ReclaimOrphansLocked(claimed, fileSize);
}

// From the row's current page (read, with `read` bytes of it in the file)
// along its links, repairing counts and cutting the first bad link; the
// row's block ends at the last page, and the bytes read of it are returned.
int32_t MTickData::FollowChainLocked(int32_t r, std::vector<bool>& claimed, uint32_t fileSize,
                                     int32_t read) {
  Block& block = blocks_[r];
  auto scratch = std::make_unique<TickPage>();
  for (;;) {
    RepairCountLocked(r, block);
    const uint32_t next = block.page.next;
    if (next == kNoNextPage) break;
    if (block.page.count < kTicksPerPage || next % kPageSize != 0 || next >= fileSize ||
        claimed[next / kPageSize]) {
      LogError(0, "<DataIO>明细数据[%d]的页面[%u]链接错误[%u]，在此截断", r, block.offset, next);
      block.page.next = kNoNextPage;
      RepairFieldLocked(block, kNextAt, &block.page.next, sizeof block.page.next);
      break;
    }
    claimed[next / kPageSize] = true;
    const int32_t nextRead = ReadPage(file_, next, scratch.get());
    if (nextRead == 0) break;
    loadedLast_[r] = block.page.records[kTicksPerPage - 1];
    hasLoadedLast_[r] = true;
    block.offset = next;
    block.page = *scratch;
    read = nextRead;
  }
  return read;
}

void MTickData::FinishLoadedRowLocked(int32_t r, int32_t read) {
  Block& block = blocks_[r];
  // A page the file does not hold whole is written whole at its next write.
  block.rewrite = read < static_cast<int32_t>(kPageSize);
  block.stored = block.page.count;
  if (block.page.count > 0) {
    loadedLast_[r] = block.page.records[block.page.count - 1];
    hasLoadedLast_[r] = true;
  }
}

// Pages past the first n that no chain reaches but that hold records. New
// pages are written empty and linked before a record goes in, so only damage
// makes one (a link lost or cut): the page carries the ticks of a row whose
// chain ends in a full page. It is linked to that row when it continues
// exactly one such chain end (its volumes do not fall and start at or above
// the end's last volume) and no other such page continues the same end; its
// own chain is then followed as at the load. Every other one is cleared (an
// empty page, reclaimed with the rest), with a line naming it.
void MTickData::LinkOrphanRecordsLocked(std::vector<bool>& claimed, uint32_t fileSize) {
  struct Orphan {
    uint32_t offset;
    double first;
    bool inner = false;  // the link target of another such page
  };
  std::vector<Orphan> orphans;
  auto page = std::make_unique<TickPage>();
  for (uint32_t p = static_cast<uint32_t>(count_); p < claimed.size(); ++p) {
    if (claimed[p]) continue;
    ReadPage(file_, p * kPageSize, page.get());
    const uint16_t held = HeldRecords(*page);
    if (page->count == 0 && held == 0) continue;
    double first = -1.0;  // no volume to continue from: never linked
    bool rising = held > 0;
    for (uint16_t i = 1; i < held && rising; ++i) {
      rising = DecodeCount(page->records[i].volume) >= DecodeCount(page->records[i - 1].volume);
    }
    if (rising) first = DecodeCount(page->records[0].volume);
    orphans.push_back({p * kPageSize, first});
  }
  if (orphans.empty()) return;
  for (Orphan& orphan : orphans) {
    ReadPage(file_, orphan.offset, page.get());
    if (page->count != kTicksPerPage || page->next == kNoNextPage) continue;
    for (Orphan& target : orphans) {
      if (target.offset == page->next) target.inner = true;
    }
  }

  for (bool linked = true; linked;) {
    linked = false;
    // Row ends a page could continue, and the pages that continue each.
    std::vector<std::vector<std::size_t>> fits(static_cast<std::size_t>(count_));
    std::vector<int32_t> only(orphans.size(), -1);
    std::vector<int32_t> rows(orphans.size(), 0);
    for (int32_t r = 0; r < count_; ++r) {
      const Block& block = blocks_[r];
      if (block.page.count != kTicksPerPage || block.page.next != kNoNextPage || block.rewrite) {
        continue;
      }
      const double last = DecodeCount(block.page.records[kTicksPerPage - 1].volume);
      for (std::size_t o = 0; o < orphans.size(); ++o) {
        const Orphan& orphan = orphans[o];
        if (orphan.inner || claimed[orphan.offset / kPageSize] || orphan.first < last) continue;
        fits[r].push_back(o);
        ++rows[o];
        only[o] = r;
      }
    }
    for (std::size_t o = 0; o < orphans.size(); ++o) {
      if (rows[o] != 1 || fits[only[o]].size() != 1) continue;
      const int32_t r = only[o];
      Block& block = blocks_[r];
      const uint32_t next = orphans[o].offset;
      if (!WriteOnce(file_, static_cast<int32_t>(block.offset + kNextAt), &next, sizeof next)) {
        continue;
      }
      LogError(0, "<DataIO>明细数据[%d]的页面[%u]接上未链接的页面[%u]", r, block.offset, next);
      claimed[next / kPageSize] = true;
      loadedLast_[r] = block.page.records[kTicksPerPage - 1];
      hasLoadedLast_[r] = true;
      block.offset = next;
      const int32_t read = ReadPage(file_, next, &block.page);
      FinishLoadedRowLocked(r, FollowChainLocked(r, claimed, fileSize, read));
      linked = true;
    }
  }

  auto cleared = std::make_unique<TickPage>();
  ClearPage(cleared.get());
  for (uint32_t p = static_cast<uint32_t>(count_); p < claimed.size(); ++p) {
    if (claimed[p]) continue;
    ReadPage(file_, p * kPageSize, page.get());
    if (page->count == 0 && HeldRecords(*page) == 0) continue;
    const bool done =
        WriteOnce(file_, static_cast<int32_t>(p * kPageSize), cleared.get(), kPageSize);
    LogError(0, "<DataIO>明细文件的页面[%u]不属于任何明细数据[%d条记录]，%s", p * kPageSize,
             page->count, done ? "清除" : "清除失败，保留");
  }
}

void MTickData::RepairCountLocked(int32_t row, Block& block) {
  const uint16_t count = block.page.count;
  const bool links = block.page.next != kNoNextPage;
  if (count <= kTicksPerPage && !(links && count < kTicksPerPage)) return;
  const uint16_t held = HeldRecords(block.page);
  if (held == count) return;
  LogError(0, "<DataIO>明细数据[%d]的页面[%u]记录数错误[%d]，修复为%d", row, block.offset, count,
           held);
  block.page.count = held;
  RepairFieldLocked(block, 0, &block.page.count, sizeof block.page.count);
}

// One field of a loaded page put right in the file; a failed write leaves
// the page to be written whole.
void MTickData::RepairFieldLocked(Block& block, uint32_t at, const void* field, uint32_t length) {
  if (!WriteOnce(file_, static_cast<int32_t>(block.offset + at), field, length)) {
    block.rewrite = true;
  }
}

// Pages past the first n that no chain reaches, empty by now (a page that
// held records was linked or cleared). An empty one is what a stop between a
// new page's write and its link leaves: it becomes the successor of a row
// whose chain ends in a full page (the link is written now), else it is cut
// off when it lies at the end of the file, else it is kept as the next new
// page's place, holding the bytes of a new page. A page still holding
// records (its clearing failed) is left as it is.
void MTickData::ReclaimOrphansLocked(const std::vector<bool>& claimed, uint32_t fileSize) {
  uint32_t lastClaimedEnd = static_cast<uint32_t>(count_) * kPageSize;
  std::vector<uint32_t> empty;
  // Empty pages whose bytes are not those of a new page (a `next` or bytes
  // past the records left over): written as a new page if they are kept.
  std::vector<uint32_t> unclean;
  auto head = std::make_unique<TickPage>();
  auto cleared = std::make_unique<TickPage>();
  ClearPage(cleared.get());
  for (uint32_t p = static_cast<uint32_t>(count_); p < claimed.size(); ++p) {
    const uint32_t offset = p * kPageSize;
    if (claimed[p]) {
      lastClaimedEnd = offset + kPageSize;
      continue;
    }
    ReadPage(file_, offset, head.get());
    if (head->count == 0 && HeldRecords(*head) == 0) {
      empty.push_back(offset);
      if (std::memcmp(head.get(), cleared.get(), kPageSize) != 0) unclean.push_back(offset);
    } else {
      lastClaimedEnd = std::max(lastClaimedEnd, offset + kPageSize);
    }
  }
  end_ = std::max(end_, lastClaimedEnd);
  auto page = std::make_unique<TickPage>();
  ClearPage(page.get());
  std::size_t used = 0;
  for (int32_t r = 0; r < count_ && used < empty.size(); ++r) {
    Block& block = blocks_[r];
    if (block.page.count < kTicksPerPage || block.page.next != kNoNextPage || block.rewrite) {
      continue;
    }
    const uint32_t offset = empty[used];
    const uint32_t next = offset;
    if (!WriteWholePageLocked(static_cast<uint16_t>(r), offset, *page) ||
        !WriteOnce(file_, static_cast<int32_t>(block.offset + kNextAt), &next, sizeof next)) {
      break;
    }
    LogError(0, "<DataIO>明细数据[%d]的页面[%u]接上未链接的新页面[%u]", r, block.offset, offset);
    ++used;
    block.offset = offset;
    ClearPage(&block.page);
    block.stored = 0;
    end_ = std::max(end_, offset + kPageSize);
  }
  empty.erase(empty.begin(), empty.begin() + static_cast<std::ptrdiff_t>(used));
  // Empty pages past every page in use are cut off the file.
  while (!empty.empty() && empty.back() >= end_) empty.pop_back();
  if (fileSize > end_) {
    if (file_.SetLength(static_cast<int32_t>(end_)) == 1) {
      LogError(0, "<DataIO>明细文件截去未使用的页面，长度%u改为%u", fileSize, end_);
    } else {
      end_ = RoundUpToPage(fileSize);
    }
  }
  // A kept page holds exactly what a new page holds, so a reader (and a
  // check) tells it from a lost one.
  for (const uint32_t offset : empty) {
    if (std::find(unclean.begin(), unclean.end(), offset) == unclean.end()) continue;
    WriteOnce(file_, static_cast<int32_t>(offset), cleared.get(), kPageSize);
  }
  free_.assign(empty.begin(), empty.end());
  if (!free_.empty()) {
    LogError(0, "<DataIO>明细文件有%u个未使用的页面，留作新页面",
             static_cast<unsigned>(free_.size()));
  }
}

std::vector<double> MTickData::LastTickVolumes() {
  SectionLock lock(lock_);
  std::vector<double> volumes(static_cast<std::size_t>(count_), 0.0);
  for (int32_t r = 0; r < count_; ++r) {
    const Block& block = blocks_[r];
    if (block.page.count > 0) {
      volumes[r] = DecodeCount(block.page.records[block.page.count - 1].volume);
    } else if (hasLoadedLast_[r]) {
      volumes[r] = DecodeCount(loadedLast_[r].volume);
    }
  }
  return volumes;
}

void MTickData::CreateFileLocked() {
  for (int32_t r = 0; r < count_; ++r) {
    Block& block = blocks_[r];
    block.rewrite = true;
    if (outage_.Active()) continue;
    if (!EnsureOpenLocked()) continue;
    if (!WriteWholePageLocked(static_cast<uint16_t>(r), block.offset, block.page)) {
      FailLocked("<DataIO>写入明细文件发生错误[" + lastError_ + "]");
      continue;
    }
    block.rewrite = false;
  }
}

void MTickData::Release() {
  SectionLock lock(lock_);
  WriteHeldLocked();
  if (file_.IsOpen()) FileWritten(file_);
  std::vector<Block>().swap(blocks_);
  std::vector<TickRecord>().swap(loadedLast_);
  std::vector<bool>().swap(hasLoadedLast_);
  count_ = 0;
  end_ = 0;
  free_.clear();
  loaded_ = false;
  outage_.Reset();
  file_.Close();
  lock.Leave();
  // What was written is on the disk before the table is gone (stop, next day).
  TheFileFlusher().SyncAll();
}

int32_t MTickData::Append(const DecodedQuote& quote, const RowPlace& place) {
  SectionLock lock(lock_);
  const uint16_t row = quote.row;
  if (row >= count_) {
    LogError(0, "<MBaseData>不能更新动态数据[序号错误%d>=%d]", row, count_);
    return -1;
  }
  Block& block = blocks_[row];
  const TickRecord record = MakeRecord(quote, place.minuteSlot);
  if (block.page.count < kTicksPerPage && block.waiting.empty()) {
    block.page.records[block.page.count] = record;
    ++block.page.count;
  } else {
    block.waiting.push_back(record);
  }
  // In an outage the background pass writes it; nothing here waits or retries.
  if (outage_.Active()) return 1;
  if (!EnsureOpenLocked()) return 1;
  if (StoreRowLocked(row)) {
    FileWritten(file_);
  } else {
    FailLocked("<DataIO>写入明细文件发生错误[" + lastError_ + "]");
  }
  return 1;
}

bool MTickData::HoldsUnwritten(const Block& block) const {
  return block.rewrite || block.stored < block.page.count || !block.waiting.empty();
}

bool MTickData::StoreRowLocked(uint16_t row) {
  Block& block = blocks_[row];
  for (;;) {
    if (block.rewrite) {
      if (!WriteWholePageLocked(row, block.offset, block.page)) return false;
      block.rewrite = false;
      block.stored = block.page.count;
    } else if (block.stored < block.page.count) {
      if (!WriteNewRecordsLocked(row)) {
        block.rewrite = true;
        return false;
      }
    }
    if (block.waiting.empty()) return true;

    // The full page is in the file: its successor, written before the link.
    if (block.successor == kNoNextPage && !ReserveSuccessorLocked(row)) return false;
    if (!block.successorWritten) {
      auto empty = std::make_unique<TickPage>();
      ClearPage(empty.get());
      if (!WriteWholePageLocked(row, block.successor, *empty)) return false;
      block.successorWritten = true;
    }
    if (block.page.next != block.successor) {
      block.page.next = block.successor;
      const int32_t at = static_cast<int32_t>(block.offset + kNextAt);
      const uint32_t next = block.successor;
      int32_t written = 0;
      if (!WriteOnce(file_, at, &next, sizeof next, &written)) {
        lastError_ = written < 0 ? MErrorCode::GetText(written) : FormatText("%d", written);
        block.rewrite = true;
        return false;
      }
    }
    MoveToSuccessorLocked(row);
  }
}

// Places the row's next page past the end of the file and every known page.
bool MTickData::ReserveSuccessorLocked(uint16_t row) {
  if (!free_.empty()) {
    blocks_[row].successor = free_.front();
    blocks_[row].successorWritten = false;
    free_.erase(free_.begin());
    return true;
  }
  const int32_t size = file_.Size();
  if (size < 0) {
    lastError_ = MErrorCode::GetText(size);
    return false;
  }
  const uint32_t position = std::max(RoundUpToPage(static_cast<uint32_t>(size)), end_);
  if (position > kLastPageOffset) {
    lastError_ = FormatText("明细数据[%d]的新页面无法写入明细文件", row);
    return false;
  }
  blocks_[row].successor = position;
  blocks_[row].successorWritten = false;
  end_ = position + kPageSize;
  return true;
}

// The successor is written and linked: it becomes the current page and takes
// the waiting records it has room for.
void MTickData::MoveToSuccessorLocked(uint16_t row) {
  Block& block = blocks_[row];
  block.offset = block.successor;
  ClearPage(&block.page);
  block.stored = 0;
  block.rewrite = false;
  block.successor = kNoNextPage;
  block.successorWritten = false;
  const std::size_t take = std::min<std::size_t>(block.waiting.size(), kTicksPerPage);
  for (std::size_t i = 0; i < take; ++i) block.page.records[i] = block.waiting[i];
  block.page.count = static_cast<uint16_t>(take);
  block.waiting.erase(block.waiting.begin(), block.waiting.begin() + take);
}

bool MTickData::WriteWholePageLocked(uint16_t row, uint32_t offset, const TickPage& page) {
  LogInfo(5, "<DataIO>明细数据[%d]写入文件开始位置[%d] 写入长度[%d]", row,
          static_cast<int32_t>(offset), static_cast<int32_t>(kPageSize));
  int32_t written = 0;
  if (WriteOnce(file_, static_cast<int32_t>(offset), &page, kPageSize, &written)) return true;
  lastError_ = written < 0 ? MErrorCode::GetText(written) : FormatText("%d", written);
  return false;
}

// The records the file lacks, then the count that shows them.
bool MTickData::WriteNewRecordsLocked(uint16_t row) {
  Block& block = blocks_[row];
  const uint32_t at = block.offset + kRecordsAt + block.stored * kRecordSize;
  const uint32_t length = (block.page.count - block.stored) * kRecordSize;
  LogInfo(5, "<DataIO>明细数据[%d]写入文件开始位置[%d] 写入长度[%d]", row, static_cast<int32_t>(at),
          static_cast<int32_t>(length));
  int32_t written = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block.page) + kRecordsAt;
  const uint16_t count = block.page.count;
  if (!WriteOnce(file_, static_cast<int32_t>(at), bytes + block.stored * kRecordSize, length,
                 &written) ||
      !WriteOnce(file_, static_cast<int32_t>(block.offset), &count, sizeof count, &written)) {
    lastError_ = written < 0 ? MErrorCode::GetText(written) : FormatText("%d", written);
    return false;
  }
  block.stored = block.page.count;
  return true;
}

bool MTickData::EnsureOpenLocked() {
  if (file_.IsOpen()) return true;
  const int32_t result = OpenOrCreateFile(file_, settings_.mavtranPath);
  if (result == 1) return true;
  FailLocked(FormatText("<DataIO>创建明细文件发生错误[%s]", MErrorCode::GetText(result).c_str()));
  return false;
}

// The file stays open in an outage: the pass retries on the descriptor that
// failed, so held records never land in another file put in its place.
void MTickData::FailLocked(const std::string& line) {
  if (outage_.Fail()) {
    LogError(0, "%s", line.c_str());
    TheFileFlusher().Schedule(&retry_);
  }
}

void MTickData::RecoveredLocked() {
  int32_t failures = 0;
  if (outage_.Recover(&failures)) {
    LogError(0, "<DataIO>写写入明细文件%s重试%d次", settings_.mavtranPath.c_str(), failures);
  }
}

bool MTickData::StoreAllLocked() {
  if (!EnsureOpenLocked()) return false;
  for (int32_t r = 0; r < count_; ++r) {
    if (HoldsUnwritten(blocks_[r]) && !StoreRowLocked(static_cast<uint16_t>(r))) {
      outage_.Fail();
      return false;
    }
  }
  FileWritten(file_);
  RecoveredLocked();
  return true;
}

bool MTickData::RetryWrites() {
  SectionLock lock(lock_);
  if (count_ == 0 || !outage_.Active()) return true;
  return StoreAllLocked();
}

bool MTickData::WriteHeldLocked() {
  if (count_ == 0 || !outage_.Active()) return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) WaitBeforeRetry();
    if (StoreAllLocked()) return true;
  }
  std::size_t held = 0;
  for (const Block& block : blocks_) {
    held += block.waiting.size() + (block.page.count - std::min(block.stored, block.page.count));
  }
  LogError(0, "<DataIO>写入明细文件发生错误[%s]，%u条明细记录未能写入", lastError_.c_str(),
           static_cast<unsigned>(held));
  return false;
}

int32_t MTickData::ReconcileWithQuotes(const std::vector<QuoteRecord>& quotes,
                                       const std::vector<uint16_t>& minuteSlots) {
  SectionLock lock(lock_);
  if (!loaded_) return 0;
  const bool cached = settings_.cacheMavnow;
  const int32_t rows = static_cast<int32_t>(std::min(quotes.size(), minuteSlots.size()));
  int32_t appended = 0;
  for (int32_t r = 0; r < count_ && r < rows; ++r) {
    Block& block = blocks_[r];
    const QuoteRecord& quote = quotes[r];
    if (IsAggregate(quote.category)) continue;
    TickRecord last;
    if (!block.waiting.empty()) {
      last = block.waiting.back();
    } else if (block.page.count > 0) {
      last = block.page.records[block.page.count - 1];
    } else if (hasLoadedLast_[r]) {
      last = loadedLast_[r];
    } else {
      continue;
    }
    const double quoteVolume = DecodeCount(quote.volume);
    const double tickVolume = DecodeCount(last.volume);
    // With the quote file written once a minute its record may be older than
    // the ticks; only a larger volume then tells a later trade.
    const bool later = quoteVolume > tickVolume ||
                       (!cached && quote.volume == last.volume && quote.lastPrice != last.price);
    if (!later) continue;
    const TickRecord record = RecordOfQuote(quote, minuteSlots[r]);
    if (block.page.count < kTicksPerPage && block.waiting.empty()) {
      block.page.records[block.page.count] = record;
      ++block.page.count;
    } else {
      block.waiting.push_back(record);
    }
    ++appended;
    if (outage_.Active()) continue;
    if (!EnsureOpenLocked()) continue;
    if (!StoreRowLocked(static_cast<uint16_t>(r))) {
      FailLocked("<DataIO>写入明细文件发生错误[" + lastError_ + "]");
    }
  }
  if (appended > 0) {
    LogInfo(0, "<DataIO>明细数据与动态数据对齐，补记%d条明细记录", appended);
    if (file_.IsOpen()) FileWritten(file_);
  }
  return appended;
}

void MTickData::CloseFile() {
  SectionLock lock(lock_);
  file_.Close();
}

int32_t MTickData::Count() {
  SectionLock lock(lock_);
  return count_;
}

bool MTickData::CopyPage(uint16_t row, uint32_t* offset, TickPage* page) {
  SectionLock lock(lock_);
  if (row >= count_ || offset == nullptr || page == nullptr) return false;
  *offset = blocks_[row].offset;
  *page = blocks_[row].page;
  return true;
}

bool MTickData::IsHoldingRecords() {
  SectionLock lock(lock_);
  return outage_.Active();
}
