// The arbitrage (TL) item as the store takes it from the TL data client: the
// contract month that the item's selector names on a market date, the
// TLTrendItem built from the item's bytes, and the hand-over to the trend
// table.
//
// The item is the TL server's 38-byte data record: two 2-character selectors at
// offsets 0 (contract) and 2 (kind), then four little-endian doubles (stamp at
// 6, values at 14, 22 and 30). The helpers are pure and thread-safe;
// DataIO::OnTLItem runs on the market-day thread.
#pragma once

#include <cstdint>

#include "zarni/records.h"

class DataIO;

constexpr uint32_t kTLItemSize = 38;

// Day of the month of the third Friday of (year, month); 0 for a month outside
// 1 … 12.
int ThirdFriday(int year, int month);

// The contract month (1 … 12) that `selector` names on `marketDate`
// (yyyymmdd): "01" the base month, "02" the month after it, "03" the nearer
// quarter month, anything else the farther one. The base month is the date's
// month, or the next one after its third Friday. 0 when the date's month is
// not 1 … 12.
int ContractMonth(int32_t marketDate, const char selector[2]);

// The item's code "3000" + two-digit contract month, its kind (selector at
// offset 2: "01" … "05" give 0 … 4, anything else 5) and its three values
// × 100 truncated toward zero. `item` holds at least kTLItemSize bytes.
TLTrendItem MakeTLTrendItem(int32_t marketDate, const uint8_t* item);

// Builds the item's TLTrendItem on the store's market date and hands it to the
// trend table. An item shorter than kTLItemSize is refused with a log line.
