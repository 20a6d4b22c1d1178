// MMarketTable: the market information and category table of the trading day
// as the drivers deliver them, the answer whether the day's files allow a
// partial initialisation, the per-category trading layout and the file
// mavinfo.kdt that publishes it. Also the trading-minute slot rules, and each
// row's place (RowPlace) that DataIO hands the other tables.
//
// One mutex guards everything; UpdateClock (consumer thread) rewrites the file
// at most once per market minute. No other table's lock is held with it, and
// it calls no other table. At most 16 categories are kept, whatever count a
// driver reports.
#pragma once

#include <cstdint>

#include "SrvUnit/store/row_place.h"
#include "SrvUnit/store/store_settings.h"
#include "SrvUnit/store/trading_slots.h"
#include "SrvUnit/store/write_rule.h"
#include "foundation/critical_section.h"
#include "foundation/file.h"
#include "foundation/thread_annotations.h"
#include "zarni/driver_api.h"
#include "zarni/records.h"

class MMarketTable {
 public:
  MMarketTable() = default;
  virtual ~MMarketTable() = default;

  // 1 a partial initialisation (the day's files are kept); kFullInit the
  // files are not of this day: DataIO closes and deletes them, then calls
  // BeginFullDay. -7979 no market information or incomplete name table; -1
  // the market date is not today; -3 out of memory.
  static constexpr int32_t kFullInit = 2;
  int32_t Init(const StoreSettings& settings) EXCLUDES(lock_);
  // A full initialisation, after the day's files are deleted: the layout from
  // the driver's name table; mavinfo.kdt is left to WriteMarker. 1, -3, -7979.
  int32_t BeginFullDay() EXCLUDES(lock_);
  void Reset() EXCLUDES(lock_);
  void UpdateClock(int32_t date, int32_t time) EXCLUDES(lock_);
  void WriteFile() EXCLUDES(lock_);
  // After the other tables are initialised: writes mavinfo.kdt when this
  // initialisation left it to be written (a full one, or a damaged header).
  void WriteMarker() EXCLUDES(lock_);

  uint16_t GetInstrumentCount() EXCLUDES(lock_);
  int32_t GetMarketDate() EXCLUDES(lock_);
  void CopyMarketInfo(MarketInfo* out) EXCLUDES(lock_);
  int32_t GetCategory(CategoryInfo* out, int32_t index) EXCLUDES(lock_);
  int32_t GetCategoryCount() EXCLUDES(lock_);
  uint16_t GetCategoryPosition(uint16_t row) EXCLUDES(lock_);
  void CloseFile() EXCLUDES(lock_);
  // Copies mavinfo.kdt into the day backup directory (not over a copy), closes
  // it. 1 when the copy failed (logged), else 0.
  int32_t CloseDay(const std::string& backupDirectory) EXCLUDES(lock_);

  // The row's minute slot, slot count and category position, under one lock.
  RowPlace PlaceOf(uint16_t row) EXCLUDES(lock_);
  // Trading-minute slots, from the market time of the market information.
  uint16_t SlotCount(uint16_t row) EXCLUDES(lock_);
  uint16_t MinuteSlot(uint16_t row) EXCLUDES(lock_);
  uint16_t SlotMinute(uint16_t row, uint16_t slot) EXCLUDES(lock_);
  // The same rules for a given minute of the day (hours × 60 + minutes).
  static uint16_t SlotForMinute(bool layout241, int32_t minuteOfDay) {
    return TradingSlotForMinute(layout241, minuteOfDay);
  }
  static uint16_t MinuteForSlot(bool layout241, uint16_t slot) {
    return TradingMinuteForSlot(layout241, slot);
  }

  // The header image as last built (tests, tools).
  MarketFileHeader HeaderImage() EXCLUDES(lock_);

 private:
  bool Uses241Slots(uint16_t row) REQUIRES(lock_);
  uint16_t CategoryPositionLocked(uint16_t row) const REQUIRES(lock_);
  bool IsPartial(const MarketInfo& info) REQUIRES(lock_);
  int32_t CountNameTable() REQUIRES(lock_);
  static bool SameLayout(const MarketFileHeader& a, const MarketFileHeader& b);
  void BuildHeader() REQUIRES(lock_);
  void WriteFileLocked() REQUIRES(lock_);

  MCriticalSection lock_;
  MarketInfo info_ GUARDED_BY(lock_){};
  CategoryInfo categories_[kMaxCategories] GUARDED_BY(lock_){};
  MarketFileHeader header_ GUARDED_BY(lock_){};
  int32_t categoryCount_ GUARDED_BY(lock_) = 0;
  int32_t instrumentsPerCategory_[kMaxCategories] GUARDED_BY(lock_){};
  MFile file_ GUARDED_BY(lock_);
  WriteOutage outage_ GUARDED_BY(lock_);  // of mavinfo.kdt
  int32_t lastMinute_ GUARDED_BY(lock_) = 0;
  bool damagedHeader_ GUARDED_BY(lock_) = false;  // the same-day header was not read whole
  bool markerPending_ GUARDED_BY(lock_) = false;  // mavinfo.kdt is written by WriteMarker
  StoreSettings settings_ GUARDED_BY(lock_);      // as of Init
};
