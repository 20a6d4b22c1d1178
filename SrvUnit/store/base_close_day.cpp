// The quote table's close of day: the backup copies of the two real-time
// quote files, today's bar in every traded instrument's day-line file, the
// CDP file (pivot levels and trend balance from the last six bars) and the
// name table.
//
// Day-line files are read and extended in whole 40-byte bars only: a torn bar
// at the end of a file (a write cut short by a crash) is never read, and
// today's bar is written over it, so the file stays a whole number of bars.
// The CDP values are 32-bit and wrap, as the readers of cdptbp.kdt expect.
#include <algorithm>
#include <cstring>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/host/log.h"
#include "SrvUnit/store/base_data.h"
#include "SrvUnit/store/write_rule.h"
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

void MBaseData::CloseDay(const std::string& backupDirectory) {
  MConfigIO& config = ConfigIO();
  const int32_t today = LocalDateNow();
  {
    // The copies are taken under the lock too, so that no update rewrites a
    // record of mavnow.kdt while it is being copied.
    MAutoLock hold(&lock_);
    MFile::Copy(config.GetMavnowPath(), backupDirectory + "/mavnow.kdt", true);
    MFile::Copy(config.GetMavnowexPath(), backupDirectory + "/mavnowex.kdt", true);
    AppendDayBarsLocked(today);
  }
  WriteCdpFile();
  WriteNameTable();
  CloseFile();
}

void MBaseData::AppendDayBarsLocked(int32_t today) {
  MConfigIO& config = ConfigIO();
  for (int32_t r = 0; r < count_; ++r) {
    const uint16_t row = static_cast<uint16_t>(r);
    if (!HasTraded(row)) continue;
    const QuoteRecord& record = records_[r];
    const std::string path = config.GetDayLinePath(CodeText(record.code).c_str());
    MFile file;
    const int32_t opened = OpenOrCreateFile(file, path);
    if (opened != 1) {
      LogError(0, "<DataIO>创建日线文件%s发生错误[%s]", path.c_str(),
               MErrorCode::GetText(opened).c_str());
      continue;
    }
    int32_t size = 0;
    const int32_t whole = WholeBarBytes(file, &size);
    if (whole != size) {
      LogError(0, "<DataIO>日线文件%s长度错误[%d不是%d的整数倍],末尾%d字节不完整", path.c_str(),
               size, kBarSize, size - whole);
    }
    if (whole >= kBarSize) {
      DayBar last{};
      const int32_t read = file.ReadAt(whole - kBarSize, &last, sizeof last);
      if (read < 0) {
        LogError(0, "<DataIO>读取日线文件%s发生错误[%s]", path.c_str(),
                 MErrorCode::GetText(read).c_str());
        continue;
      }
      if (read != kBarSize) {
        LogError(0, "<DataIO>读取日线文件%s长度发生错误[%d!=%d]", path.c_str(), read, kBarSize);
        continue;
      }
      // Already written today (or dated later): the close job ran before.
      if (U(last.date) >= U(today)) continue;
    }
    // At the end of the whole bars: over a torn bar, if there is one.
    const DayBar bar = MakeDayBar(record, today);
    file.WriteAt(whole, &bar, sizeof bar);
  }
}

void MBaseData::WriteCdpFile() {
  MAutoLock hold(&lock_);
  const std::string path = ConfigIO().GetCdpPath();
  MFile file;
  const int32_t opened = OpenOrCreateFile(file, path);
  if (opened != 1) {
    hold.Leave();
    LogError(0, "<DataIO>创建CDP文件%s发生错误[%s]", path.c_str(),
             MErrorCode::GetText(opened).c_str());
    return;
  }
  CdpFileHeader header{};
  header.date = LocalDateNow();
  header.reserved = 0;
  file.Seek(0, kSeekBegin);
  file.Write(&header, sizeof header);
  CdpRecord record{};
  for (int32_t r = 0; r < count_; ++r) {
    if (ComputeCdp(static_cast<uint16_t>(r), records_[r].code, &record) > 0) {
      file.Write(&record, sizeof record);
    }
  }
  file.SetEndOfFile();
  file.Close();
}

int32_t MBaseData::ComputeCdp(uint16_t row, const char code[6], CdpRecord* out) {
  MAutoLock hold(&lock_);
  if (row >= count_ || out == nullptr) return -3;
  MFile file;
  if (file.Open(ConfigIO().GetDayLinePath(CodeText(code).c_str()), kFileReadShared) != 1) {
    return -1;
  }
  int32_t size = 0;
  const int32_t n = WholeBarBytes(file, &size) / kBarSize;
  if (n == 0) return -2;
  const int32_t k = std::min(n, kCdpDays);

  // D[5] is the latest bar (normally today's); missing older days repeat the
  // oldest bar read.
  DayBar days[kCdpDays];
  const int32_t length = k * kBarSize;
  if (file.ReadAt((n - k) * kBarSize, &days[kCdpDays - k], static_cast<uint32_t>(length)) !=
      length) {
    return -2;
  }
  file.Close();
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

void MBaseData::WriteNameTable() {
  MAutoLock hold(&lock_);
  const std::string path = ConfigIO().GetNametblPath();
  MFile file;
  const int32_t opened = OpenOrCreateFile(file, path);
  if (opened != 1) {
    LogError(0, "<DataIO>创建名称代码表文件%s发生错误[%s]", path.c_str(),
             MErrorCode::GetText(opened).c_str());
    return;
  }
  file.Seek(0, kSeekBegin);
  for (int32_t r = 0; r < count_; ++r) {
    NameTableRecord entry{};
    entry.category = records_[r].category;
    std::memcpy(entry.code, records_[r].code, sizeof entry.code);
    std::memcpy(entry.name, ex_[r].name, sizeof entry.name);
    entry.flag = 1;
    file.Write(&entry, sizeof entry);
  }
  file.SetEndOfFile();
  file.Close();
}
