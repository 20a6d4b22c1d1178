// MQuoteBoard: the live quote list of the status page (HTTP /quotes). It is
// made from the store's published copy of the quote table (MQuoteCopy), at
// most `maxAge` old, and made again only for a newer copy: however many ask,
// the table is copied and the text built at most once per interval. For a
// new copy it notes for every row whose quote changed since the previous copy
// the local time it was first seen so, and gives the rows as
// JSON: code, name (GBK converted to UTF-8), last price, change against the
// previous close, volume and that time ("" until a row has changed while the
// board watched); then the category's price magnification (1 when the
// category table gives none), the best bid and ask prices and the open
// interest. Prices are the stored scaled integers.
//
// Thread-safety: any thread. The copy is fetched first, under the copy's and
// the store's locks alone; then the board's own lock serialises the
// comparison with the previous copy. No other lock is ever held with the
// board's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "zarni/records.h"

class MQuoteBoard {
 public:
  std::shared_ptr<const std::string> QuotesJson(std::chrono::milliseconds maxAge);

 private:
  MCriticalSection lock_;
  std::vector<QuoteRecord> previous_;
  std::vector<int32_t> seenAt_;  // hhmmss the row's quote was first seen; -1 unknown
  uint64_t generation_ = 0;      // of the copy the text was made from
  std::shared_ptr<const std::string> text_;
};
