// The quote table: loading the day's rows (from mavnow.kdt / mavnowex.kdt, or
// from the driver's name table and snapshot with the day-line fallback for the
// previous references), applying decoded quotes, and the two real-time files.
//
// Row kinds by category: plain rows (0, 1, 2 and categories above 2 not
// divisible by 3), aggregate rows (above 2 and divisible by 3: a product's
// summary) and member rows (category mod 3 = 2: the contracts an aggregate row
// sums, found by name at or after the aggregate row).
#include "SrvUnit/store/base_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/store_links.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"

namespace {

// A failed write's result is the bytes written or the error code: the first
// number of the length message is the bytes, the error follows in brackets.
int32_t BytesWritten(int32_t written) { return written < 0 ? 0 : written; }
std::string FailureText(int32_t written) {
  std::string text;
  if (written >= 0) return text;
  text += '[';
  text += MErrorCode::GetText(written);
  text += ']';
  return text;
}

// The fields of a day-line bar (40 bytes) read here: date at 0, close at 16,
// open-interest word at 32.
constexpr int32_t kDayBarSize = 40;
constexpr int kDayBarDate = 0;
constexpr int kDayBarClose = 16;
constexpr int kDayBarOpenInterest = 32;

struct DayBarFields {
  int32_t date = 0;
  int32_t close = 0;
  uint32_t openInterest = 0;
};

bool IsAggregate(uint8_t category) { return category > 2 && category % 3 == 0; }
bool IsMember(uint8_t category) { return category % 3 == 2; }

// A double count as a plain 32-bit word, truncated toward zero; values outside
// the word's range are held at its ends.
uint32_t TruncU32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive (ASCII) comparison of at most n bytes, ending at a NUL.
bool NamesMatch(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    const char ca = AsciiLower(a[i]);
    if (ca != AsciiLower(b[i])) return false;
    if (ca == '\0') return true;
  }
  return true;
}

bool StartsWithPta(const char name[8]) {
  return AsciiLower(name[0]) == 'p' && AsciiLower(name[1]) == 't' && AsciiLower(name[2]) == 'a';
}

std::string FieldString(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

bool ReadBarAt(MFile& file, int32_t offset, DayBarFields* bar) {
  uint8_t bytes[kDayBarSize];
  if (file.ReadAt(offset, bytes, sizeof bytes) != kDayBarSize) return false;
  std::memcpy(&bar->date, bytes + kDayBarDate, sizeof bar->date);
  std::memcpy(&bar->close, bytes + kDayBarClose, sizeof bar->close);
  std::memcpy(&bar->openInterest, bytes + kDayBarOpenInterest, sizeof bar->openInterest);
  return true;
}

// The latest bar of the day-line file dated before today (the last bar, or
// the one before it when the last is today's). -1 the file does not open;
// 0 no such bar; 1 found. Only whole bars are read: a torn tail is ignored.
int32_t ReadPreviousDayBar(const std::string& path, int32_t today, DayBarFields* bar) {
  MFile file;
  if (file.Open(path, kFileReadShared) != 1) return -1;
  int32_t size = file.Size();
  if (size < 0) size = 0;
  const int32_t whole = size - size % kDayBarSize;
  if (whole < kDayBarSize) return 0;
  if (!ReadBarAt(file, whole - kDayBarSize, bar)) return 0;
  if (bar->date < today) return 1;
  if (whole < 2 * kDayBarSize) return 0;
  return ReadBarAt(file, whole - 2 * kDayBarSize, bar) ? 1 : 0;
}

}  // namespace

// ---- Init and Reset ----------------------------------------------------------

int32_t MBaseData::Init(const StoreSettings& settings, int32_t count) {
  Reset();
  {
    SectionLock hold(lock_);
    settings_ = settings;
    cacheMavnow_ = settings_.cacheMavnow;
  }
  if (count <= 0) {
    LogError(0, "<DataIO>初始化发生错误[商品数量=%d小于等于0]", count);
    return -1;
  }

  SectionLock hold(lock_);
  try {
    records_.assign(static_cast<std::size_t>(count), QuoteRecord{});
    ex_.assign(static_cast<std::size_t>(count), QuoteExRecord{});
  } catch (const std::bad_alloc&) {
    ResetLocked();
    LogError(0, "<DataIO>初始化发生错误[没有足够的内存可以分配]");
    return -2;
  }
  count_ = count;

  const ReadBack back = ReadFilesLocked();
  if (!back.recordsOpened && !back.exOpened) return BuildFromDriverLocked();
  return CheckReloadedLocked(back);
}

