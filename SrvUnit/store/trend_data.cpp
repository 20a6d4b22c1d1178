// The minute trend tables: reload or creation of mavhisn.kdt, mavhisn2.kdt and
// mavtl.kdt at the start of the day, the per-quote update of the current slot,
// the once-a-minute image writes and the in-place arbitrage element writes.
//
// Every element index is checked against the table before it is touched: rows
// against the instrument count of the day, slots against the row's slot count
// (never more than the 271 slots a row holds), kinds against the six kinds.
#include "SrvUnit/store/trend_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/store_links.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/error_code.h"

namespace {

std::size_t TrendIndex(uint16_t row, uint16_t slot) {
  return static_cast<std::size_t>(row) * kTrendSlots + slot;
}

std::size_t TLIndex(uint16_t row, uint16_t slot, uint16_t kind) {
  return TrendIndex(row, slot) * kTLKinds + kind;
}

// The slots a row may use: its layout's count, at most the slots it holds.
uint16_t UsableSlots(uint16_t slotCount) {
  return std::min<uint16_t>(slotCount, static_cast<uint16_t>(kTrendSlots));
}

// One of the three files as Init treats it.
struct TableFile {
  MFile& file;
  std::string path;
  void* data;
  uint32_t size;
  const char* readFailed;  // with the path
  int32_t readResult;
  const char* createFailed;  // with the error text
  int32_t createResult;
};

// Loads a table from its file, or creates the file with the zeroed image.
// A file of another length than its table (a torn write, a full disk, a
// hand edit) keeps what it holds: the rows and slots it lacks start empty and
// the file is written back at the table's length. 1, or the table's failure
// result (already logged, except the read failure, which the caller logs after
// releasing the tables).
int32_t LoadOrCreate(TableFile& table, bool* readFailed) {
  *readFailed = false;
  if (table.file.Open(table.path, kFileReadWriteShared | kFileNoFollow) == 1) {
    const int32_t size = table.file.Size();
    const int32_t read = table.file.ReadAt(0, table.data, table.size);
    if (read < 0 || size < 0) {
      table.file.Close();
      *readFailed = true;
      return table.readResult;
    }
    if (size != static_cast<int32_t>(table.size)) {
      LogError(0, "<DataIO>实时文件%s长度错误[%d字节，应为%u字节]，保留已有的数据",
               table.path.c_str(), size, table.size);
      if (read < static_cast<int32_t>(table.size)) {
        auto* bytes = static_cast<uint8_t*>(table.data);
        std::memset(bytes + read, 0, table.size - static_cast<uint32_t>(read));
        table.file.WriteAt(0, table.data, table.size);  // a short write shows at the next flush
      } else {
        table.file.SetLength(static_cast<int32_t>(table.size));
      }
      FileWrittenLazily(table.file);  // on the disk before the initialisation's marker
    }
    table.file.Close();
    return 1;
  }
  const int32_t created = table.file.Create(table.path);
  if (created != 1) {
    LogError(0, table.createFailed, MErrorCode::GetText(created).c_str());
    return table.createResult;
  }
  table.file.WriteAt(0, table.data, table.size);  // a short write shows at the next flush
  FileWrittenLazily(table.file);
  table.file.Close();
  return 1;
}

// Writes a whole image at offset 0 by the write rule; false ends the flush.
bool WriteImage(MFile& file, const std::string& path, const void* data, uint32_t size,
                const char* createFailed, const char* writeFailed, const char* retried) {
  if (!file.IsOpen()) {
    const int32_t opened = OpenOrCreateFile(file, path);
    if (opened != 1) {
      LogError(0, createFailed, MErrorCode::GetText(opened).c_str());
      return false;
    }
  }
  const WriteOutcome outcome = WriteWithRetries(file, 0, data, size);
  if (!outcome.ok) {
    LogError(0, "%s", writeFailed);
    file.Close();
    return false;
  }
  if (outcome.retries > 0) LogError(0, retried, path.c_str(), outcome.retries);
  FileWrittenLazily(file);  // on the disk when the minute flush ends
  return true;
}

}  // namespace

