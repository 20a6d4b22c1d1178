// The market-information table: the day's market information and categories,
// full or partial initialisation, mavinfo.kdt, and the trading-minute slots.
#include "SrvUnit/store/market_table.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/realtime_files.h"
#include "SrvUnit/store/store_links.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"

namespace {

constexpr int32_t kNoData = kDriverNoDataYet;

// Turns an hhmmss clock value into a minute of the day and drops the seconds: 93015 gives 9 × 60 +
// 30 = 570.
int32_t MinuteOfDay(int32_t hhmmss) { return (hhmmss / 10000) * 60 + (hhmmss % 10000) / 100; }

// Categories 0–2 (stock-index futures) trade 09:15–11:30 and 13:00–15:15 in
// 271 slots; categories 3–11 (commodities) 09:00–11:30 and 13:30–15:00 in 241.
void FillEntry(CategoryEntry& entry, const CategoryInfo& category, uint8_t bookDepth,
               bool layout241, int32_t marketMinute) {
  std::memcpy(entry.name, category.name, sizeof entry.name);
  entry.sessionCount = 2;
  if (layout241) {
    // Session bounds are minutes of the day: 540 is 09:00 and 690 is 11:30. They must agree with
    // the limits in SlotForMinute, which works from its own constants.
    entry.sessions[0] = {540, 690};
    entry.sessions[1] = {810, 900};
    entry.slotCount = 241;
  } else {
    entry.sessions[0] = {555, 690};
    entry.sessions[1] = {780, 915};
    entry.slotCount = 271;
  }
  entry.constant29 = 1;
  entry.constant31 = 1;
  entry.currentSlot = MMarketTable::SlotForMinute(layout241, marketMinute);
  entry.priceMagnification = category.priceMagnification;
  entry.constant38 = 9;
  entry.bookDepth = bookDepth;
}

}  // namespace

int32_t MMarketTable::Init(const StoreSettings& settings) {
  Reset();
  SectionLock hold(lock_);
  settings_ = settings;
  MarketInfo info{};
  CategoryInfo categories[kMaxCategories]{};
  if (StoreMarketSource().GetMarketInfo(&info, categories, kMaxCategories) < 0) return kNoData;
  info_ = info;
  std::memcpy(categories_, categories, sizeof categories_);
  // A driver may report more categories than the 16 the table and the file hold.
  categoryCount_ = info_.categoryCount > kMaxCategories ? kMaxCategories : info_.categoryCount;
  const int32_t today = LocalDateNow();

  if (info_.marketDate != today) {
    if (!settings_.noCheckLocalDate) {
      LogError(0, "<DataIO>获取驱动数据日期不是当日，无法进行初始化操作[%d]", info_.marketDate);
      return -1;
    }
    LogError(0, "<DateIO>初始化过程强制将行情日期(%d)设置为本地日期(%d)", info_.marketDate, today);
    info_.marketDate = today;
  }

  markerPending_ = false;
  if (IsPartial(info_)) {
    LogInfo(0, "<DataIO>不需要完全初始化，直接读取文件中的数据...");
    file_.Close();
    info_.marketState = 0;
    std::memset(instrumentsPerCategory_, 0, sizeof instrumentsPerCategory_);
    for (int k = 0; k < header_.categoryCount && k < kMaxCategories; ++k) {
      instrumentsPerCategory_[k] = header_.categories[k].instrumentCount;
    }
    // The image is rebuilt now, so that the slot rules and the category
    // positions are right before the first clock of the day arrives.
    const MarketFileHeader stored = header_;
    BuildHeader();
    if (!damagedHeader_ && SameLayout(stored, header_)) return 1;
    // A header of today whose layout is damaged: the layout comes from the
    // driver's name table, and the header is written again once the other
    // tables are loaded. The other files are kept.
    const int32_t counted = CountNameTable();
    if (counted < 0) {
      hold.Leave();
      Reset();
      return counted;
    }
    BuildHeader();
    LogError(0, "<DataIO>实时文件%s内容错误，按驱动的名称代码表重建",
             settings_.mavinfoPath.c_str());
    markerPending_ = true;
    return 1;
  }

  file_.Close();
  return kFullInit;
}