// Reads what each file holds of the table; rows the file does not hold whole
// stay zero.
MBaseData::ReadBack MBaseData::ReadFilesLocked() {
  const StoreSettings& config = settings_;
  ReadBack back;
  MFile file;
  const uint32_t count = static_cast<uint32_t>(count_);
  const auto readRows = [&](const std::string& path, void* data, uint32_t rowBytes, bool* opened,
                            int32_t* rows, int32_t* size) {
    if (file.Open(path, kFileReadShared) != 1) return;
    *opened = true;
    *size = file.Size();
    const uint32_t want = count * rowBytes;
    const int32_t read = file.ReadAt(0, data, want);
    file.Close();
    *rows = read > 0 ? read / static_cast<int32_t>(rowBytes) : 0;
    auto* bytes = static_cast<uint8_t*>(data);
    std::memset(bytes + static_cast<uint32_t>(*rows) * rowBytes, 0,
                want - static_cast<uint32_t>(*rows) * rowBytes);
  };
  readRows(config.mavnowexPath, ex_.data(), sizeof(QuoteExRecord), &back.exOpened, &back.exRows,
           &back.exSize);
  readRows(config.mavnowPath, records_.data(), sizeof(QuoteRecord), &back.recordsOpened,
           &back.recordRows, &back.recordSize);
  return back;
}

namespace {

// Why a record read back on the same day cannot be the row's, or nullptr.
const char* RecordDamage(const QuoteRecord& record, const NameCodeEntry& entry) {
  if (record.category != entry.category ||
      std::memcmp(record.code, entry.code, sizeof record.code) != 0) {
    return "代码或类别与名称代码表不符";
  }
  if (record.simNetValue != 0 || record.reserved119 != 0 || record.reserved127 != 0) {
    return "保留字段不为0";
  }
  if (!(record.amount >= 0.0f) || record.amount > 3.4e38f) return "成交金额错误";
  return nullptr;
}

}  // namespace

// The driver's name table and snapshot, one entry per row; on a failure the
// table is reset and the result is the initialisation's error.
int32_t MBaseData::FetchDriverDayLocked(std::vector<NameCodeEntry>* names,
                                        std::vector<DecodedQuote>* quotes) {
  try {
    names->resize(static_cast<std::size_t>(count_));
    quotes->resize(static_cast<std::size_t>(count_));
  } catch (const std::bad_alloc&) {
    ResetLocked();
    LogError(0, "<DataIO>初始化发生错误[没有足够的内存可以分配]");
    return -3;
  }
  const uint16_t capacity = static_cast<uint16_t>(count_);
  if (StoreMarketSource().GetNameTable(names->data(), capacity) != count_) {
    ResetLocked();
    LogError(0, "<DataIO>初始化发生错误[获取名称代码表数据错误]");
    return kDriverNoDataYet;
  }
  if (StoreMarketSource().GetDynamicData(quotes->data(), capacity) != count_) {
    ResetLocked();
    LogError(0, "<DataIO>初始化发生错误[获取动态数据错误]");
    return kDriverNoDataYet;
  }
  return 1;
}

