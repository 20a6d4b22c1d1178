// IMarketSource: what the store pulls from the drivers (the driver module
// implements it): the market information, the name table and the snapshot of
// every instrument's quote, already decoded. Results as the driver module
// documents them: a count, or negative when there is nothing to use.
#pragma once

#include <cstdint>

#include "zarni/decoded_quote.h"
#include "zarni/driver_api.h"

class IMarketSource {
 public:
  // Category count, or negative.
  virtual int32_t GetMarketInfo(MarketInfo* out, CategoryInfo* categories, uint32_t count) = 0;
  // Number of entries, or negative.
  virtual int32_t GetNameTable(NameCodeEntry* out, uint16_t capacity) = 0;
  // Number of quotes, or negative.
  virtual int32_t GetDynamicData(DecodedQuote* out, uint16_t capacity) = 0;

 protected:
  ~IMarketSource() = default;
};