int32_t MTrendData::Init(const StoreSettings& settings, uint16_t count) {
  Release();
  const uint16_t n = count;
  const std::string trendPath = settings.mavhisnPath;
  const std::string extraPath = settings.mavhisn2Path;
  const std::string tlPath = settings.mavtlPath;

  SectionLock hold(lock_);
  open_ = true;
  settings_ = settings;
  const std::size_t slots = static_cast<std::size_t>(n) * kTrendSlots;
  try {
    trend_.assign(slots, TrendRecord{});
  } catch (const std::bad_alloc&) {
    ReleaseLocked();
    LogError(0, "<DataIO>初始化走势单元发生错误[没有足够的内存可以分配]");
    return -1;
  }
  try {
    extra_.assign(slots, TrendExRecord{});
  } catch (const std::bad_alloc&) {
    ReleaseLocked();
    LogError(0, "<DataIO>初始化走势附加单元发生错误[没有足够的内存可以分配]");
    return -2;
  }
  try {
    tl_.assign(slots * kTLKinds, TLTrendRecord{});
  } catch (const std::bad_alloc&) {
    ReleaseLocked();
    LogError(0, "<DataIO>初始化套利走势单元发生错误[没有足够的内存可以分配]");
    return -3;
  }
  count_ = n;

  TableFile files[] = {
      {trendFile_, trendPath, trend_.data(), static_cast<uint32_t>(n * kTrendBytesPerRow),
       "<DataIO>初始化走势单元发生错误[读取文件%s发生错误]", -2,
       "<DataIO>创建走势走势数据文件失败[%s]", -2},
      {extraFile_, extraPath, extra_.data(), static_cast<uint32_t>(n * kTrendExBytesPerRow),
       "<DataIO>初始化走势附加单元发生错误[读取文件%s发生错误]", -2,
       "<DataIO>创建走势走势附加数据文件失败[%s]", -2},
      {tlFile_, tlPath, tl_.data(), static_cast<uint32_t>(n * kTLBytesPerRow),
       "<DataIO>初始化走势套利单元发生错误[读取文件%s发生错误]", -4,
       "<DataIO>创建走势走势套利数据文件失败[%s]", -3},
  };
  for (TableFile& table : files) {
    bool readFailed = false;
    const int32_t result = LoadOrCreate(table, &readFailed);
    if (result == 1) continue;
    if (readFailed) {
      ReleaseLocked();
      LogError(0, table.readFailed, table.path.c_str());
    }
    return result;
  }
  return 1;
}

void MTrendData::Release() {
  SectionLock hold(lock_);
  ReleaseLocked();
}

void MTrendData::ReleaseLocked() {
  tlFile_.Close();
  trendFile_.Close();
  extraFile_.Close();
  std::vector<TrendRecord>().swap(trend_);
  std::vector<TrendExRecord>().swap(extra_);
  std::vector<TLTrendRecord>().swap(tl_);
  count_ = 0;
  open_ = false;
}

int32_t MTrendData::Update(const DecodedQuote& quote, const RowPlace& place) {
  const uint16_t row = quote.row;
  const uint16_t slot = place.minuteSlot;
  const uint16_t slotCount = place.slotCount;

  SectionLock hold(lock_);
  if (row >= count_) {
    LogError(0, "<MBaseData>不能更新动态数据[序号错误%d>=%d]", row, count_);
    return -1;
  }
  const uint16_t slots = UsableSlots(slotCount);
  if (slot >= slots) {
    LogError(0, "<MBaseData>不能更新动态数据[时间点错误%d>=%d]", slot, slots);
    return -2;
  }

  const std::size_t index = TrendIndex(row, slot);
  TrendRecord& trend = trend_[index];
  if (quote.lastPrice != 0) {
    trend.price = quote.lastPrice;
  } else if (trend.price == 0) {
    trend.price = slot == 0 ? quote.openPrice : trend_[index - 1].price;
  }

  const int32_t price = trend.price;
  TrendExRecord& extra = extra_[index];
  if (extra.open == 0) extra.open = price;
  if (extra.high == 0) extra.high = price;
  if (extra.low == 0) extra.low = price;
  if (static_cast<uint32_t>(price) > static_cast<uint32_t>(extra.high)) extra.high = price;
  if (static_cast<uint32_t>(price) < static_cast<uint32_t>(extra.low)) extra.low = price;

  trend.volume = EncodeCount(quote.volume);
  const float amount = quote.amount;
  std::memcpy(&trend.amount, &amount, sizeof amount);
  trend.settlePrice = quote.settlePrice;
  trend.openInterest = EncodeCount(quote.openInterest);
  double bidSum = 0.0;
  double askSum = 0.0;
  for (int k = DecodedQuote::kLevels - 1; k >= 0; --k) {
    bidSum += quote.bid[k].volume;
    askSum += quote.ask[k].volume;
  }
  trend.bidVolumeSum = EncodeCount(bidSum);
  trend.askVolumeSum = EncodeCount(askSum);
  return 1;
}

