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
  int32_t Init(const StoreSettings& settings);
  // A full initialisation, after the day's files are deleted: the layout from
  // the driver's name table; mavinfo.kdt is left to WriteMarker. 1, -3, -7979.
  int32_t BeginFullDay();
  void Reset();
  void UpdateClock(int32_t date, int32_t time);
  void WriteFile();
  // After the other tables are initialised: writes mavinfo.kdt when this
  // initialisation left it to be written (a full one, or a damaged header).
  void WriteMarker();

  uint16_t GetInstrumentCount();
  int32_t GetMarketDate();
  void CopyMarketInfo(MarketInfo* out);
  int32_t GetCategory(CategoryInfo* out, int32_t index);
  int32_t GetCategoryCount();
  uint16_t GetCategoryPosition(uint16_t row);
  void CloseFile();
  // Copies mavinfo.kdt into the day backup directory (not over a copy), closes
  // it. 1 when the copy failed (logged), else 0.
  int32_t CloseDay(const std::string& backupDirectory);

  // The row's minute slot, slot count and category position, under one lock.
  RowPlace PlaceOf(uint16_t row);
  // Trading-minute slots, from the market time of the market information.
  uint16_t SlotCount(uint16_t row);
  uint16_t MinuteSlot(uint16_t row);
  uint16_t SlotMinute(uint16_t row, uint16_t slot);
  // The same rules for a given minute of the day (hours × 60 + minutes).
  static uint16_t SlotForMinute(bool layout241, int32_t minuteOfDay) {
    return TradingSlotForMinute(layout241, minuteOfDay);
  }
  static uint16_t MinuteForSlot(bool layout241, uint16_t slot) {
    return TradingMinuteForSlot(layout241, slot);
  }

  // The header image as last built (tests, tools).
  MarketFileHeader HeaderImage();

 private:
  bool Uses241Slots(uint16_t row);
  uint16_t CategoryPositionLocked(uint16_t row) const;
  bool IsPartial(const MarketInfo& info);
  int32_t CountNameTable();
  static bool SameLayout(const MarketFileHeader& a, const MarketFileHeader& b);
  void BuildHeader();
  void WriteFileLocked();

  MCriticalSection lock_;
  MarketInfo info_{};
  CategoryInfo categories_[kMaxCategories]{};
  MarketFileHeader header_{};
  int32_t categoryCount_ = 0;
  int32_t instrumentsPerCategory_[kMaxCategories]{};
  MFile file_;
  WriteOutage outage_;  // of mavinfo.kdt
  int32_t lastMinute_ = 0;
  bool damagedHeader_ = false;  // the same-day header was not read whole
  bool markerPending_ = false;  // mavinfo.kdt is written by WriteMarker
  StoreSettings settings_;      // as of Init
};
