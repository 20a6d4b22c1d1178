// MQuoteCopy: the published copy of the quote table. A reader asks for a copy
// no older than it can use; the copy is taken again (the table's lock held
// for the copy alone, MBaseData::CopyTable) only when the one published is
// older than that, so however many readers ask, the table is copied at most
// once per interval, and never while nobody asks. A published copy is never
// changed: readers share it.
//
// Thread-safety: any thread. The copy's own lock is taken first and the
// table's lock inside it, never the other way round; a reader that finds a
// fresh copy takes the copy's lock only to read a pointer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/thread_annotations.h"
#include "zarni/driver_api.h"
#include "zarni/records.h"

struct QuoteTableCopy {
  bool initialised = false;
  MarketInfo market{};
  std::vector<QuoteRecord> records;
  std::vector<QuoteExRecord> ex;  // one per record
  std::chrono::steady_clock::time_point takenAt{};
  uint64_t generation = 0;  // 1 for the first copy, one more for each next
};

class MQuoteCopy {
 public:
  std::shared_ptr<const QuoteTableCopy> Latest(std::chrono::milliseconds maxAge) EXCLUDES(lock_);
  // The table as the store holds it now, also while the store is not
  // initialised: after the close of the day it holds the day's last rows
  // until the next day's initialisation rebuilds it. For a caller that knows
  // no initialisation is under way; taken for that caller alone, not
  // published (`initialised` says what the store said, `generation` is 0).
  std::shared_ptr<const QuoteTableCopy> AsHeld() const;
  // How many copies were taken since the start.
  uint64_t Copies() const EXCLUDES(lock_);

 private:
  mutable MCriticalSection lock_;
  std::shared_ptr<const QuoteTableCopy> published_ GUARDED_BY(lock_);
};

MQuoteCopy& TheQuoteCopy();
