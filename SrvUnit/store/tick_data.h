// MTickData: the tick table. Every quote that changed the last price or the
// volume becomes one TickRecord in its row's page chain of mavtran.kdt; memory
// holds the last page of each chain and the whole page is rewritten after
// every append, so the file is always current.
//
// Loading a damaged file never reads past a page or loops: a page count above
// 1000 is taken as 1000 and a chain stops at its first link that is not a
// later, unclaimed page of the file. New pages are placed past every page the
// table knows of, so two rows never share a page. When no place can be found
// for a row's new page (the file cannot be opened), its records wait in memory
// and the chain stays as it is until the file can be written again.
//
// One lock guards everything and covers the file writes. Lock order: tick
// table before the market-information table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SrvUnit/decode/decoded_quote.h"
#include "foundation/critical_section.h"
#include "foundation/file.h"
#include "zarni/records.h"

class DataIO;

class MTickData {
 public:
  MTickData() = default;
  virtual ~MTickData() { Release(); }

  int32_t Init(DataIO* owner);  // 1, or -1
  void Release();
  int32_t Append(const DecodedQuote& quote);  // 1, or -1 bad row
  void CloseFile();
  // Copies mavtran.kdt into the day backup directory as mavtra.kdt (never over
  // a copy), then closes the file. 1 when the copy failed (logged), else 0.
  int32_t CloseDay(const std::string& backupDirectory);
  int32_t Count();
  // Copy of a row's current page and its file offset (tests).
  bool CopyPage(uint16_t row, uint32_t* offset, TickPage* page);

 private:
  struct Block {
    uint32_t offset;
    TickPage page;
    // Records of a full page's successor that has no place in the file yet.
    std::vector<TickRecord> waiting;
  };
  void LoadChainsLocked();
  void CreateFileLocked();
  bool WritePageLocked(uint16_t row);
  bool EnsureOpenLocked();
  // Links row's full page to a new empty page at the end of the file.
  bool StartNewPageLocked(uint16_t row);
  void PlaceWaitingLocked(uint16_t row);

  MCriticalSection lock_;
  std::vector<Block> blocks_;
  int32_t count_ = 0;
  DataIO* owner_ = nullptr;
  MFile file_;
  // End of the last page the table has placed or loaded; new pages go at or after it.
  uint32_t end_ = 0;
};
