// The one-minute and five-minute history of the trend table, written at the
// close of the day: every traded row's day becomes bars appended to
// 1mn/CODE.1mn and min/CODE.nmn, and old days are cut off the front of each
// file so that it keeps the configured number of days.
//
// Bars carry differences of the day's running totals, so a minute without
// quotes first inherits the totals of the minute before it (the trend table
// keeps them) and then yields a bar of zero volume and amount, flat at the
// previous close.
//
// The files come from disk and may end in a torn bar after a crash: only whole
// bars count. The day check reads the last whole bar, new bars start where the
// whole bars end (over the torn tail), and a cut keeps whole bars from the end.
#include <algorithm>
#include <cmath>
#include <new>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/host/log.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/trend_data.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"

namespace {

constexpr uint32_t kBarBytes = sizeof(MinuteBar);
constexpr int kBarSlots = 5;  // slots of one five-minute bar

uint32_t AsUnsigned(int32_t value) { return static_cast<uint32_t>(value); }

int32_t MaxPrice(int32_t a, int32_t b) { return AsUnsigned(a) >= AsUnsigned(b) ? a : b; }
int32_t MinPrice(int32_t a, int32_t b) { return AsUnsigned(a) <= AsUnsigned(b) ? a : b; }

// The running amount in hundreds: the stored float times the single-precision
// constant 0.01, the product taken exactly and truncated toward zero (100.0
// gives 0). A total beyond the 32-bit word keeps its low 32 bits, so that the
// differences between minutes stay right; a value that is not a number is 0.
uint32_t AmountHundreds(float amount) {
  const double scaled = std::trunc(static_cast<double>(amount) * static_cast<double>(0.01f));
  if (!std::isfinite(scaled)) return 0;
  double low = std::fmod(scaled, 4294967296.0);
  if (low < 0) low += 4294967296.0;
  return static_cast<uint32_t>(low);
}

MinuteBar BarAt(int32_t today, int32_t minuteOfDay) {
  MinuteBar bar{};
  bar.time = PackBarTime(today, minuteOfDay / 60, minuteOfDay % 60);
  return bar;
}

// The totals of a bar ending at trend record `record`, as differences of the
// running values since the previous bar.
struct RunningTotals {
  uint32_t amount = 0;
  uint32_t volume = 0;

  void Close(MinuteBar& bar, const TrendRecord& record) {
    const uint32_t a = AmountHundreds(record.amount);
    const uint32_t v = record.volume;
    bar.amount = static_cast<int32_t>(a - amount);
    bar.volume = v - volume;
    bar.settlePrice = record.settlePrice;
    bar.openInterest = record.openInterest;
    bar.reserved = 0;
    amount = a;
    volume = v;
  }
};

// Empty prices become the previous close; the bar's close is the next one's.
void FillAndAppend(MFile& file, MinuteBar& bar, int32_t* prevClose) {
  if (bar.high == 0) bar.high = *prevClose;
  if (bar.open == 0) bar.open = *prevClose;
  if (bar.low == 0) bar.low = *prevClose;
  if (bar.close == 0) bar.close = *prevClose;
  file.Write(&bar, kBarBytes);  // a failed write of a bar is not reported
  *prevClose = bar.close;
}

uint32_t WholeBarBytes(int32_t size) {
  return static_cast<uint32_t>(size) - static_cast<uint32_t>(size) % kBarBytes;
}

// The start common to both writers: the file opened (or created), unless the
// day is in it already. On true the file is open, positioned after its whole
// bars, and *wholeBytes holds their length.
bool OpenHistoryFile(MFile& file, const std::string& path, const char* createFailed, int32_t today,
                     uint32_t* wholeBytes) {
  const int32_t opened = OpenOrCreateFile(file, path);
  if (opened != 1) {
    LogError(0, createFailed, path.c_str(), MErrorCode::GetText(opened).c_str());
    return false;
  }
  const int32_t size = file.Size();
  if (size < 0) {  // a length we cannot know: nothing is appended to it
    file.Close();
    return false;
  }
  *wholeBytes = WholeBarBytes(size);
  if (*wholeBytes >= kBarBytes) {
    MinuteBar last{};
    file.ReadAt(static_cast<int32_t>(*wholeBytes - kBarBytes), &last, kBarBytes);
    if (BarDate(last.time) >= today) {
      file.Close();
      return false;
    }
  }
  return true;
}

}  // namespace

void MTrendData::CloseDay(const std::string& backupDirectory) {
  const std::string trendPath = ConfigIO().GetMavhisnPath();
  {
    MAutoLock hold(&lock_);
    MFile::Copy(trendPath, backupDirectory + "/mavhis.kdt", true);  // never over a copy
  }
  WriteFiveMinuteHistory();
  if (ConfigIO().GetKeep1MinDays() > 0) WriteMinuteHistory();
  CloseFiles();
}

void MTrendData::CarryTotalsForward(std::size_t index) {
  TrendRecord& record = trend_[index];
  const TrendRecord& previous = trend_[index - 1];
  if (record.amount < previous.amount) record.amount = previous.amount;
  if (record.volume < previous.volume) record.volume = previous.volume;
}

bool MTrendData::KeepFileTail(MFile& file, uint32_t wholeBytes, uint32_t keepBytes) {
  scratch_.reset(new (std::nothrow) uint8_t[keepBytes]);
  if (!scratch_) return false;  // no memory: the file stays uncut this time
  // A failed read leaves nothing to write back; a short write leaves the
  // length as it was.
  const int32_t length = static_cast<int32_t>(keepBytes);
  const bool moved = file.ReadAt(static_cast<int32_t>(wholeBytes - keepBytes), scratch_.get(),
                                 keepBytes) == length &&
                     file.WriteAt(0, scratch_.get(), keepBytes) == length &&
                     file.SetLength(length) == 1;
  scratch_.reset();
  return moved;
}