// The same-day reload: every row read back is checked against the driver's
// name table; a row the file does not hold, or holds damaged, is built from
// the driver's snapshot as a new day's row is, and the file is written again.
// The snapshot stays for CheckVolumes, which needs the tick chains.
int32_t MBaseData::CheckReloadedLocked(const ReadBack& back) {
  const StoreSettings& config = settings_;
  std::vector<NameCodeEntry> names;
  std::vector<DecodedQuote> quotes;
  const int32_t fetched = FetchDriverDayLocked(&names, &quotes);
  if (fetched != 1) return fetched;

  const uint32_t recordBytes = static_cast<uint32_t>(count_) * sizeof(QuoteRecord);
  const uint32_t exBytes = static_cast<uint32_t>(count_) * sizeof(QuoteExRecord);
  bool rewriteRecords = back.recordSize != static_cast<int32_t>(recordBytes);
  bool rewriteEx = back.exSize != static_cast<int32_t>(exBytes);
  if (rewriteRecords) {
    LogError(0, "<DataIO>实时文件%s长度错误[%d字节，应为%u字节]，按驱动的快照重建缺少的行",
             config.mavnowPath.c_str(), back.recordSize, recordBytes);
  }
  if (rewriteEx) {
    LogError(0, "<DataIO>实时文件%s长度错误[%d字节，应为%u字节]，按驱动的快照重建缺少的行",
             config.mavnowexPath.c_str(), back.exSize, exBytes);
  }
  int32_t damaged = 0;
  for (int32_t r = 0; r < count_; ++r) {
    bool rebuilt = false;
    if (r >= back.recordRows) {
      BuildRecord(r, names[r], quotes[r]);
      rebuilt = rewriteRecords = true;
    } else if (const char* why = RecordDamage(records_[r], names[r]); why != nullptr) {
      if (++damaged <= kDamagedRowsLogged) {
        LogError(0, "<DataIO>动态数据[%d]%s损坏[%s]，按驱动的快照重建", r,
                 FieldString(names[r].code, sizeof names[r].code).c_str(), why);
      }
      BuildRecord(r, names[r], quotes[r]);
      rebuilt = rewriteRecords = true;
    }
    if (r >= back.exRows) {
      BuildEx(r, names[r], quotes[r]);
      rebuilt = rewriteEx = true;
    }
    if (rebuilt) ApplyDayLineFallback(r);
  }
  if (damaged > kDamagedRowsLogged) {
    LogError(0, "<DataIO>动态数据共%d行损坏，已按驱动的快照重建", damaged);
  }
  snapshot_ = std::move(quotes);
  names_ = std::move(names);
  if (rewriteRecords) RewriteMavnowLocked();
  if (rewriteEx) RewriteMavnowexLocked();
  return 1;
}

int32_t MBaseData::CheckVolumes(const std::vector<double>& lastTickVolumes) {
  SectionLock hold(lock_);
  int32_t damaged = 0;
  if (snapshot_.size() == static_cast<std::size_t>(count_) &&
      names_.size() == static_cast<std::size_t>(count_)) {
    for (int32_t r = 0; r < count_; ++r) {
      // The driver's snapshot is the day's latest volume, the row's last tick
      // at least as late as the record: a record beyond both refuses every
      // later update of the row as going backwards.
      const double stored = DecodeCount(records_[r].volume);
      double bound = snapshot_[r].volume;
      if (static_cast<std::size_t>(r) < lastTickVolumes.size()) {
        bound = std::max(bound, lastTickVolumes[r]);
      }
      if (stored <= bound) continue;
      if (++damaged <= kDamagedRowsLogged) {
        LogError(
            0,
            "<DataIO>动态数据[%d]%s损坏[成交量%.0f大于驱动快照和明细数据的%.0f]，按驱动的快照重建",
            r, FieldString(names_[r].code, sizeof names_[r].code).c_str(), stored, bound);
      }
      BuildRecord(r, names_[r], snapshot_[r]);
      ApplyDayLineFallback(r);
    }
    if (damaged > kDamagedRowsLogged) {
      LogError(0, "<DataIO>动态数据共%d行损坏，已按驱动的快照重建", damaged);
    }
    if (damaged > 0) RewriteMavnowLocked();
  }
  std::vector<DecodedQuote>().swap(snapshot_);
  std::vector<NameCodeEntry>().swap(names_);
  return damaged;
}

