// MBaseData: the quote table. One QuoteRecord and one QuoteExRecord per row,
// mirrored in mavnow.kdt and mavnowex.kdt; applies every decoded quote by the
// update rules (refused rows and volumes, current volume, inner and outer
// volume, aggregate rows summing their members, daily references) and hands
// every changed record to the store's record sink (the broadcast), with the
// row's minute slot and category position that DataIO read from the market
// table for the quote.
//
// One mutex guards everything, including the file writes and the broadcast
// hand-overs made inside Update. Lock order: quote table before the
// broadcast; no other table's lock is held with it.
//
// Writes never wait on the update path: mavnow.kdt is flushed to disk by the
// file flusher (within [MarketConfig] SyncIntervalMs), and a failed write of
// either file starts an outage of that file: one error line, the file is
// written no more from Update, and a background pass of the flusher writes the
// whole table from memory every 100 ms until it succeeds (one line then).
// Flush and Reset write what is held once more under the write rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/row_place.h"
#include "SrvUnit/store/store_settings.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/critical_section.h"
#include "foundation/file.h"
#include "foundation/file_flusher.h"
#include "foundation/thread_annotations.h"
#include "zarni/decoded_quote.h"
#include "zarni/driver_api.h"
#include "zarni/records.h"

class MBaseData {
 public:
  static constexpr int32_t kUnchanged = -3333;

  MBaseData() = default;
  virtual ~MBaseData();

  // The table of `count` rows (the market table's instrument count): 1 ready;
  // -1 no instruments; -2/-3 out of memory; -7979 the driver delivered no
  // complete name table or snapshot.
  int32_t Init(const StoreSettings& settings, int32_t count) EXCLUDES(lock_);
  void Reset() EXCLUDES(lock_);
  // After a same-day reload, with the volume of each row's last tick (0 for
  // none): a record whose volume is beyond both the driver's snapshot and the
  // tick is damaged and built from the snapshot. The rows rebuilt.
  int32_t CheckVolumes(const std::vector<double>& lastTickVolumes) EXCLUDES(lock_);
  // 1 applied; -3333 applied, last price and volume unchanged; -1 bad row;
  // -2 volume went down (nothing applied).
  // place: the row's place as the market table gave it for this quote.
  int32_t Update(const DecodedQuote& quote, const RowPlace& place) EXCLUDES(lock_);
  // Always 1. Writes what an outage held, the whole table when CacheMavnow is
  // set, then makes the written files durable.
  int32_t Flush() EXCLUDES(lock_);
  int32_t Find(const char code[6]) EXCLUDES(lock_);
  int32_t GetRecord(QuoteRecord* out, const char code[6]) EXCLUDES(lock_);
  int32_t GetPreClose(uint16_t row) EXCLUDES(lock_);
  std::string GetCode(uint16_t row) EXCLUDES(lock_);
  bool HasTraded(uint16_t row) EXCLUDES(lock_);
  int32_t Count() EXCLUDES(lock_);
  // Copies of the table (tests, close of day).
  bool CopyRow(uint16_t row, QuoteRecord* record, QuoteExRecord* ex) EXCLUDES(lock_);
  // A copy of the whole table (the monitor's quote list): the lock is held for
  // the copy alone. Either output may be null.
  void CopyTable(std::vector<QuoteRecord>* records, std::vector<QuoteExRecord>* ex) EXCLUDES(lock_);
  void CloseFile() EXCLUDES(lock_);

  // Close of day: copies of mavnow.kdt and mavnowex.kdt into the day's backup
  // directory (never over an existing copy), today's bar appended to the
  // day-line file of every traded row (once per date), then the CDP file, the
  // name table and CloseFile. Every failure is logged; the result is the
  // number of files that failed. A stop request ends it between two files.
  int32_t CloseDay(const std::string& backupDirectory, const CloseStopRequest& stop = {})
      EXCLUDES(lock_);
  // cdptbp.kdt rewritten whole: the header, then one record per row whose
  // day-line file has a bar. 1, or the error code (logged).
  int32_t WriteCdpFile() EXCLUDES(lock_);
  // The CDP record of a row from its last six day-line bars and its high, low
  // and last price: 1 filled; -1 no day-line file; -2 no whole bar in it;
  // -3 row outside the table or no output record.
  int32_t ComputeCdp(uint16_t row, const char code[6], CdpRecord* out) EXCLUDES(lock_);
  // nametbl.kdt rewritten whole: one record per row. 1, or the error code (logged).
  int32_t WriteNameTable() EXCLUDES(lock_);

