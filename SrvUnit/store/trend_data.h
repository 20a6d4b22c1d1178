// MTrendData: the minute trend tables — per row and trading-minute slot one
// TrendRecord, one TrendExRecord and six TLTrendRecords — mirrored in
// mavhisn.kdt, mavhisn2.kdt and mavtl.kdt. Quotes touch memory only; Flush
// writes the trend and trend-extra images once a minute; an arbitrage item
// writes its element at once.
//
// One lock guards everything; no other table's lock is held with it. Rows,
// slots and what the history writers need of the quote and market tables are
// handed in by DataIO; the history writers of the close of day hold the lock
// for their whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/row_place.h"
#include "SrvUnit/store/store_settings.h"
#include "foundation/critical_section.h"
#include "foundation/file.h"
#include "foundation/thread_annotations.h"
#include "zarni/decoded_quote.h"
#include "zarni/records.h"

class MBarFile;

// What the history writers need of one row from the quote and market tables.
struct HistorySource {
  bool traded = false;
  std::string code;
  int32_t preClose = 0;
  uint16_t slotCount = kTrendSlots;
};

class MTrendData {
 public:
  MTrendData() = default;
  virtual ~MTrendData() { Release(); }

  int32_t Init(const StoreSettings& settings, uint16_t count) EXCLUDES(lock_);  // 1, or -1 … -4
  void Release() EXCLUDES(lock_);
  // place: the row's place as the market table gave it for this quote.
  // 1, -1 bad row, -2 bad slot.
  int32_t Update(const DecodedQuote& quote, const RowPlace& place) EXCLUDES(lock_);
  int32_t Flush() EXCLUDES(lock_);  // always 1
  // One arbitrage item of the quote-table row `row` (kind < kTLKinds) into
  // its element and mavtl.kdt. false when the table is released.
  bool UpdateTL(const TLTrendItem& item, uint16_t row, const RowPlace& place) EXCLUDES(lock_);
  void CloseFiles() EXCLUDES(lock_);
  // The close of the day: mavhisn.kdt copied into the backup directory as
  // mavhis.kdt (never over a copy), the five-minute and (when kept) one-minute
  // history, then the files closed. The number of files that failed (each
  // logged); a stop request ends it between two files.
  // rows: the rows of the quote table, as HistorySource.
  int32_t CloseDay(const std::string& backupDirectory, const std::vector<HistorySource>& rows,
                   const CloseStopRequest& stop = {}) EXCLUDES(lock_);
  // Append the day's bars of every traded row to its history file and cut old
  // days off its front. Both hold the lock for their whole run and fill the
  // running totals of the trend table in as they go. Errors are logged; the
  // result is the number of files that failed.
  int32_t WriteFiveMinuteHistory(const std::vector<HistorySource>& rows,
                                 const CloseStopRequest& stop = {}) EXCLUDES(lock_);
  int32_t WriteMinuteHistory(const std::vector<HistorySource>& rows,
                             const CloseStopRequest& stop = {}) EXCLUDES(lock_);
  int32_t Count() EXCLUDES(lock_);
  // Copies of one element (tests, history writers).
  bool CopyTrend(uint16_t row, uint16_t slot, TrendRecord* trend, TrendExRecord* extra)
      EXCLUDES(lock_);
  bool CopyTL(uint16_t row, uint16_t slot, uint16_t kind, TLTrendRecord* out) EXCLUDES(lock_);

 private:
  StoreSettings Settings() EXCLUDES(lock_);  // a copy, read under the lock
  void ReleaseLocked() REQUIRES(lock_);      // Release with the lock held
  void WriteTLElementLocked(std::size_t index, const std::string& path) REQUIRES(lock_);
  // One traded row of a history writer whose file does not hold today yet.
  struct HistoryRow {
    uint16_t row;
    int32_t prevClose;  // the close that empty prices take
    uint16_t slots;     // the row's slot count, at most 271
    std::size_t first;  // index of the row's slot 0 in the tables
  };
  // Both writers: takes the lock, and for every traded row whose history file
  // (one-minute or five-minute) lacks today builds the day's bars and writes
  // them. The number of files that failed.
  int32_t WriteHistory(bool oneMinute, const std::vector<HistorySource>& rows,
                       const CloseStopRequest& stop) EXCLUDES(lock_);
  // History helpers, called with the lock held.
  void BuildFiveMinuteBars(HistoryRow& h, int32_t today, std::vector<MinuteBar>& bars)
      REQUIRES(lock_);
  void BuildMinuteBars(HistoryRow& h, int32_t today, std::vector<MinuteBar>& bars) REQUIRES(lock_);
  void CarryTotalsForward(std::size_t index) REQUIRES(lock_);
  // Writes the day's bars at bar `at`, then cuts old days off the front when
  // the file holds keepDays days before them: 1 or the error code (logged).
  int32_t WriteDay(MBarFile& file, uint32_t at, const std::vector<MinuteBar>& bars,
                   int32_t keepDays);

  MCriticalSection lock_;
  std::vector<TrendRecord> trend_ GUARDED_BY(lock_);
  std::vector<TrendExRecord> extra_ GUARDED_BY(lock_);
  std::vector<TLTrendRecord> tl_ GUARDED_BY(lock_);
  int32_t count_ GUARDED_BY(lock_) = 0;
  bool open_ GUARDED_BY(lock_) = false;       // from Init to Release
  StoreSettings settings_ GUARDED_BY(lock_);  // as of Init
  MFile trendFile_ GUARDED_BY(lock_);
  MFile extraFile_ GUARDED_BY(lock_);
  MFile tlFile_ GUARDED_BY(lock_);
};
