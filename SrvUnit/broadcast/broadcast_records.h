// Building the four kinds of broadcast record from the store's records. Each
// builder fills all 128 bytes — head, body, zeros — and sets the checksum; the
// record transform is applied afterwards by the sender. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>

#include "zarni/broadcast.h"
#include "zarni/records.h"

struct RecordHead {
  uint32_t sequence;
  uint16_t minuteSlot;
  uint16_t position;  // row's position inside its category; unused by the start of day
};

BroadcastRecord BuildQuoteRecord(const RecordHead& head, const QuoteRecord& quote);
BroadcastRecord BuildDailyReferenceRecord(const RecordHead& head, const char code[6],
                                          const QuoteExRecord& ex);
BroadcastRecord BuildArbitrageRecord(const RecordHead& head, const TLTrendItem& item);
// date yyyymmdd and time hhmmss of the local clock.
BroadcastRecord BuildStartOfDayRecord(const RecordHead& head, int32_t date, int32_t time);
