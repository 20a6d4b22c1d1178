// IRecordSink: where the store sends each changed quote record, daily reference
// and arbitrage item (the broadcast module implements it). The caller gives the
// record's place in the day — the minute slot and the category position, taken
// from the market table while the caller's own locks are held — so the sink
// never calls back into the store. A sink must not take the quote table's lock.
#pragma once

#include <cstdint>

#include "zarni/records.h"

// The minute slot and category position a broadcast record carries in its head.
struct RecordPlace {
  uint16_t minuteSlot = 0;
  uint16_t categoryPosition = 0;
};

class IRecordSink {
 public:
  virtual void SendQuote(RecordPlace place, const QuoteRecord& record) = 0;
  virtual void SendDailyReference(RecordPlace place, const char code[6],
                                  const QuoteExRecord& record) = 0;
  virtual void SendTLItem(RecordPlace place, const TLTrendItem& item) = 0;

 protected:
  ~IRecordSink() = default;
};
