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
// The files come from disk and may end in a torn bar or in a day cut short by
// a crash, or in bars dated after today: MBarFile finds where today's bars go
// (a day written whole before is left alone, a partial one is written again,
// damage after the last good bar is cut off). A row's bars are built in memory
// and reach the file in one write: at its end, or, when old days are to be
// cut, at its front after the days kept (MBarFile::WriteDayCuttingOld). A
// close cut short anywhere leaves a file that the next close turns into
// exactly what an uninterrupted close writes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/bar_file.h"
#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/realtime_files.h"
#include "SrvUnit/store/trading_slots.h"
#include "SrvUnit/store/trend_data.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"

namespace {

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

uint32_t MinuteBarDate(const uint8_t* bar) {
  uint32_t time;
  std::memcpy(&time, bar, sizeof time);
  return static_cast<uint32_t>(BarDate(time));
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
void FillAndKeep(std::vector<MinuteBar>& bars, MinuteBar& bar, int32_t* prevClose) {
  if (bar.high == 0) bar.high = *prevClose;
  if (bar.open == 0) bar.open = *prevClose;
  if (bar.low == 0) bar.low = *prevClose;
  if (bar.close == 0) bar.close = *prevClose;
  bars.push_back(bar);
  *prevClose = bar.close;
}

}  // namespace

int32_t MTrendData::CloseDay(const std::string& backupDirectory,
                             const std::vector<HistorySource>& rows, const CloseStopRequest& stop) {
  int32_t failed = 0;
  {
    SectionLock hold(lock_);
    if (!BackupRealtimeFile(settings_.realtimeDir, RealtimeFile::kMavhisn, backupDirectory))
      ++failed;  // never over a copy
  }
  if (!StopRequested(stop)) failed += WriteFiveMinuteHistory(rows, stop);
  if (!StopRequested(stop) && Settings().keep1MinDays > 0) failed += WriteMinuteHistory(rows, stop);
  CloseFiles();
  return failed;
}

void MTrendData::CarryTotalsForward(std::size_t index) {
  TrendRecord& record = trend_[index];
  const TrendRecord& previous = trend_[index - 1];
  if (record.amount < previous.amount) record.amount = previous.amount;
  if (record.volume < previous.volume) record.volume = previous.volume;
}

int32_t MTrendData::WriteDay(MBarFile& file, uint32_t at, const std::vector<MinuteBar>& bars,
                             int32_t keepDays) {
  const uint32_t perDay = static_cast<uint32_t>(bars.size());
  // Old days are cut once the file holds keepDays days before today: the last
  // keepDays - 1 of them stay, today's bars follow.
  if (keepDays >= 1 && at / perDay >= static_cast<uint32_t>(keepDays)) {
    return file.WriteDayCuttingOld(at, bars.data(), perDay,
                                   perDay * static_cast<uint32_t>(keepDays));
  }
  return file.WriteBars(at, bars.data(), perDay);
}

int32_t MTrendData::WriteHistory(bool oneMinute, const std::vector<HistorySource>& rows,
                                 const CloseStopRequest& stop) {
  const int32_t today = LocalDateNow();
  const StoreSettings settings = Settings();
  const int32_t keepDays = oneMinute ? settings.keep1MinDays : settings.keep5MinDays;
  const char* kind = oneMinute ? "1分钟文件" : "5分钟文件";
  const char* createFailed =
      oneMinute ? "<DataIO>创建1分钟文件%s发生错误[%s]" : "<DataIO>创建5分钟文件%s发生错误[%s]";
  const std::string directory =
      DirectoryOf(oneMinute ? settings.OneMinutePath("") : settings.NMinutePath(""));
  if (RefuseLinkedDirectory(settings.rootPath, directory)) return 1;
  int32_t failed = 0;
  SectionLock hold(lock_);
  if (!open_) return 0;
  std::vector<MinuteBar> bars;
  for (int32_t r = 0; r < count_ && r < static_cast<int32_t>(rows.size()); ++r) {
    const uint16_t row = static_cast<uint16_t>(r);
    const HistorySource& source = rows[r];
    if (!source.traded) continue;
    if (StopRequested(stop)) break;
    const std::string& code = source.code;
    MBarFile file(kind, MinuteBarDate);
    const int32_t opened = file.Open(oneMinute ? settings.OneMinutePath(code.c_str())
                                               : settings.NMinutePath(code.c_str()));
    if (opened != 1) {
      LogError(0, createFailed, file.Path().c_str(), MErrorCode::GetText(opened).c_str());
      ++failed;
      continue;
    }
    HistoryRow history{row, 0, 0, static_cast<std::size_t>(row) * kTrendSlots};
    history.slots = std::min<uint16_t>(source.slotCount, kTrendSlots);
    const uint32_t perDay = oneMinute ? (history.slots > 1 ? history.slots - 1u : 0u)
                                      : history.slots / static_cast<uint32_t>(kBarSlots);
    if (perDay == 0) continue;
    uint32_t at = 0;
    const int32_t placed = file.PlaceDay(today, perDay, &at);
    if (placed < 0) {
      ++failed;
      continue;
    }
    if (placed == 0) continue;  // the day is in the file already
    history.prevClose = std::max(source.preClose, 0);
    bars.clear();
    if (oneMinute) {
      BuildMinuteBars(history, today, bars);
    } else {
      BuildFiveMinuteBars(history, today, bars);
    }
    if (WriteDay(file, at, bars, keepDays) != 1) ++failed;
  }
  return failed;
}

int32_t MTrendData::WriteFiveMinuteHistory(const std::vector<HistorySource>& rows,
                                           const CloseStopRequest& stop) {
  return WriteHistory(false, rows, stop);
}

int32_t MTrendData::WriteMinuteHistory(const std::vector<HistorySource>& rows,
                                       const CloseStopRequest& stop) {
  return WriteHistory(true, rows, stop);
}

StoreSettings MTrendData::Settings() {
  SectionLock hold(lock_);
  return settings_;
}

void MTrendData::BuildFiveMinuteBars(HistoryRow& h, int32_t today, std::vector<MinuteBar>& bars) {
  const bool layout241 = h.slots == 241;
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
    bar.time = BarAt(today, TradingMinuteForSlot(layout241, s) + 1).time;
    bar.high = MaxPrice(bar.high, record.price);
    bar.low = MinPrice(bar.low, record.price);
    bar.close = record.price;
    if (slotInBar == kBarSlots - 1) {
      totals.Close(bar, record);
      FillAndKeep(bars, bar, &h.prevClose);
    }
  }
}

void MTrendData::BuildMinuteBars(HistoryRow& h, int32_t today, std::vector<MinuteBar>& bars) {
  const bool layout241 = h.slots == 241;
  // Slot 0 (everything before the first trading minute) joins the bar of slot 1.
  RunningTotals totals;
  for (uint16_t s = 1; s < h.slots; ++s) {
    CarryTotalsForward(h.first + s);
    const TrendRecord& record = trend_[h.first + s];
    const TrendExRecord& extra = extra_[h.first + s];
    MinuteBar bar = BarAt(today, TradingMinuteForSlot(layout241, s));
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
    FillAndKeep(bars, bar, &h.prevClose);
  }
}
