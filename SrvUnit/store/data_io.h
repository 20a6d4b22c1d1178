// DataIO: the real-time store. Owns the four tables of the trading day —
// market information, quotes, trends, ticks — initialises them together each
// day, dispatches every decoded quote to them, flushes them once a minute and
// answers the queries of the other modules. It pulls from the drivers and
// sends to the broadcast only through the links of store_links.h.
//
// The tables do not call each other, DataIO or the settings: DataIO hands each
// its StoreSettings at InitDay, the row's RowPlace with each quote, and what
// one table needs of another (row counts, quote records, history rows); it
// takes the table locks one after the other, never two together.
//
// InitDay, FlushMinute, Close and the close of day run on the market-day
// thread; UpdateQuote and UpdateMarketClock on the consumer thread. The
// initialised flag is set only after all four tables are ready and cleared
// only after they are reset; each table checks rows under its own lock.
// UpdateQuote also runs on the market-day thread (the close job's snapshot):
// the update lock holds the quote, trend and tick steps of one quote together.
// It is taken before any table's lock and never while one is held.
#pragma once

#include <atomic>
#include <cstdint>

#include "SrvUnit/service/record_sink.h"
#include "SrvUnit/store/base_data.h"
#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/market_table.h"
#include "SrvUnit/store/store_settings.h"
#include "SrvUnit/store/tick_data.h"
#include "SrvUnit/store/trend_data.h"
#include "foundation/critical_section.h"
#include "foundation/stopwatch.h"
#include "foundation/thread_annotations.h"
#include "zarni/decoded_quote.h"

class DataIO {
 public:
  DataIO() = default;
  virtual ~DataIO() { Close(); }

  int32_t Open();  // Close, then 1
  void Close();
  int32_t InitDay();
  // The first step of InitDay: the settings taken, the market table
  // initialised, and for a full initialisation the day's files closed and
  // deleted. 1, or the market table's error (-2: a file was not deleted).
  int32_t InitMarketTable();
  int32_t UpdateQuote(const DecodedQuote& quote) EXCLUDES(updateLock_);
  void UpdateMarketClock(int32_t date, int32_t time);
  int32_t FlushMinute();
  // The close-of-day job: 1 done; -1 no memory for the snapshot; -2 snapshot
  // failed; kCloseFilesFailed the job ran to its end but files could not be
  // written (each logged; the next close on the same day, also after a start,
  // writes what is missing); kCloseStopped the stop request ended it between
  // two files (the store stays initialised, so the next start closes the day).
  static constexpr int32_t kCloseFilesFailed = -3;
  static constexpr int32_t kCloseStopped = -4;
  int32_t CloseDay(const CloseStopRequest& stop = {});
  // The outcome of the last close-of-day job (for the status report): its
  // local date (0 before the first), result and the number of files that failed.
  struct CloseOutcome {
    int32_t date = 0;
    int32_t result = 0;
    int32_t failedFiles = 0;
  };
  CloseOutcome GetLastClose() const;
  // One TL data item (a 38-byte TLDataRecord) into the arbitrage trend table
  // and the arbitrage broadcast.
  void OnTLItem(const uint8_t* item, uint32_t length);
  // One decoded arbitrage item: into the trend table at its row's place, then
  // to the broadcast (an item of no row or of an unknown kind goes nowhere).
  void UpdateTL(const TLTrendItem& item);

  // Queries.
  int32_t GetStoreDate();
  uint16_t GetMinuteSlot(uint16_t row);
  uint16_t GetCategoryPosition(uint16_t row);
  // Both, for a broadcast record of the row (the market table's RowPlace).
  RecordPlace PlaceOf(uint16_t row);
  int32_t GetQuote(const char code[6], QuoteRecord* out);
  int32_t GetMarketInfo(MarketInfo* header, CategoryInfo* category, int32_t index);
  bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

  // What the trend table's history writers need of every row (close of day).
  std::vector<HistorySource> HistorySources();

  MMarketTable& MarketTable() { return market_; }
  MBaseData& BaseData() { return base_; }
  MTrendData& TrendData() { return trend_; }
  MTickData& TickData() { return tick_; }

 private:
  // A full initialisation: every table's file closed, the day's real-time
  // files deleted, then the market table's layout from the driver.
  int32_t StartFullDay();
  // The quote records and minute slots a same-day reload reconciles the ticks with.
  void ReconcileTicks();
  int32_t NoteClose(int32_t date, int32_t result, int32_t failedFiles);

  MMarketTable market_;
  MBaseData base_;
  MTrendData trend_;
  MTickData tick_;
  StoreSettings settings_;  // taken at Open and at each InitDay (market-day thread)
  std::atomic<bool> initialised_{false};
  MCriticalSection updateLock_;  // one quote's table steps at a time
  std::atomic<int32_t> closeDate_{0};
  std::atomic<int32_t> closeResult_{0};
  std::atomic<int32_t> closeFailedFiles_{0};
  MStopwatch closeWatch_;  // the close job in hand (market-day thread only)
};

DataIO& TheDataIO();