// The whole table of each file, cut to its length.
void MBaseData::RewriteMavnowLocked() {
  const uint32_t bytes = static_cast<uint32_t>(count_) * sizeof(QuoteRecord);
  WriteMavnowLocked(0, records_.data(), bytes);
  if (mavnow_.IsOpen() && mavnow_.Size() > static_cast<int32_t>(bytes)) {
    mavnow_.SetLength(static_cast<int32_t>(bytes));
  }
}

void MBaseData::RewriteMavnowexLocked() {
  const uint32_t bytes = static_cast<uint32_t>(count_) * sizeof(QuoteExRecord);
  MFile file;
  if (file.Open(settings_.mavnowexPath, kFileReadWriteShared | kFileNoFollow) == 1 &&
      file.Size() > static_cast<int32_t>(bytes)) {
    file.SetLength(static_cast<int32_t>(bytes));
  }
  file.Close();
  WriteMavnowexLocked();
}

int32_t MBaseData::BuildFromDriverLocked() {
  const StoreSettings& config = settings_;
  const std::string mavnowPath = config.mavnowPath;
  const std::string mavnowexPath = config.mavnowexPath;
  if (MFile::Exists(mavnowPath)) MFile::Delete(mavnowPath);
  if (MFile::Exists(mavnowexPath)) MFile::Delete(mavnowexPath);

  std::vector<NameCodeEntry> names;
  std::vector<DecodedQuote> quotes;
  const int32_t fetched = FetchDriverDayLocked(&names, &quotes);
  if (fetched != 1) return fetched;

  for (int32_t r = 0; r < count_; ++r) {
    BuildRow(r, names[r], quotes[r]);
    ApplyDayLineFallback(r);
  }
  std::vector<DecodedQuote>().swap(quotes);
  std::vector<NameCodeEntry>().swap(names);

  WriteMavnowLocked(0, records_.data(), static_cast<uint32_t>(count_) * sizeof(QuoteRecord));
  WriteMavnowexLocked();
  return 1;
}

void MBaseData::BuildRow(int32_t row, const NameCodeEntry& entry, const DecodedQuote& quote) {
  BuildRecord(row, entry, quote);
  BuildEx(row, entry, quote);
}

void MBaseData::BuildRecord(int32_t row, const NameCodeEntry& entry, const DecodedQuote& quote) {
  QuoteRecord& record = records_[row];
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.category = entry.category;
  std::memcpy(record.code, entry.code, sizeof record.code);
  record.closePrice = quote.closePrice;
  record.settlePrice = quote.settlePrice;
  record.preClose = quote.preClose;
  record.openPrice = quote.openPrice;
  record.highPrice = quote.highPrice;
  record.lowPrice = quote.lowPrice;
  record.lastPrice = quote.lastPrice;
  record.amount = quote.amount;
  record.volume = EncodeCount(quote.volume);
  record.openInterest = EncodeCount(quote.openInterest);
  BuildBook(record, quote);
}

void MBaseData::BuildEx(int32_t row, const NameCodeEntry& entry, const DecodedQuote& quote) {
  QuoteExRecord& ex = ex_[row];
  std::memset(static_cast<void*>(&ex), 0, sizeof ex);
  std::memcpy(ex.name, entry.name, sizeof ex.name);
  ex.limitUp = quote.limitUp;
  ex.limitDown = quote.limitDown;
  ex.preSettle = quote.preSettle;
  ex.preOpenInterest = EncodeCount(quote.preOpenInterest);
}

// Rows of categories above 2 without a previous open interest, and aggregate
// rows without a previous close, take them from their last day line before today.
void MBaseData::ApplyDayLineFallback(int32_t r) {
  const int32_t today = LocalDateNow();
  const StoreSettings& config = settings_;
  QuoteRecord& record = records_[r];
  QuoteExRecord& ex = ex_[r];
  if (record.category <= 2) return;
  const bool aggregate = IsAggregate(record.category);
  if (ex.preOpenInterest != 0 && !(aggregate && record.preClose == 0)) return;

  char code[7] = {};
  std::memcpy(code, record.code, sizeof record.code);
  DayBarFields bar;
  const int32_t found = ReadPreviousDayBar(config.DayLinePath(code), today, &bar);
  if (found < 0) {
    record.preClose = record.openPrice;
  } else if (found == 0) {
    if (aggregate) record.preClose = record.openPrice;
  } else {
    if (aggregate) record.preClose = bar.close;
    ex.preOpenInterest = bar.openInterest;
  }
}