int32_t MTrendData::Flush() {
  SectionLock hold(lock_);
  const std::string& trendPath = settings_.mavhisnPath;
  const std::string& extraPath = settings_.mavhisn2Path;
  if (count_ == 0) return 1;  // released: no image to write
  if (!WriteImage(trendFile_, trendPath, trend_.data(),
                  static_cast<uint32_t>(trend_.size() * sizeof(TrendRecord)),
                  "<DataIO>创建走势文件发生错误[%s]", "<DataIO>写入走势到文件发生错误",
                  "<DataIO>写入走势到文件%s重试%d次")) {
    return 1;
  }
  WriteImage(extraFile_, extraPath, extra_.data(),
             static_cast<uint32_t>(extra_.size() * sizeof(TrendExRecord)),
             "<DataIO>创建走势附加文件发生错误[%s]", "<DataIO>写入走势ex到文件发生错误",
             "<DataIO>写入走势ex到文件%s重试%d次");
  return 1;
}

bool MTrendData::UpdateTL(const TLTrendItem& item, uint16_t row, const RowPlace& place) {
  const uint16_t kind = item.kind;
  const uint16_t slot = place.minuteSlot;
  const uint16_t slotCount = place.slotCount;

  SectionLock hold(lock_);
  if (!open_) return false;
  const std::string& path = settings_.mavtlPath;
  // A row of the quote table that this table does not hold (the two were
  // initialised apart), or a slot beyond the row's layout, stores nothing.
  if (row < count_ && slot < UsableSlots(slotCount)) {
    const std::size_t index = TLIndex(row, slot, kind);
    tl_[index] = TLTrendRecord{item.value1, item.value2, item.value3};
    WriteTLElementLocked(index, path);
  }
  return true;
}

void MTrendData::WriteTLElementLocked(std::size_t index, const std::string& path) {
  if (!tlFile_.IsOpen()) {
    const int32_t opened = OpenOrCreateFile(tlFile_, path);
    if (opened != 1) {
      LogError(0, "<DataIO>创建走势文件发生错误[%s]", MErrorCode::GetText(opened).c_str());
      return;
    }
  }
  const int32_t offset = static_cast<int32_t>(index * sizeof(TLTrendRecord));
  const WriteOutcome outcome =
      WriteWithRetries(tlFile_, offset, &tl_[index], sizeof(TLTrendRecord));
  if (!outcome.ok) {
    LogError(0, "<DataIO>写入走势到tl文件发生错误");
    tlFile_.Close();
    return;
  }
  if (outcome.retries > 0) {
    LogError(0, "<DataIO>写入走势到tl文件%s重试%d次", path.c_str(), outcome.retries);
  }
  FileWrittenLazily(tlFile_);
}

void MTrendData::CloseFiles() {
  SectionLock hold(lock_);
  tlFile_.Close();
  trendFile_.Close();
  extraFile_.Close();
}

int32_t MTrendData::Count() {
  SectionLock hold(lock_);
  return count_;
}

bool MTrendData::CopyTrend(uint16_t row, uint16_t slot, TrendRecord* trend, TrendExRecord* extra) {
  SectionLock hold(lock_);
  if (row >= count_ || slot >= kTrendSlots) return false;
  const std::size_t index = TrendIndex(row, slot);
  if (trend != nullptr) *trend = trend_[index];
  if (extra != nullptr) *extra = extra_[index];
  return true;
}

bool MTrendData::CopyTL(uint16_t row, uint16_t slot, uint16_t kind, TLTrendRecord* out) {
  SectionLock hold(lock_);
  if (row >= count_ || slot >= kTrendSlots || kind >= kTLKinds) return false;
  if (out != nullptr) *out = tl_[TLIndex(row, slot, kind)];
  return true;
}