int32_t MMarketTable::BeginFullDay() {
  SectionLock hold(lock_);
  info_.marketState = 0;
  const int32_t counted = CountNameTable();
  if (counted < 0) {
    hold.Leave();
    Reset();
    return counted;
  }
  // mavinfo.kdt marks a finished initialisation: it is written when the other
  // three tables have written their files (WriteMarker), so that a start cut
  // short anywhere before leaves no marker and the next start begins afresh.
  BuildHeader();
  markerPending_ = true;
  return 1;
}

// The per-category counts from the driver's name table: 1, -3 no memory,
// -7979 an incomplete table (both logged).
int32_t MMarketTable::CountNameTable() {
  std::vector<NameCodeEntry> names;
  try {
    names.resize(info_.instrumentCount);
  } catch (const std::bad_alloc&) {
    LogError(0, "<DataIO>初始化发生错误[没有足够的内存可以分配]");
    return -3;
  }
  const int32_t got = StoreMarketSource().GetNameTable(names.data(), info_.instrumentCount);
  if (got != info_.instrumentCount) {
    LogError(0, "<DataIO>初始化发生错误[获取名称代码表数据错误]");
    return kNoData;
  }
  std::memset(instrumentsPerCategory_, 0, sizeof instrumentsPerCategory_);
  for (const NameCodeEntry& entry : names) ++instrumentsPerCategory_[entry.category % 16];
  return 1;
}

bool MMarketTable::SameLayout(const MarketFileHeader& a, const MarketFileHeader& b) {
  if (a.constant10 != b.constant10 || a.constant12 != b.constant12 ||
      a.constant14 != b.constant14) {
    return false;
  }
  for (int k = 0; k < kMaxCategories; ++k) {
    const CategoryEntry& x = a.categories[k];
    const CategoryEntry& y = b.categories[k];
    if (x.instrumentCount != y.instrumentCount || x.firstRow != y.firstRow ||
        x.slotCount != y.slotCount) {
      return false;
    }
  }
  return true;
}

void MMarketTable::WriteMarker() {
  SectionLock hold(lock_);
  if (!markerPending_) return;
  markerPending_ = false;
  WriteFileLocked();
}

// The same-day path reloads every table from its file when mavinfo.kdt says
// the files are of this market day: its date and counts match the market
// information. The rest of a header damaged after those counts is rebuilt
// (damagedHeader_). A missing file starts the day afresh; a row table of the
// wrong length is read for what it holds and its table rebuilds the rest.
// mavtran.kdt must hold every row's first page: a start cut short while the
// file was being laid out (or a file cut short since) leaves rows whose chain
// has no start, and the day starts afresh from the driver, with one line.
bool MMarketTable::IsPartial(const MarketInfo& info) {
  const std::string& infoPath = settings_.mavinfoPath;
  damagedHeader_ = false;
  MFile file;
  if (file.Open(infoPath, kFileReadShared) != 1) return false;
  MarketFileHeader header{};
  const int32_t infoSize = file.Size();
  const int32_t read = file.ReadAt(0, &header, sizeof header);
  file.Close();
  constexpr int32_t kCountsEnd = offsetof(MarketFileHeader, instrumentCount) + 2;
  if (read < kCountsEnd) {
    LogError(0, "<DataIO>实时文件%s长度错误[%d字节，应为%u字节]，需要完全初始化", infoPath.c_str(),
             infoSize, static_cast<unsigned>(sizeof header));
    return false;
  }
  if (header.marketDate != info.marketDate || header.instrumentCount != info.instrumentCount ||
      header.categoryCount != info.categoryCount) {
    return false;
  }
  if (read != static_cast<int32_t>(sizeof header)) {
    LogError(0, "<DataIO>实时文件%s长度错误[%d字节，应为%u字节]", infoPath.c_str(), infoSize,
             static_cast<unsigned>(sizeof header));
    damagedHeader_ = true;
  }
  const uint32_t n = info.instrumentCount;
  for (const RealtimeFileEntry& entry : kRealtimeFiles) {
    if (entry.sameDay != SameDayCheck::kHeader &&
        !MFile::Exists(RealtimeFilePath(settings_.realtimeDir, entry))) {
      return false;
    }
  }
  for (const RealtimeFileEntry& entry : kRealtimeFiles) {
    if (entry.sameDay != SameDayCheck::kPages) continue;
    const std::string path = RealtimeFilePath(settings_.realtimeDir, entry);
    const uint32_t need = entry.headerBytes + n * entry.bytesPerRow;
    const int32_t opened = file.Open(path, kFileReadShared);
    const int32_t size = opened == 1 ? file.Size() : opened;
    file.Close();
    if (opened != 1 || size < 0) {
      LogError(0, "<DataIO>实时文件%s无法读取[%s]，需要完全初始化", path.c_str(),
               MErrorCode::GetText(opened != 1 ? opened : size).c_str());
      return false;
    }
    if (static_cast<uint32_t>(size) < need) {
      LogError(0, "<DataIO>实时文件%s长度错误[%d字节，应为%u字节]，需要完全初始化", path.c_str(),
               size, need);
      return false;
    }
  }
  header_ = header;
  return true;
}