MBaseData::~MBaseData() {
  Reset();
  TheFileFlusher().Cancel(&retry_);
}

void MBaseData::Reset() {
  SectionLock hold(lock_);
  ResetLocked();
}

void MBaseData::ResetLocked() {
  // A stop or a new table: what an outage held goes to the files it was
  // meant for (never reopened by path: the day may have moved on).
  WriteHeldLocked(3, false);
  mavnowOutage_.Reset();
  mavnowexOutage_.Reset();
  mavnowex_.Close();
  std::vector<QuoteRecord>().swap(records_);
  std::vector<QuoteExRecord>().swap(ex_);
  std::vector<DecodedQuote>().swap(snapshot_);
  std::vector<NameCodeEntry>().swap(names_);
  count_ = 0;
  mavnow_.Close();
}

// ---- Update ------------------------------------------------------------------

int32_t MBaseData::Update(const DecodedQuote& quote, const RowPlace& place) {
  SectionLock hold(lock_);
  const uint16_t row = quote.row;
  if (row >= count_) {
    LogError(0, "<MBaseData>不能更新动态数据[序号错误%d>=%d]", row, count_);
    return -1;
  }
  QuoteRecord& record = records_[row];
  const double volume = quote.volume;
  const double storedVolume = DecodeCount(record.volume);
  if (storedVolume > volume) {
    LogView(0, "<MBaseData>不能更新动态数据[成交量错误%f<%d]", volume,
            static_cast<int32_t>(record.volume));
    return -2;
  }

  const QuoteRecord before = record;
  const uint32_t volumeWord = EncodeCount(volume);
  const int32_t lastPrice = quote.lastPrice;
  const int32_t result =
      (lastPrice == before.lastPrice && volumeWord == before.volume) ? kUnchanged : 1;

  double traded = 0.0;
  if (lastPrice != before.lastPrice || volumeWord > before.volume) {
    traded = volume - storedVolume;
    record.currentVolume = EncodeCount(traded);
  }
  ClassifyTrade(record, quote, traded);

  if (IsAggregate(record.category)) {
    ApplyAggregate(row, quote);
  } else {
    record.preClose = quote.preClose;
    record.openPrice = quote.openPrice;
    record.highPrice = quote.highPrice;
    record.lowPrice = quote.lowPrice;
    record.amount = quote.amount;
    record.volume = volumeWord;
  }

  record.lastPrice = lastPrice;
  record.closePrice = quote.closePrice;
  record.settlePrice = quote.settlePrice;
  record.openInterest = EncodeCount(quote.openInterest);
  BuildBook(record, quote);

  if (std::memcmp(&before, &record, sizeof record) != 0) {
    StoreRecordSink().SendQuote(place.Record(), record);
    if (!cacheMavnow_) {
      WriteMavnowLocked(static_cast<int32_t>(row) * static_cast<int32_t>(sizeof record), &record,
                        sizeof record);
    }
  }
  UpdateDailyReferenceLocked(row, quote, place.Record());
  return result;
}

// Inner and outer volume: the trade is set against the midpoint of the book
// as of the previous update (the quote's own book before the first trade); a
// trade above the midpoint counts in the inner volume.
void MBaseData::ClassifyTrade(QuoteRecord& record, const DecodedQuote& quote, double traded) {
  uint32_t bid = record.BidPrice(0);
  uint32_t ask = record.AskPrice(0);
  if (record.lastPrice == 0) {
    bid = static_cast<uint32_t>(quote.bid[0].price);
    ask = static_cast<uint32_t>(quote.ask[0].price);
  }
  double inner = DecodeCount(record.innerVolume);
  double outer = DecodeCount(record.outerVolume);
  if (bid != 0 && ask != 0) {
    const uint32_t mid = (bid + ask) / 2;
    const uint32_t last = static_cast<uint32_t>(quote.lastPrice);
    if (last > mid) {
      inner += traded;
    } else if (last < mid) {
      outer += traded;
    } else {
      inner += 0.5 * traded;
      outer += 0.5 * traded;
    }
  } else if (bid == 0 && ask != 0) {
    inner += traded;
  } else if (bid != 0 && ask == 0) {
    outer += traded;
  } else {
    inner += 0.5 * traded;
    outer += 0.5 * traded;
  }
  record.innerVolume = EncodeCount(inner);
  record.outerVolume = EncodeCount(outer);
  record.simNetValue = 0;
}

