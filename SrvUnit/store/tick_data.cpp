// The tick table: loading the page chains of mavtran.kdt, appending records
// and placing new pages.
//
// A page is always written whole at its offset. A full page is linked to its
// successor before the successor is written, so a reader that follows the
// chain never meets a page the table does not hold. Overflow pages start at a
// page boundary past the first n pages and past every page already placed,
// whatever the size of the file says.
#include "SrvUnit/store/tick_data.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/host/log.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/error_code.h"

namespace {

constexpr uint32_t kPageSize = sizeof(TickPage);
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

uint32_t RoundUpToPage(uint32_t size) { return (size + kPageSize - 1) / kPageSize * kPageSize; }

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

}  // namespace

int32_t MTickData::Init(DataIO* owner) {
  Release();
  const uint16_t n = owner->MarketTable().GetInstrumentCount();
  MAutoLock lock(&lock_);
  owner_ = owner;
  try {
    blocks_.resize(n);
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

  if (file_.Open(ConfigIO().GetMavtranPath(), kFileReadWriteShared) == 1) {
    LoadChainsLocked();
    file_.Close();
  } else {
    CreateFileLocked();
  }
  return 1;
}

// Memory gets the last page of every row's chain. A link is followed only to
// a page boundary inside the file that no row has reached yet (the first n
// pages belong to their rows from the start), so loops, cross-links and links
// outside the file end the chain at the last good page.
void MTickData::LoadChainsLocked() {
  const int32_t size = file_.Size();
  const uint32_t fileSize = size > 0 ? static_cast<uint32_t>(size) : 0;
  const uint32_t filePages = RoundUpToPage(fileSize) / kPageSize;
  std::vector<bool> claimed(std::max<uint32_t>(filePages, count_), false);
  for (int32_t r = 0; r < count_; ++r) claimed[r] = true;
  end_ = std::max(end_, filePages * kPageSize);

  auto scratch = std::make_unique<TickPage>();
  for (int32_t r = 0; r < count_; ++r) {
    Block& block = blocks_[r];
    if (ReadPage(file_, block.offset, scratch.get()) > 0) {
      block.page = *scratch;
      uint32_t next = block.page.next;
      while (next != kNoNextPage) {
        if (next % kPageSize != 0 || next >= fileSize || claimed[next / kPageSize]) {
          LogError(0, "<DataIO>明细数据[%d]的页面[%u]链接错误[%u]，不再读取后续页面", r,
                   block.offset, next);
          break;
        }
        claimed[next / kPageSize] = true;
        if (ReadPage(file_, next, scratch.get()) == 0) break;
        block.offset = next;
        block.page = *scratch;
        next = block.page.next;
      }
    }
    if (block.page.count > kTicksPerPage) {
      LogError(0, "<DataIO>明细数据[%d]的页面[%u]记录数错误[%d]，按%d条处理", r, block.offset,
               block.page.count, kTicksPerPage);
      block.page.count = kTicksPerPage;
    }
    end_ = std::max(end_, block.offset + kPageSize);
  }
}

void MTickData::CreateFileLocked() {
  for (int32_t r = 0; r < count_; ++r) {
    if (!EnsureOpenLocked()) continue;
    WritePageLocked(static_cast<uint16_t>(r));
  }
}

void MTickData::Release() {
  MAutoLock lock(&lock_);
  std::vector<Block>().swap(blocks_);
  count_ = 0;
  end_ = 0;
  owner_ = nullptr;
  file_.Close();
}

int32_t MTickData::Append(const DecodedQuote& quote) {
  MAutoLock lock(&lock_);
  const uint16_t row = quote.row;
  if (row >= count_) {
    LogError(0, "<MBaseData>不能更新动态数据[序号错误%d>=%d]", row, count_);
    return -1;
  }
  Block& block = blocks_[row];
  const TickRecord record = MakeRecord(quote, owner_->MarketTable().MinuteSlot(row));

  if (block.page.count >= kTicksPerPage) {
    const bool wasWaiting = !block.waiting.empty();
    block.waiting.push_back(record);
    PlaceWaitingLocked(row);
    if (!wasWaiting && !block.waiting.empty()) {
      LogError(0, "<DataIO>明细数据[%d]的新页面无法写入明细文件，明细记录暂存内存", row);
    } else if (wasWaiting && block.waiting.empty()) {
      LogInfo(0, "<DataIO>明细数据[%d]暂存的明细记录已写入明细文件", row);
    }
    return 1;
  }

  block.page.records[block.page.count] = record;
  ++block.page.count;
  if (EnsureOpenLocked()) WritePageLocked(row);
  return 1;
}

// Moves the row's waiting records into pages, starting a new page whenever
// the current one is full, as long as the new pages can be placed.
void MTickData::PlaceWaitingLocked(uint16_t row) {
  Block& block = blocks_[row];
  std::size_t placed = 0;
  bool unwritten = false;
  while (placed < block.waiting.size()) {
    if (block.page.count >= kTicksPerPage) {
      if (!StartNewPageLocked(row)) break;
      unwritten = false;
    }
    block.page.records[block.page.count] = block.waiting[placed];
    ++block.page.count;
    ++placed;
    unwritten = true;
  }
  block.waiting.erase(block.waiting.begin(), block.waiting.begin() + placed);
  // A full page left unwritten here is written by the next StartNewPageLocked.
  if (unwritten && block.waiting.empty() && EnsureOpenLocked()) WritePageLocked(row);
}

bool MTickData::StartNewPageLocked(uint16_t row) {
  if (!EnsureOpenLocked()) return false;
  const int32_t size = file_.Size();
  if (size < 0) return false;
  const uint32_t position = std::max(RoundUpToPage(static_cast<uint32_t>(size)), end_);
  if (position > kLastPageOffset) return false;

  Block& block = blocks_[row];
  const uint32_t previous = block.page.next;
  block.page.next = position;
  if (!WritePageLocked(row)) {
    block.page.next = previous;  // the chain stays as the file has it
    return false;
  }
  ClearPage(&block.page);
  block.offset = position;
  end_ = position + kPageSize;
  return true;
}

bool MTickData::EnsureOpenLocked() {
  if (file_.IsOpen()) return true;
  const int32_t result = OpenOrCreateFile(file_, ConfigIO().GetMavtranPath());
  if (result == 1) return true;
  LogError(0, "<DataIO>创建明细文件发生错误[%s]", MErrorCode::GetText(result).c_str());
  return false;
}

bool MTickData::WritePageLocked(uint16_t row) {
  if (row >= count_) return false;
  Block& block = blocks_[row];
  LogInfo(5, "<DataIO>明细数据[%d]写入文件开始位置[%d] 写入长度[%d]", row,
          static_cast<int32_t>(block.offset), static_cast<int32_t>(kPageSize));
  const WriteOutcome outcome =
      WriteWithRetries(file_, static_cast<int32_t>(block.offset), &block.page, kPageSize);
  if (!outcome.ok) {
    LogError(0, "<DataIO>写入明细文件发生错误");
    file_.Close();
    return false;
  }
  if (outcome.retries > 0) {
    LogError(0, "<DataIO>写写入明细文件%s重试%d次", file_.Name().c_str(), outcome.retries);
  }
  return true;
}

void MTickData::CloseFile() {
  MAutoLock lock(&lock_);
  file_.Close();
}

int32_t MTickData::Count() {
  MAutoLock lock(&lock_);
  return count_;
}

bool MTickData::CopyPage(uint16_t row, uint32_t* offset, TickPage* page) {
  MAutoLock lock(&lock_);
  if (row >= count_ || offset == nullptr || page == nullptr) return false;
  *offset = blocks_[row].offset;
  *page = blocks_[row].page;
  return true;
}