void MMarketTable::Reset() {
  SectionLock hold(lock_);
  file_.Close();
  outage_.Reset();
  categoryCount_ = 0;
}

void MMarketTable::UpdateClock(int32_t date, int32_t time) {
  SectionLock hold(lock_);
  if (date != info_.marketDate) return;
  if (static_cast<uint32_t>(time) <= static_cast<uint32_t>(info_.marketTime)) return;
  info_.marketTime = time;
  if (time / 100 != lastMinute_) {
    WriteFileLocked();
    lastMinute_ = time / 100;
  }
}

void MMarketTable::WriteFile() {
  SectionLock hold(lock_);
  WriteFileLocked();
}

void MMarketTable::BuildHeader() {
  std::memset(&header_, 0, sizeof header_);
  const int32_t minute = MinuteOfDay(info_.marketTime);
  header_.marketDate = info_.marketDate;
  header_.marketMinute = static_cast<uint16_t>(minute);
  header_.categoryCount = static_cast<uint8_t>(categoryCount_);
  header_.instrumentCount = info_.instrumentCount;
  header_.constant10 = 1000;
  header_.constant12 = 271;
  header_.constant14 = 1;
  SetMarketFileCheckCode(header_, info_.checkCode);
  if (categoryCount_ < 2) return;

  for (int k = 0; k < 3; ++k) {
    FillEntry(header_.categories[k], categories_[k], settings_.BookDepth(k), false, minute);
  }
  // The stock-index group: four CSI 300 contracts from row 0, twelve further
  // contracts from row 4.
  const bool indexRows =
      instrumentsPerCategory_[0] + instrumentsPerCategory_[1] + instrumentsPerCategory_[2] > 0;
  header_.categories[1].instrumentCount = indexRows ? 4 : 0;
  header_.categories[2].instrumentCount = indexRows ? 12 : 0;
  header_.categories[2].firstRow =
      static_cast<uint16_t>(header_.categories[1].firstRow + header_.categories[1].instrumentCount);
  if (categoryCount_ != 12) return;
  for (int k = 3; k < 12; ++k) {
    CategoryEntry& entry = header_.categories[k];
    const CategoryEntry& previous = header_.categories[k - 1];
    FillEntry(entry, categories_[k], settings_.BookDepth(k), true, minute);
    entry.instrumentCount = static_cast<uint16_t>(instrumentsPerCategory_[k]);
    entry.firstRow = static_cast<uint16_t>(previous.firstRow + previous.instrumentCount);
  }
}

