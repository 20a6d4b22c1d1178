// RowPlace: where one row stands in the trading day at the moment of a quote —
// its minute slot, the number of slots of its layout and its position in its
// category. The store reads it from the market table once per quote and hands
// it to every table and to the record sink, so no table asks another for it.
#pragma once

#include <cstdint>

#include "SrvUnit/service/record_sink.h"
#include "zarni/records.h"

struct RowPlace {
  uint16_t minuteSlot = 0;
  uint16_t slotCount = kTrendSlots;
  uint16_t categoryPosition = 0xFFFF;  // the row is in no category

  // The head of a broadcast record of the row.
  RecordPlace Record() const { return RecordPlace{minuteSlot, categoryPosition}; }
};
