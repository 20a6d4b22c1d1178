// The quote table's close of day: the backup copies of the two real-time
// quote files, today's bar in every traded instrument's day-line file, the
// CDP file (pivot levels and trend balance from the last six bars) and the
// name table.
//
// Day-line files are read and extended in whole 40-byte bars only (MBarFile):
// a torn bar at the end of a file is written over, bars dated after today are
// cut off as damage, so the file stays a whole number of bars in date order.
// Each file costs one open, its length, one read of its last bars and one
// write; the last six bars of every file written are kept for the CDP records,
// so that the files are not read again. The CDP file and the name table are
// built in memory and replace the old files whole (RewriteWholeFile). The CDP
// values are 32-bit and wrap, as the readers of cdptbp.kdt expect.
#include <algorithm>
#include <cstring>
#include <vector>

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/bar_file.h"
#include "SrvUnit/store/base_data.h"
#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/realtime_files.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"

namespace {

constexpr int32_t kBarSize = static_cast<int32_t>(sizeof(DayBar));
constexpr int kCdpDays = 6;   // bars a CDP record is computed from
constexpr int kFiveDays = 5;  // entries of the five-day arrays

// The code of a record as a terminated string (six characters carry no NUL).
std::string CodeText(const char code[6]) { return std::string(code, strnlen(code, 6)); }

// The file's length rounded down to whole bars (0 when it cannot be read).
int32_t WholeBarBytes(MFile& file, int32_t* size) {
  *size = file.Size();
  if (*size < 0) *size = 0;
  return *size - *size % kBarSize;
}

uint32_t DayBarDate(const uint8_t* bar) {
  int32_t date;
  std::memcpy(&date, bar, sizeof date);
  return static_cast<uint32_t>(date);
}

// trunc(amount × 0.001) in single precision; a value beyond the field's range
// is held at its ends.
int32_t AmountThousands(float amount) {
  const float thousands = amount * 0.001f;
  if (thousands != thousands) return 0;
  if (thousands >= 2147483648.0f) return INT32_MAX;
  if (thousands <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(thousands);
}

DayBar MakeDayBar(const QuoteRecord& record, int32_t today) {
  DayBar bar{};
  bar.date = today;
  bar.openPrice = record.openPrice;
  bar.highPrice = record.highPrice;
  bar.lowPrice = record.lowPrice;
  bar.closePrice = record.lastPrice;
  bar.amountThousands = AmountThousands(record.amount);
  bar.volume = record.volume;
  bar.settlePrice = record.settlePrice;
  bar.openInterest = record.openInterest;
  bar.reserved = 0;
  return bar;
}

// 32-bit wrapping arithmetic: values are carried as unsigned words and read
// back as signed ones where a signed result is needed.
uint32_t U(int32_t value) { return static_cast<uint32_t>(value); }
int32_t S(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

int32_t MBaseData::CloseDay(const std::string& backupDirectory, const CloseStopRequest& stop) {
  const int32_t today = LocalDateNow();
  int32_t failed = 0;
  std::vector<DayLineTail> tails;
  {
    // The copies are taken under the lock too, so that no update rewrites a
    // record of mavnow.kdt while it is being copied.
    SectionLock hold(lock_);
    if (!BackupRealtimeFile(settings_.realtimeDir, RealtimeFile::kMavnow, backupDirectory))
      ++failed;
    if (StopRequested(stop)) return failed;
    if (!BackupRealtimeFile(settings_.realtimeDir, RealtimeFile::kMavnowex, backupDirectory))
      ++failed;
    if (StopRequested(stop)) return failed;
    failed += AppendDayBarsLocked(today, stop, &tails);
  }
  if (StopRequested(stop)) return failed;
  if (WriteCdpFileFrom(&tails) != 1) ++failed;
  if (StopRequested(stop)) return failed;
  if (WriteNameTable() != 1) ++failed;
  CloseFile();
  return failed;
}

int32_t MBaseData::AppendDayBarsLocked(int32_t today, const CloseStopRequest& stop,
                                       std::vector<DayLineTail>* tails) {
  const StoreSettings& config = settings_;
  tails->assign(static_cast<std::size_t>(count_), DayLineTail{});
  if (RefuseLinkedDirectory(settings_.rootPath, DirectoryOf(config.DayLinePath("")))) return 1;
  int32_t failed = 0;
  for (int32_t r = 0; r < count_; ++r) {
    const uint16_t row = static_cast<uint16_t>(r);
    if (!HasTradedLocked(row)) continue;
    if (StopRequested(stop)) break;
    const QuoteRecord& record = records_[r];
    MBarFile file("日线文件", DayBarDate);
    const int32_t opened = file.Open(config.DayLinePath(CodeText(record.code).c_str()));
    if (opened != 1) {
      LogError(0, "<DataIO>创建日线文件%s发生错误[%s]", file.Path().c_str(),
               MErrorCode::GetText(opened).c_str());
      ++failed;
      continue;
    }
    uint32_t at = 0;
    const int32_t placed = file.PlaceDay(today, 1, &at);
    if (placed < 0) {
      ++failed;
      continue;
    }
    // The bars the CDP record is computed from: the last six, ending with
    // today's (in the file already, or written now).
    DayLineTail& tail = (*tails)[r];
    const uint32_t end = placed == 0 ? file.Bars() : at;
    const uint32_t before = std::min<uint32_t>(end, placed == 0 ? kCdpDays : kCdpDays - 1);
    if (file.ReadBars(end - before, before, tail.bars) != 1) {
      ++failed;
      continue;
    }
    tail.count = before;
    if (placed == 0) continue;  // already written today: the close ran before
    const DayBar bar = MakeDayBar(record, today);
    if (file.WriteBars(at, &bar, 1) != 1) {
      tail.count = 0;  // the CDP record reads the file as it is
      ++failed;
      continue;
    }
    tail.bars[tail.count++] = bar;
  }
  return failed;
}

int32_t MBaseData::WriteCdpFile() { return WriteCdpFileFrom(nullptr); }

int32_t MBaseData::WriteCdpFileFrom(const std::vector<DayLineTail>* tails) {
  SectionLock hold(lock_);
  const std::string path = settings_.cdpPath;
  std::vector<uint8_t> image(sizeof(CdpFileHeader));
  CdpFileHeader header{};
  header.date = LocalDateNow();
  header.reserved = 0;
  std::memcpy(image.data(), &header, sizeof header);
  CdpRecord record{};
  for (int32_t r = 0; r < count_; ++r) {
    const uint16_t row = static_cast<uint16_t>(r);
    const bool known =
        tails != nullptr && static_cast<std::size_t>(r) < tails->size() && (*tails)[r].count > 0;
    const int32_t filled = known ? FillCdp(row, records_[r].code, (*tails)[r].bars,
                                           static_cast<int32_t>((*tails)[r].count), &record)
                                 : ComputeCdpLocked(row, records_[r].code, &record);
    if (filled > 0) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
      image.insert(image.end(), bytes, bytes + sizeof record);
    }
  }
  return RewriteWholeFile(path, image.data(), static_cast<uint32_t>(image.size()),
                          "<DataIO>创建CDP文件%s发生错误[%s]", "<DataIO>写入CDP文件%s发生错误[%s]");
}

int32_t MBaseData::ComputeCdp(uint16_t row, const char code[6], CdpRecord* out) {
  SectionLock hold(lock_);
  return ComputeCdpLocked(row, code, out);
}

int32_t MBaseData::ComputeCdpLocked(uint16_t row, const char code[6], CdpRecord* out) {
  if (row >= count_ || out == nullptr) return -3;
  MFile file;
  if (file.Open(settings_.DayLinePath(CodeText(code).c_str()), kFileReadShared) != 1) {
    return -1;
  }
  int32_t size = 0;
  const int32_t n = WholeBarBytes(file, &size) / kBarSize;
  if (n == 0) return -2;
  const int32_t k = std::min(n, kCdpDays);
  DayBar bars[kCdpDays];
  const int32_t length = k * kBarSize;
  if (file.ReadAt((n - k) * kBarSize, bars, static_cast<uint32_t>(length)) != length) return -2;
  file.Close();
  return FillCdp(row, code, bars, k, out);
}

int32_t MBaseData::FillCdp(uint16_t row, const char code[6], const DayBar* bars, int32_t k,
                           CdpRecord* out) {
  // D[5] is the latest bar (normally today's); missing older days repeat the
  // oldest bar read.
  DayBar days[kCdpDays];
  for (int32_t i = 0; i < k; ++i) days[kCdpDays - k + i] = bars[i];
  for (int i = 0; i < kCdpDays - k; ++i) days[i] = days[kCdpDays - k];
  int32_t c[kCdpDays];
  for (int i = 0; i < kCdpDays; ++i) c[i] = days[i].closePrice;

  CdpRecord cdp{};
  std::memcpy(cdp.code, code, sizeof cdp.code);
  // Day j is D[5 - j], latest first; days the file does not have stay 0.
  for (int j = 0; j < std::min(k, kFiveDays); ++j) {
    const DayBar& day = days[kCdpDays - 1 - j];
    cdp.volumes[j] = day.volume;
    cdp.opens[j] = day.openPrice;
    cdp.highs[j] = day.highPrice;
    cdp.lows[j] = day.lowPrice;
    cdp.closes[j] = day.closePrice;
  }

  const QuoteRecord& record = records_[row];
  const int32_t h = record.highPrice;
  const int32_t l = record.lowPrice;
  const int32_t ct = record.lastPrice;
  const uint32_t p = (U(h) + U(l) + U(ct)) / 3;
  const uint32_t twoP = 2 * p;

  // Trend balance.
  const int32_t m = S(U(c[4]) - U(c[2]));
  uint8_t direction = (m > S(U(c[3]) - U(c[1])) || m > S(U(c[2]) - U(c[0]))) ? 1 : 0;
  const int32_t u = S(U(c[5]) - U(c[3]));
  const int32_t t = S(U(c[4]) + U(direction == 1 ? std::min(u, m) : std::max(u, m)));
  if (U(ct) > U(t)) {
    direction = 1;
  } else if (U(ct) < U(t)) {
    direction = 0;
  }
  cdp.direction = direction;
  cdp.trendBalance = t;

  // Range.
  const int32_t range = std::max({S(U(ct) - U(l)), S(U(h) - U(c[4])), S(U(l) - U(c[4]))});
  cdp.rangeLow = S(p - U(range));
  cdp.rangeHigh2 = S(twoP - U(l));
  cdp.rangeHigh = S(p + U(range));
  cdp.rangeLow2 = S(twoP - U(h));

  // Pivot levels.
  cdp.highHigh = S(twoP + U(h) - 2 * U(l));
  cdp.high = S(twoP - U(l));
  cdp.pivot = S(p);
  cdp.low = S(twoP - U(h));
  cdp.lowLow = S(twoP + U(l) - 2 * U(h));

  *out = cdp;
  return 1;
}

int32_t MBaseData::WriteNameTable() {
  SectionLock hold(lock_);
  const std::string path = settings_.nametblPath;
  std::vector<NameTableRecord> entries(static_cast<std::size_t>(count_));
  for (int32_t r = 0; r < count_; ++r) {
    NameTableRecord& entry = entries[r];
    entry = NameTableRecord{};
    entry.category = records_[r].category;
    std::memcpy(entry.code, records_[r].code, sizeof entry.code);
    std::memcpy(entry.name, ex_[r].name, sizeof entry.name);
    entry.flag = 1;
  }
  return RewriteWholeFile(
      path, entries.data(), static_cast<uint32_t>(entries.size() * sizeof(NameTableRecord)),
      "<DataIO>创建名称代码表文件%s发生错误[%s]", "<DataIO>写入名称代码表文件%s发生错误[%s]");
}