// A failure is logged once per outage (the first failed open or write), and
// the write that ends it once, with the failed attempts in between.
void MMarketTable::WriteFileLocked() {
  const std::string& path = settings_.mavinfoPath;
  if (!file_.IsOpen()) {
    const int32_t opened = OpenOrCreateFile(file_, path);
    if (opened < 0) {
      if (outage_.Fail()) {
        LogError(0, "<DataIO>创建mavinfo文件%s发生错误[%s]", path.c_str(),
                 MErrorCode::GetText(opened).c_str());
      }
      return;
    }
  }
  BuildHeader();
  if (categoryCount_ < 2) return;
  const WriteOutcome outcome = WriteWithRetries(file_, 0, &header_, sizeof header_);
  if (!outcome.ok) {
    if (outage_.Fail()) {
      LogError(0, "<DataIO>写入mavinfo文件%s发生错误[%s]", path.c_str(),
               MErrorCode::GetText(outcome.written).c_str());
    }
    file_.Close();
    return;
  }
  int32_t failures = 0;
  if (outage_.Recover(&failures)) {
    LogError(0, "<DataIO>写入mavinfo文件%s重试%d次", path.c_str(), failures + outcome.retries);
  } else if (outcome.retries > 0) {
    LogError(0, "<DataIO>写入mavinfo文件%s重试%d次", path.c_str(), outcome.retries);
  }
  FileWritten(file_);
}

uint16_t MMarketTable::GetInstrumentCount() {
  SectionLock hold(lock_);
  return info_.instrumentCount;
}

int32_t MMarketTable::GetMarketDate() {
  SectionLock hold(lock_);
  return info_.marketDate;
}

void MMarketTable::CopyMarketInfo(MarketInfo* out) {
  if (out == nullptr) return;
  SectionLock hold(lock_);
  *out = info_;
}

int32_t MMarketTable::GetCategory(CategoryInfo* out, int32_t index) {
  SectionLock hold(lock_);
  if (out == nullptr || index < 0 || index >= categoryCount_) return -1;
  *out = categories_[index];
  return 1;
}

int32_t MMarketTable::GetCategoryCount() {
  SectionLock hold(lock_);
  return categoryCount_;
}

RowPlace MMarketTable::PlaceOf(uint16_t row) {
  SectionLock hold(lock_);
  const bool layout241 = Uses241Slots(row);
  RowPlace place;
  place.minuteSlot = SlotForMinute(layout241, MinuteOfDay(info_.marketTime));
  place.slotCount = layout241 ? 241 : 271;
  place.categoryPosition = CategoryPositionLocked(row);
  return place;
}

uint16_t MMarketTable::GetCategoryPosition(uint16_t row) {
  SectionLock hold(lock_);
  return CategoryPositionLocked(row);
}

uint16_t MMarketTable::CategoryPositionLocked(uint16_t row) const {
  uint16_t position = 0xFFFF;
  for (int k = 0; k < categoryCount_; ++k) {
    const CategoryEntry& entry = header_.categories[k];
    if (entry.firstRow <= row && row < entry.firstRow + entry.instrumentCount) {
      position = static_cast<uint16_t>(row - entry.firstRow);
    }
  }
  return position;
}

// Commodity rows follow the index rows, so one comparison decides: with 16 index rows, row 15 uses
// 271 slots and row 16 uses 241. Reads header_, so the caller holds lock_.
bool MMarketTable::Uses241Slots(uint16_t row) {
  return categoryCount_ > 3 && row >= header_.categories[3].firstRow;
}

uint16_t MMarketTable::SlotCount(uint16_t row) {
  SectionLock hold(lock_);
  return Uses241Slots(row) ? 241 : 271;
}

uint16_t MMarketTable::MinuteSlot(uint16_t row) {
  SectionLock hold(lock_);
  return SlotForMinute(Uses241Slots(row), MinuteOfDay(info_.marketTime));
}

uint16_t MMarketTable::SlotMinute(uint16_t row, uint16_t slot) {
  SectionLock hold(lock_);
  return MinuteForSlot(Uses241Slots(row), slot);
}

void MMarketTable::CloseFile() {
  SectionLock hold(lock_);
  file_.Close();
}

int32_t MMarketTable::CloseDay(const std::string& backupDirectory) {
  SectionLock hold(lock_);
  const bool copied =
      BackupRealtimeFile(settings_.realtimeDir, RealtimeFile::kMavinfo, backupDirectory);
  file_.Close();
  return copied ? 0 : 1;
}

MarketFileHeader MMarketTable::HeaderImage() {
  SectionLock hold(lock_);
  return header_;
}