// An aggregate row sums the volumes and amounts of its member rows, found by
// name ("pta…" on 3 bytes, every other name on 4) from the row to the end.
void MBaseData::ApplyAggregate(uint16_t row, const DecodedQuote& quote) {
  QuoteRecord& record = records_[row];
  const char* name = ex_[row].name;
  const int length = StartsWithPta(name) ? 3 : 4;
  double inner = 0.0, outer = 0.0, volume = 0.0, amount = 0.0;
  bool found = false;
  for (int32_t i = row; i < count_; ++i) {
    const QuoteRecord& member = records_[i];
    if (!IsMember(member.category) || !NamesMatch(ex_[i].name, name, length)) continue;
    found = true;
    inner += DecodeCount(member.innerVolume);
    outer += DecodeCount(member.outerVolume);
    volume += DecodeCount(member.volume);
    amount += member.amount;
  }
  if (found) {
    record.innerVolume = EncodeCount(inner);
    record.outerVolume = EncodeCount(outer);
    record.volume = EncodeCount(volume);
    record.amount = static_cast<float>(amount);
  } else {
    record.volume = EncodeCount(quote.volume);
    record.amount = quote.amount;
  }

  const uint32_t last = static_cast<uint32_t>(quote.lastPrice);
  if (record.openPrice == 0) record.openPrice = quote.openPrice;
  if (record.highPrice == 0) {
    record.highPrice = quote.highPrice;
  } else if (last > static_cast<uint32_t>(record.highPrice)) {
    record.highPrice = quote.lastPrice;
  }
  if (record.lowPrice == 0) {
    record.lowPrice = quote.lowPrice;
  } else if (last < static_cast<uint32_t>(record.lowPrice)) {
    record.lowPrice = quote.lastPrice;
  }
}

void MBaseData::UpdateDailyReferenceLocked(uint16_t row, const DecodedQuote& quote,
                                           RecordPlace place) {
  QuoteExRecord& ex = ex_[row];
  const QuoteRecord& record = records_[row];
  const uint8_t category = record.category;
  const int32_t limitUp = quote.limitUp;
  const bool unchanged =
      limitUp == ex.limitUp && quote.limitDown == ex.limitDown && quote.preSettle == ex.preSettle &&
      (category >= 3 || quote.preOpenInterest == static_cast<double>(ex.preOpenInterest));
  if (unchanged) return;

  ex.limitUp = limitUp;
  ex.limitDown = quote.limitDown;
  ex.preSettle = quote.preSettle;
  if (category < 3) {
    ex.preOpenInterest = TruncU32(quote.preOpenInterest);
    LogInfo(0, "<DataIO>[%s]变更涨停send package[%d]", FieldString(ex.name, sizeof ex.name).c_str(),
            limitUp);
  }
  StoreRecordSink().SendDailyReference(place, record.code, ex);
  WriteMavnowexLocked(row);
}

void MBaseData::BuildBook(QuoteRecord& record, const DecodedQuote& quote) {
  record.bidPrice0.Set(static_cast<uint32_t>(quote.bid[0].price));
  record.bidVolume0 = TruncU32(quote.bid[0].volume);
  record.askPrice0.Set(static_cast<uint32_t>(quote.ask[0].price));
  record.askVolume0 = TruncU32(quote.ask[0].volume);
  for (int k = 1; k < DecodedQuote::kLevels; ++k) {
    record.bids[k - 1].price.Set(static_cast<uint32_t>(quote.bid[k].price));
    record.bids[k - 1].volume.Set(TruncU32(quote.bid[k].volume));
    record.asks[k - 1].price.Set(static_cast<uint32_t>(quote.ask[k].price));
    record.asks[k - 1].volume.Set(TruncU32(quote.ask[k].volume));
  }
}