 private:
  // Init: what the two files hold, checked row by row against the driver's
  // name table (damaged and missing rows built from its snapshot); without
  // either file, every row built from the driver.
  struct ReadBack {
    bool recordsOpened = false;
    bool exOpened = false;
    int32_t recordRows = 0;  // rows read whole
    int32_t exRows = 0;
    int32_t recordSize = -1;  // file sizes
    int32_t exSize = -1;
  };
  static constexpr int32_t kDamagedRowsLogged = 10;
  // The public calls of the same names, with the lock held.
  void ResetLocked() REQUIRES(lock_);
  int32_t FindLocked(const char code[6]) REQUIRES(lock_);
  bool HasTradedLocked(uint16_t row) REQUIRES(lock_);

  ReadBack ReadFilesLocked() REQUIRES(lock_);
  int32_t CheckReloadedLocked(const ReadBack& back) REQUIRES(lock_);
  int32_t FetchDriverDayLocked(std::vector<NameCodeEntry>* names, std::vector<DecodedQuote>* quotes)
      REQUIRES(lock_);
  void RewriteMavnowLocked() REQUIRES(lock_);
  void RewriteMavnowexLocked() REQUIRES(lock_);
  int32_t BuildFromDriverLocked() REQUIRES(lock_);
  void BuildRow(int32_t row, const NameCodeEntry& entry, const DecodedQuote& quote) REQUIRES(lock_);
  void BuildRecord(int32_t row, const NameCodeEntry& entry, const DecodedQuote& quote)
      REQUIRES(lock_);
  void BuildEx(int32_t row, const NameCodeEntry& entry, const DecodedQuote& quote) REQUIRES(lock_);
  void ApplyDayLineFallback(int32_t row) REQUIRES(lock_);

  // Update steps.
  void ClassifyTrade(QuoteRecord& record, const DecodedQuote& quote, double traded);
  void ApplyAggregate(uint16_t row, const DecodedQuote& quote) REQUIRES(lock_);
  void UpdateDailyReferenceLocked(uint16_t row, const DecodedQuote& quote, RecordPlace place)
      REQUIRES(lock_);
  void BuildBook(QuoteRecord& record, const DecodedQuote& quote);

  // The write rule on mavnow.kdt (kept open) and on mavnowex.kdt (closed
  // after): one attempt each; a failure starts the file's outage.
  void WriteMavnowLocked(int32_t offset, const void* data, uint32_t length) REQUIRES(lock_);
  // One row's record (row >= 0, when the file already holds the whole table)
  // or the whole table.
  void WriteMavnowexLocked(int32_t row = -1) REQUIRES(lock_);
  // The whole table of each file in an outage, in up to `attempts` tries
  // 50 ms apart (`reopen`: a file without a descriptor may be opened by its
  // path): true when nothing is held any more.
  bool WriteHeldLocked(int attempts, bool reopen) REQUIRES(lock_);
  bool RetryWrites() EXCLUDES(lock_);
  class Retry : public MFlushTask {
   public:
    explicit Retry(MBaseData* table) : table_(table) {}
    bool Run() override { return table_->RetryWrites(); }

   private:
    MBaseData* table_;
  };

  // Close of day: today's bar for every traded row; the number of files that
  // failed. tails receives each written row's last bars for its CDP record.
  struct DayLineTail {
    uint32_t count = 0;  // 0: not known, the CDP record reads the file
    DayBar bars[6];      // oldest first
  };
  int32_t AppendDayBarsLocked(int32_t today, const CloseStopRequest& stop,
                              std::vector<DayLineTail>* tails) REQUIRES(lock_);
  int32_t WriteCdpFileFrom(const std::vector<DayLineTail>* tails) EXCLUDES(lock_);
  int32_t ComputeCdpLocked(uint16_t row, const char code[6], CdpRecord* out) REQUIRES(lock_);
  int32_t FillCdp(uint16_t row, const char code[6], const DayBar* bars, int32_t k, CdpRecord* out)
      REQUIRES(lock_);

  MCriticalSection lock_;
  std::vector<QuoteRecord> records_ GUARDED_BY(lock_);
  std::vector<QuoteExRecord> ex_ GUARDED_BY(lock_);
  // The driver's name table and snapshot of a same-day reload, until CheckVolumes.
  std::vector<NameCodeEntry> names_ GUARDED_BY(lock_);
  std::vector<DecodedQuote> snapshot_ GUARDED_BY(lock_);
  int32_t count_ GUARDED_BY(lock_) = 0;
  MFile mavnow_ GUARDED_BY(lock_);
  StoreSettings settings_ GUARDED_BY(lock_);  // as of Init
  // [MarketConfig] CacheMavnow as of Init: the update path takes no settings lock.
  bool cacheMavnow_ GUARDED_BY(lock_) = false;
  // mavnowex.kdt: open only while an outage holds its table.
  MFile mavnowex_ GUARDED_BY(lock_);
  WriteOutage mavnowOutage_ GUARDED_BY(lock_);
  WriteOutage mavnowexOutage_ GUARDED_BY(lock_);
  Retry retry_{this};
};
