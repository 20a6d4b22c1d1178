// MTickData: the tick table. Every quote that changed the last price or the
// volume becomes one TickRecord in its row's page chain of mavtran.kdt; memory
// holds the last page of each chain, and the file always ends up with exactly
// the bytes of that page as if it were rewritten whole after every append.
//
// Writes carry only what changed: an append writes its 28-byte record, then
// the page's 2-byte count that makes it visible (so a torn append never shows
// an unwritten record). A page whose write failed, or that the file does not
// hold whole, is written whole. A full page's successor is written (empty)
// first and linked after, so no chain ever reaches a page that is not there.
//
// A failed write (or a file that cannot be opened) starts an outage of the
// file: one error line, the records stay in memory, the appends that follow
// touch no file, and a background pass of the file flusher writes everything
// held every 100 ms until it succeeds (one line when it does). CloseDay and
// Release write what is held once more under the write rule's retries.
//
// Loading a damaged file never reads past a page or loops, and repairs it on
// disk: a wrong count is set to the records the page holds, a chain is cut at
// its first link that is not a later, unclaimed page of the file, and pages
// no chain reaches are reclaimed: one holding records is linked to the one
// full chain end it continues, else cleared; empty ones are linked, cut off
// the end or kept as places for new pages. New pages are placed past every page the
// table knows of (or in a reclaimed one), so two rows never share a page.
//
// One lock guards everything and covers the file writes; no other table's
// lock is held with it (the minute slot of each tick is handed in by DataIO).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SrvUnit/store/row_place.h"
#include "SrvUnit/store/store_settings.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/critical_section.h"
#include "foundation/file.h"
#include "foundation/file_flusher.h"
#include "foundation/thread_annotations.h"
#include "zarni/decoded_quote.h"
#include "zarni/records.h"

class MTickData {
 public:
  MTickData() = default;
  virtual ~MTickData();

  int32_t Init(const StoreSettings& settings, uint16_t count) EXCLUDES(lock_);  // 1, or -1
  void Release() EXCLUDES(lock_);
  // place: the row's place as the market table gave it for this quote.
  // 1, or -1 bad row.
  int32_t Append(const DecodedQuote& quote, const RowPlace& place) EXCLUDES(lock_);
  void CloseFile() EXCLUDES(lock_);
  // Writes what is held in memory, copies mavtran.kdt into the day backup
  // directory as mavtra.kdt (never over a copy), then closes the file. The
  // number of failures (held records not written, the copy), each logged.
  int32_t CloseDay(const std::string& backupDirectory) EXCLUDES(lock_);
  // After a same-day reload: a row whose quote record shows a later trade than
  // the last tick of its chain (a stop between the two writes) gets one tick
  // built from the quote record, so the two agree. Rows without a tick and
  // aggregate rows (whose record sums their members) are left as they are.
  // quotes: the quote table's records; minuteSlots: each row's minute slot.
  // The number of ticks appended.
  int32_t ReconcileWithQuotes(const std::vector<QuoteRecord>& quotes,
                              const std::vector<uint16_t>& minuteSlots) EXCLUDES(lock_);
  int32_t Count() EXCLUDES(lock_);
  // Per row, the volume of its last tick (0 for none), after Init.
  std::vector<double> LastTickVolumes() EXCLUDES(lock_);
  // Copy of a row's current page and its file offset (tests).
  bool CopyPage(uint16_t row, uint32_t* offset, TickPage* page) EXCLUDES(lock_);
  // True while the file is in an outage (tests).
  bool IsHoldingRecords() EXCLUDES(lock_);

 private:
  struct Block {
    uint32_t offset;
    TickPage page;
    // Records of the page the file holds, with the count that shows them.
    uint16_t stored = 0;
    // The file does not hold the page as it was last written: written whole next.
    bool rewrite = false;
    // Offset reserved for the successor of a full page, and whether that
    // (empty) page is in the file yet; the page links to it after that.
    uint32_t successor = kNoNextPage;
    bool successorWritten = false;
    // Records for the pages after the current one.
    std::vector<TickRecord> waiting;
  };
  class Retry : public MFlushTask {
   public:
    explicit Retry(MTickData* table) : table_(table) {}
    bool Run() override { return table_->RetryWrites(); }

   private:
    MTickData* table_;
  };

  void LoadChainsLocked() REQUIRES(lock_);
  void RepairCountLocked(int32_t row, Block& block) REQUIRES(lock_);
  void RepairFieldLocked(Block& block, uint32_t at, const void* field, uint32_t length)
      REQUIRES(lock_);
  int32_t FollowChainLocked(int32_t row, std::vector<bool>& claimed, uint32_t fileSize,
                            int32_t read) REQUIRES(lock_);
  void FinishLoadedRowLocked(int32_t row, int32_t read) REQUIRES(lock_);
  void LinkOrphanRecordsLocked(std::vector<bool>& claimed, uint32_t fileSize) REQUIRES(lock_);
  void ReclaimOrphansLocked(const std::vector<bool>& claimed, uint32_t fileSize) REQUIRES(lock_);
  void CreateFileLocked() REQUIRES(lock_);
  bool EnsureOpenLocked() REQUIRES(lock_);
  // Brings the file up to the row's memory: false at the first failed write.
  bool StoreRowLocked(uint16_t row) REQUIRES(lock_);
  bool WriteWholePageLocked(uint16_t row, uint32_t offset, const TickPage& page) REQUIRES(lock_);
  bool WriteNewRecordsLocked(uint16_t row) REQUIRES(lock_);
  bool ReserveSuccessorLocked(uint16_t row) REQUIRES(lock_);
  void MoveToSuccessorLocked(uint16_t row) REQUIRES(lock_);
  bool HoldsUnwritten(const Block& block) const;
  // Every row's held records: false when a write failed.
  bool StoreAllLocked() REQUIRES(lock_);
  // A failed write or open: the first of an outage is logged and the retry scheduled.
  void FailLocked(const std::string& line) REQUIRES(lock_);
  void RecoveredLocked() REQUIRES(lock_);
  bool RetryWrites() EXCLUDES(lock_);
  // The write rule's three attempts for everything held (close of day, stop).
  // True when nothing is held any more.
  bool WriteHeldLocked() REQUIRES(lock_);

  MCriticalSection lock_;
  std::vector<Block> blocks_ GUARDED_BY(lock_);
  int32_t count_ GUARDED_BY(lock_) = 0;
  StoreSettings settings_ GUARDED_BY(lock_);  // as of Init
  MFile file_ GUARDED_BY(lock_);
  // End of the last page the table has placed or loaded; new pages go at or after it.
  uint32_t end_ GUARDED_BY(lock_) = 0;
  // Empty pages inside the file that no chain reaches: the next new pages' places.
  std::vector<uint32_t> free_ GUARDED_BY(lock_);
  // Init read the chains from an existing file (a same-day reload).
  bool loaded_ GUARDED_BY(lock_) = false;
  // Per row, the last record of the chain as loaded (an overflow page may be empty).
  std::vector<TickRecord> loadedLast_ GUARDED_BY(lock_);
  std::vector<bool> hasLoadedLast_ GUARDED_BY(lock_);
  WriteOutage outage_ GUARDED_BY(lock_);
  std::string lastError_ GUARDED_BY(lock_);
  Retry retry_{this};
};