int32_t MBaseData::Flush() {
  SectionLock hold(lock_);
  WriteHeldLocked(3, true);
  if (count_ > 0 && cacheMavnow_) {
    WriteMavnowLocked(0, records_.data(), static_cast<uint32_t>(count_) * sizeof(QuoteRecord));
  }
  hold.Leave();
  // The minute flush and the close of day leave every written file on the disk.
  TheFileFlusher().SyncAll();
  return 1;
}

// ---- Files -------------------------------------------------------------------

void MBaseData::WriteMavnowLocked(int32_t offset, const void* data, uint32_t length) {
  // In an outage the background pass writes the whole table.
  if (mavnowOutage_.Active()) return;
  if (!mavnow_.IsOpen()) {
    const int32_t opened = OpenOrCreateFile(mavnow_, settings_.mavnowPath);
    if (opened != 1) {
      if (mavnowOutage_.Fail()) {
        LogError(0, "<DataIO>写入mavnow文件发生错误[%s]", MErrorCode::GetText(opened).c_str());
        TheFileFlusher().Schedule(&retry_);
      }
      return;
    }
  }
  int32_t written = 0;
  if (!WriteOnce(mavnow_, offset, data, length, &written)) {
    // The file stays open: the pass retries on this descriptor.
    if (mavnowOutage_.Fail()) {
      LogError(0, "<DataIO>写入mavnow文件长度发生错误[%d!=%d]%s", BytesWritten(written),
               static_cast<int32_t>(length), FailureText(written).c_str());
      TheFileFlusher().Schedule(&retry_);
    }
    return;
  }
  FileWritten(mavnow_);
}

void MBaseData::WriteMavnowexLocked(int32_t row) {
  if (mavnowexOutage_.Active()) return;
  const int32_t opened = OpenOrCreateFile(mavnowex_, settings_.mavnowexPath);
  if (opened != 1) {
    if (mavnowexOutage_.Fail()) {
      LogError(0, "<DataIO>写入mavnowex文件发生错误[%s]", MErrorCode::GetText(opened).c_str());
      TheFileFlusher().Schedule(&retry_);
    }
    return;
  }
  const uint32_t whole = static_cast<uint32_t>(count_) * sizeof(QuoteExRecord);
  const int32_t size = mavnowex_.Size();
  // One row when the file holds the whole table already: the bytes are those
  // of a rewrite of the whole table.
  const bool oneRow = row >= 0 && row < count_ && size >= static_cast<int32_t>(whole);
  const int32_t offset = oneRow ? row * static_cast<int32_t>(sizeof(QuoteExRecord)) : 0;
  const void* data = oneRow ? static_cast<const void*>(&ex_[row]) : ex_.data();
  const uint32_t length = oneRow ? sizeof(QuoteExRecord) : whole;
  int32_t written = 0;
  if (!WriteOnce(mavnowex_, offset, data, length, &written)) {
    if (mavnowexOutage_.Fail()) {
      LogError(0, "<DataIO>写入mavnowex文件长度发生错误[%d!=%d]%s", BytesWritten(written),
               static_cast<int32_t>(length), FailureText(written).c_str());
      TheFileFlusher().Schedule(&retry_);
    }
    return;  // kept open while the outage holds the table
  }
  FileWrittenLazily(mavnowex_);  // on the disk at the next minute flush
  mavnowex_.Close();
}

