// MQuoteBoard: the live quote list of the status page (HTTP /quotes). Each
// call copies the quote table (the table's lock is held for the copy alone,
// MBaseData::CopyTable), notes for every row whose quote changed since the
// previous call the local time it was first seen so, and gives the rows as
// JSON: code, name (GBK converted to UTF-8), last price, change against the
// previous close, volume and that time ("" until a row has changed while the
// board watched); then the category's price magnification (1 when the
// category table gives none), the best bid and ask prices and the open
// interest. Prices are the stored scaled integers.
//
// Thread-safety: any thread. The copy is made first, under the store's locks
// alone; then the board's own lock serialises the comparison with the previous
// copy. No other lock is ever held with the board's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "zarni/records.h"

class MQuoteBoard {
 public:
  std::string QuotesJson();

 private:
  MCriticalSection lock_;
  std::vector<QuoteRecord> previous_;
  std::vector<int32_t> seenAt_;  // hhmmss the row's quote was first seen; -1 unknown
};
