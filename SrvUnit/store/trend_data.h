// MTrendData: the minute trend tables — per row and trading-minute slot one
// TrendRecord, one TrendExRecord and six TLTrendRecords — mirrored in
// mavhisn.kdt, mavhisn2.kdt and mavtl.kdt. Quotes touch memory only; Flush
// writes the trend and trend-extra images once a minute; an arbitrage item
// writes its element at once.
//
// One lock guards everything. Slots and rows are computed before the lock is
// taken; UpdateTL releases it before broadcasting. The history writers of the
// close of day hold it for their whole run and ask the quote and
// market-information tables inside it. Lock order: trend table before the
// quote table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SrvUnit/decode/decoded_quote.h"
#include "foundation/critical_section.h"
#include "foundation/file.h"
#include "zarni/records.h"

class DataIO;

class MTrendData {
 public:
  MTrendData() = default;
  virtual ~MTrendData() { Release(); }

  int32_t Init(DataIO* owner);  // 1, or -1 … -4
  void Release();
  int32_t Update(const DecodedQuote& quote);  // 1, -1 bad row, -2 bad slot
  int32_t Flush();                            // always 1
  void UpdateTL(const TLTrendItem& item);
  void CloseFiles();
  // The close of the day: mavhisn.kdt copied into the backup directory as
  // mavhis.kdt (never over a copy), the five-minute and (when kept) one-minute
  // history, then the files closed.
  void CloseDay(const std::string& backupDirectory);
  // Append the day's bars of every traded row to its history file and cut old
  // days off its front. Both hold the lock for their whole run and fill the
  // running totals of the trend table in as they go. Errors are logged.
  void WriteFiveMinuteHistory();
  void WriteMinuteHistory();
  int32_t Count();
  // Copies of one element (tests, history writers).
  bool CopyTrend(uint16_t row, uint16_t slot, TrendRecord* trend, TrendExRecord* extra);
  bool CopyTL(uint16_t row, uint16_t slot, uint16_t kind, TLTrendRecord* out);

 private:
  // The owner as set by Init (null when released), read under the lock.
  DataIO* Owner();
  void WriteTLElementLocked(std::size_t index, const std::string& path);
  // One traded row of a history writer whose file does not hold today yet.
  struct HistoryRow {
    uint16_t row;
    MFile* file;          // open; positioned by the writer
    uint32_t wholeBytes;  // length of the file's whole bars
    int32_t prevClose;    // the close that empty prices take
    uint16_t slots;       // the row's slot count, at most 271
    std::size_t first;    // index of the row's slot 0 in the tables
  };
  // The start both writers share: takes the lock and calls write for every
  // traded row whose history file (one-minute or five-minute) was opened or
  // created and is not up to date; closes the file afterwards.
  void ForEachHistoryRow(bool oneMinute, const std::function<void(HistoryRow&)>& write);
  // History helpers, called with the lock held.
  void CarryTotalsForward(std::size_t index);
  // Moves the last keepBytes of the file's whole bars (the first wholeBytes
  // bytes) to its front and cuts it there; false leaves the file as it was.
  bool KeepFileTail(MFile& file, uint32_t wholeBytes, uint32_t keepBytes);

  MCriticalSection lock_;
  std::vector<TrendRecord> trend_;
  std::vector<TrendExRecord> extra_;
  std::vector<TLTrendRecord> tl_;
  int32_t count_ = 0;
  DataIO* owner_ = nullptr;
  MFile trendFile_;
  MFile extraFile_;
  MFile tlFile_;
  // Scratch buffer of a history cut: allocated for the cut, freed at once.
  std::unique_ptr<uint8_t[]> scratch_;
};