void MTrendData::ForEachHistoryRow(bool oneMinute, const std::function<void(HistoryRow&)>& write) {
  const int32_t today = LocalDateNow();
  MAutoLock hold(&lock_);
  if (owner_ == nullptr) return;
  MBaseData& quotes = owner_->BaseData();
  MMarketTable& market = owner_->MarketTable();
  for (int32_t r = 0; r < count_; ++r) {
    const uint16_t row = static_cast<uint16_t>(r);
    if (!quotes.HasTraded(row)) continue;
    const std::string code = quotes.GetCode(row);
    const std::string path = oneMinute ? ConfigIO().GetOneMinutePath(code.c_str())
                                       : ConfigIO().GetNMinutePath(code.c_str());
    MFile file;
    HistoryRow history{row, &file, 0, 0, 0, static_cast<std::size_t>(row) * kTrendSlots};
    const char* createFailed =
        oneMinute ? "<DataIO>创建1分钟文件%s发生错误[%s]" : "<DataIO>创建5分钟文件%s发生错误[%s]";
    if (!OpenHistoryFile(file, path, createFailed, today, &history.wholeBytes)) continue;
    history.prevClose = std::max(quotes.GetPreClose(row), 0);
    history.slots = std::min<uint16_t>(market.SlotCount(row), kTrendSlots);
    write(history);
    file.Close();
  }
}

void MTrendData::WriteFiveMinuteHistory() {
  const int32_t today = LocalDateNow();
  const int32_t keepDays = ConfigIO().GetKeep5MinDays();
  ForEachHistoryRow(false, [&](HistoryRow& h) {
    MFile& file = *h.file;
    MMarketTable& market = owner_->MarketTable();
    const uint32_t barsPerDay = h.slots / kBarSlots;

    // Cut first, keeping the days before today that the file may hold.
    if (keepDays >= 1 && barsPerDay != 0 &&
        h.wholeBytes / kBarBytes / barsPerDay > static_cast<uint32_t>(keepDays - 1)) {
      if (keepDays == 1) {
        if (file.SetLength(0) == 1) h.wholeBytes = 0;
      } else {
        const uint32_t keepBytes = barsPerDay * static_cast<uint32_t>(keepDays - 1) * kBarBytes;
        if (KeepFileTail(file, h.wholeBytes, keepBytes)) h.wholeBytes = keepBytes;
      }
    }
    file.Seek(static_cast<int32_t>(h.wholeBytes), kSeekBegin);

    RunningTotals totals;
    MinuteBar bar{};
    for (uint16_t s = 0; s < h.slots; ++s) {
      if (s > 0) CarryTotalsForward(h.first + s);
      const TrendRecord& record = trend_[h.first + s];
      const int slotInBar = s % kBarSlots;
      if (slotInBar == 0) {
        bar = MinuteBar{};
        if (record.price != 0) bar.open = record.price;
        bar.low = static_cast<int32_t>(0xFFFFFFFFu);
        bar.high = 0;
      }
      bar.time = BarAt(today, market.SlotMinute(h.row, s) + 1).time;
      bar.high = MaxPrice(bar.high, record.price);
      bar.low = MinPrice(bar.low, record.price);
      bar.close = record.price;
      if (slotInBar == kBarSlots - 1) {
        totals.Close(bar, record);
        FillAndAppend(file, bar, &h.prevClose);
      }
    }
  });
}

void MTrendData::WriteMinuteHistory() {
  const int32_t today = LocalDateNow();
  const int32_t keepDays = ConfigIO().GetKeep1MinDays();
  ForEachHistoryRow(true, [&](HistoryRow& h) {
    MFile& file = *h.file;
    MMarketTable& market = owner_->MarketTable();
    file.Seek(static_cast<int32_t>(h.wholeBytes), kSeekBegin);

    // Slot 0 (everything before the first trading minute) joins the bar of slot 1.
    RunningTotals totals;
    for (uint16_t s = 1; s < h.slots; ++s) {
      CarryTotalsForward(h.first + s);
      const TrendRecord& record = trend_[h.first + s];
      const TrendExRecord& extra = extra_[h.first + s];
      MinuteBar bar = BarAt(today, market.SlotMinute(h.row, s));
      if (s == 1) {
        const TrendExRecord& before = extra_[h.first];
        bar.open = before.open;
        bar.high = MaxPrice(before.high, extra.high);
        bar.low = MinPrice(before.low, extra.low);
      } else {
        bar.open = extra.open;
        bar.high = extra.high;
        bar.low = extra.low;
      }
      bar.close = record.price;
      totals.Close(bar, record);
      FillAndAppend(file, bar, &h.prevClose);
    }

    // Cut old days, keeping the last keepDays days of whole bars.
    const uint32_t barsPerDay = h.slots > 1 ? h.slots - 1u : 0u;
    const int32_t size = file.Size();
    if (keepDays > 0 && barsPerDay != 0 && size >= 0) {
      const uint32_t whole = WholeBarBytes(size);
      if (whole / kBarBytes / barsPerDay > static_cast<uint32_t>(keepDays)) {
        KeepFileTail(file, whole, static_cast<uint32_t>(keepDays) * barsPerDay * kBarBytes);
      }
    }
  });
}
