// The store's daily initialisation, update dispatch, minute flush and queries.
#include "SrvUnit/store/data_io.h"

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_dirs.h"
#include "SrvUnit/store/realtime_files.h"
#include "SrvUnit/store/store_counters.h"
#include "foundation/error_code.h"
#include "foundation/file.h"
#include "foundation/file_flusher.h"
#include "foundation/stopwatch.h"

DataIO& TheDataIO() {
  static DataIO* instance = new DataIO();  // lives until the process ends
  return *instance;
}

int32_t DataIO::Open() {
  Close();
  settings_ = ReadStoreSettings();
  return 1;
}

void DataIO::Close() {
  const bool held = initialised_.load(std::memory_order_acquire);
  market_.Reset();
  base_.Reset();
  trend_.Release();
  tick_.Release();
  initialised_.store(false, std::memory_order_release);
  // The stop: every file written and every name made is on the disk.
  TheFileFlusher().SyncAll();
  if (held) SyncDataDirectories(std::string());
}

int32_t DataIO::InitDay() {
  LogInfo(0, "<DataIO>转码开始初始化...");
  // Quotes that arrive while the day is being initialised are dropped, also
  // after a close of day that could not finish.
  initialised_.store(false, std::memory_order_release);
  int32_t result = InitMarketTable();
  const uint16_t count = result >= 0 ? market_.GetInstrumentCount() : 0;
  if (result >= 0) result = base_.Init(settings_, count);
  if (result >= 0) result = trend_.Init(settings_, count);
  if (result >= 0) result = tick_.Init(settings_, count);
  if (result >= 0) {
    // A same-day reload: quote records checked against the tick chains, then
    // the ticks brought up to the quotes.
    base_.CheckVolumes(tick_.LastTickVolumes());
    ReconcileTicks();
  }
  if (result < 0) {
    Close();
    return result;
  }
  // The marker of a finished initialisation goes last, after what the tables
  // wrote is on the disk.
  TheFileFlusher().SyncAll();
  SyncDataDirectories(std::string());
  market_.WriteMarker();
  // The marker, and mavinfo.kdt's name when the marker created the file.
  TheFileFlusher().SyncAll();
  SyncDataDirectories(std::string());
  initialised_.store(true, std::memory_order_release);
  LogInfo(0, "<DataIO>转码初始化结束...");
  return 1;
}

int32_t DataIO::InitMarketTable() {
  settings_ = ReadStoreSettings();
  // The market table says whether the files on the disk are of this day.
  const int32_t result = market_.Init(settings_);
  return result == MMarketTable::kFullInit ? StartFullDay() : result;
}

int32_t DataIO::StartFullDay() {
  base_.CloseFile();
  trend_.CloseFiles();
  tick_.CloseFile();
  LogInfo(0, "<DataIO>需要完全初始化，开始删除文件...");
  for (const RealtimeFileEntry& entry : kRealtimeFiles) {
    const std::string path = RealtimeFilePath(settings_.realtimeDir, entry);
    if (!MFile::Exists(path)) continue;
    const int32_t result = MFile::Delete(path);
    if (result < 0) {
      LogError(0, "<DataIO>初始化过程删除文件%s发生错误[%s]", path.c_str(),
               MErrorCode::GetText(result).c_str());
      return -2;
    }
  }
  return market_.BeginFullDay();
}

void DataIO::ReconcileTicks() {
  std::vector<QuoteRecord> quotes;
  base_.CopyTable(&quotes, nullptr);
  std::vector<uint16_t> slots(quotes.size());
  for (std::size_t r = 0; r < slots.size(); ++r) {
    slots[r] = market_.PlaceOf(static_cast<uint16_t>(r)).minuteSlot;
  }
  tick_.ReconcileWithQuotes(quotes, slots);
}

std::vector<HistorySource> DataIO::HistorySources() {
  const int32_t count = base_.Count();
  std::vector<HistorySource> rows(static_cast<std::size_t>(count > 0 ? count : 0));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const uint16_t row = static_cast<uint16_t>(r);
    HistorySource& source = rows[r];
    source.traded = base_.HasTraded(row);
    if (!source.traded) continue;
    source.code = base_.GetCode(row);
    source.preClose = base_.GetPreClose(row);
    source.slotCount = market_.SlotCount(row);
  }
  return rows;
}

// The consumer thread and the close job's snapshot both come here; the update
// lock keeps the three steps of one quote together, so that the tables see
// the quotes of a row in the one order the quote table accepted them.
int32_t DataIO::UpdateQuote(const DecodedQuote& quote) {
  StoreCounters& counters = TheStoreCounters();
  constexpr auto kRelaxed = std::memory_order_relaxed;
  if (!IsInitialised()) {
    counters.refusedNotInitialised.fetch_add(1, kRelaxed);
    return 1;
  }
  SectionLock hold(updateLock_);
  // The row's place, read once: every table and the broadcast get the same.
  const RowPlace place = market_.PlaceOf(quote.row);
  const int32_t base = base_.Update(quote, place);
  if (base < 0 && base != MBaseData::kUnchanged) {
    StoreCounters::AddLocked(base == -2 ? counters.refusedVolumeBackwards
                                        : counters.refusedUnknownRow);
    return base;
  }
  StoreCounters::AddLocked(base == MBaseData::kUnchanged ? counters.quotesUnchanged
                                                         : counters.quotesApplied);
  const int32_t trend = trend_.Update(quote, place);
  if (trend < 0) {
    StoreCounters::AddLocked(counters.trendFailed);
    return trend;
  }
  if (base == MBaseData::kUnchanged) return base;
  const int32_t tick = tick_.Append(quote, place);
  if (tick < 0) {
    StoreCounters::AddLocked(counters.tickFailed);
    return tick;
  }
  StoreCounters::AddLocked(counters.ticksAppended);
  return 1;
}

void DataIO::UpdateMarketClock(int32_t date, int32_t time) {
  if (!IsInitialised()) return;
  TheStoreCounters().clockUpdates.fetch_add(1, std::memory_order_relaxed);
  market_.UpdateClock(date, time);
}

int32_t DataIO::FlushMinute() {
  const MStopwatch watch;
  base_.Flush();
  trend_.Flush();
  // Every file the minute wrote, whatever the interval, is on the disk now.
  TheFileFlusher().SyncAll();
  TheStoreCounters().NoteFlush(watch.Elapsed());
  return 1;
}

int32_t DataIO::GetStoreDate() { return IsInitialised() ? 0 : market_.GetMarketDate(); }

uint16_t DataIO::GetMinuteSlot(uint16_t row) { return market_.MinuteSlot(row); }

uint16_t DataIO::GetCategoryPosition(uint16_t row) { return market_.GetCategoryPosition(row); }

RecordPlace DataIO::PlaceOf(uint16_t row) { return market_.PlaceOf(row).Record(); }

int32_t DataIO::GetQuote(const char code[6], QuoteRecord* out) {
  if (base_.Find(code) < 0) return -1;
  return base_.GetRecord(out, code);
}

int32_t DataIO::GetMarketInfo(MarketInfo* header, CategoryInfo* category, int32_t index) {
  if (index < 0) {
    if (header == nullptr) return -2;
    market_.CopyMarketInfo(header);
    return 1;
  }
  if (category == nullptr) return -3;
  return market_.GetCategory(category, index);
}
