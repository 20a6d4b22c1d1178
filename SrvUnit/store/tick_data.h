// MTickData: the tick table. Every quote that changed the last price or the
// volume becomes one TickRecord in its row's page chain of mavtran.kdt; memory
// holds the last page of each chain and the whole page is rewritten after
// every append, so the file is always current.
//
// One lock guards everything and covers the file writes. Lock order: tick
// table before the market-information table.
#pragma once

#include <cstdint>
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
  int32_t Count();
  // Copy of a row's current page and its file offset (tests).
  bool CopyPage(uint16_t row, uint32_t* offset, TickPage* page);

 private:
  struct Block {
    uint32_t offset;
    TickPage page;
  };
  void WritePageLocked(uint16_t row);
  bool EnsureOpenLocked();

  MCriticalSection lock_;
  std::vector<Block> blocks_;
  int32_t count_ = 0;
  DataIO* owner_ = nullptr;
  MFile file_;
};