// Writes the whole table of each file in an outage, up to `attempts` times
// 50 ms apart; `reopen` lets a file without a descriptor be opened by its path.
bool MBaseData::WriteHeldLocked(int attempts, bool reopen) {
  if (count_ == 0) return true;
  const StoreSettings& config = settings_;
  struct Held {
    MFile& file;
    WriteOutage& outage;
    std::string path;
    const void* data;
    uint32_t length;
    const char* recovered;
    bool closeAfter;
  };
  Held held[] = {
      {mavnow_, mavnowOutage_, config.mavnowPath, records_.data(),
       static_cast<uint32_t>(count_ * sizeof(QuoteRecord)), "<DataIO>写入mavnow文件%s重试%d次",
       false},
      {mavnowex_, mavnowexOutage_, config.mavnowexPath, ex_.data(),
       static_cast<uint32_t>(count_ * sizeof(QuoteExRecord)), "<DataIO>写入mavnowex文件%s重试%d次",
       true},
  };
  bool clear = true;
  for (Held& h : held) {
    if (!h.outage.Active()) continue;
    bool ok = false;
    for (int attempt = 0; attempt < attempts && !ok; ++attempt) {
      if (attempt > 0) WaitBeforeRetry();
      const bool open = h.file.IsOpen() || (reopen && OpenOrCreateFile(h.file, h.path) == 1);
      ok = open && WriteOnce(h.file, 0, h.data, h.length);
      if (!ok) h.outage.Fail();
    }
    int32_t failures = 0;
    if (ok && h.outage.Recover(&failures)) {
      LogError(0, h.recovered, h.path.c_str(), failures);
      if (h.closeAfter) {
        FileWrittenLazily(h.file);
        h.file.Close();
      } else {
        FileWritten(h.file);
      }
    }
    clear = clear && ok;
  }
  return clear;
}

bool MBaseData::RetryWrites() {
  SectionLock hold(lock_);
  return WriteHeldLocked(1, true);
}

void MBaseData::CloseFile() {
  SectionLock hold(lock_);
  // The day's files are done: what an outage still holds is given up.
  WriteHeldLocked(3, false);
  mavnowOutage_.Reset();
  mavnowexOutage_.Reset();
  mavnowex_.Close();
  mavnow_.Close();
}

// ---- Queries -----------------------------------------------------------------

int32_t MBaseData::Find(const char code[6]) {
  SectionLock hold(lock_);
  return FindLocked(code);
}

int32_t MBaseData::FindLocked(const char code[6]) {
  for (int32_t r = 0; r < count_; ++r) {
    if (std::memcmp(records_[r].code, code, sizeof records_[r].code) == 0) return r;
  }
  return -1;
}

int32_t MBaseData::GetRecord(QuoteRecord* out, const char code[6]) {
  if (out == nullptr) return -1;
  SectionLock hold(lock_);
  const int32_t row = FindLocked(code);
  if (row < 0) return -2;
  *out = records_[row];
  return 1;
}

int32_t MBaseData::GetPreClose(uint16_t row) {
  SectionLock hold(lock_);
  if (row >= count_) return -1;
  return records_[row].preClose;
}

std::string MBaseData::GetCode(uint16_t row) {
  SectionLock hold(lock_);
  if (row >= count_) return std::string();
  return FieldString(records_[row].code, sizeof records_[row].code);
}

bool MBaseData::HasTraded(uint16_t row) {
  SectionLock hold(lock_);
  return HasTradedLocked(row);
}

bool MBaseData::HasTradedLocked(uint16_t row) {
  if (row >= count_) return false;
  const QuoteRecord& record = records_[row];
  return record.openPrice != 0 || record.highPrice != 0 || record.lowPrice != 0 ||
         record.closePrice != 0;
}

int32_t MBaseData::Count() {
  SectionLock hold(lock_);
  return count_;
}

void MBaseData::CopyTable(std::vector<QuoteRecord>* records, std::vector<QuoteExRecord>* ex) {
  SectionLock hold(lock_);
  std::size_t count = static_cast<std::size_t>(count_ > 0 ? count_ : 0);
  count = std::min({count, records_.size(), ex_.size()});
  if (records != nullptr) records->assign(records_.begin(), records_.begin() + count);
  if (ex != nullptr) ex->assign(ex_.begin(), ex_.begin() + count);
}

bool MBaseData::CopyRow(uint16_t row, QuoteRecord* record, QuoteExRecord* ex) {
  SectionLock hold(lock_);
  if (row >= count_) return false;
  if (record != nullptr) *record = records_[row];
  if (ex != nullptr) *ex = ex_[row];
  return true;
}
