// What the TL data server serves: the TL file header, the 300 file entries and
// the item values, all deterministic for a seed. Item values change with the
// tick — the wall-clock time in steps of stepMs — and carry the tick's start
// in Unix seconds as their stamp, so a restarted server goes on with newer
// stamps. Every value is a multiple of 0.25 in -500 … 500, so that ×100 is an
// exact integer. Pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "zarni/tl.h"

namespace tlcontent {

TLFileHeader MakeHeader(uint32_t seed);
// index 0 … 299: bytes 0–2 the number "%03d", byte 3 ':', then 18 bytes of the seed.
TLFileEntry MakeEntry(uint32_t seed, int index);
// The item's record at the tick: the code as given, stamp = tick × stepMs / 1000.
TLDataRecord MakeItem(uint32_t seed, const char code[6], int64_t tick, uint32_t stepMs);
// The tick of a wall-clock time in milliseconds since the epoch.
int64_t TickAt(int64_t unixMs, uint32_t stepMs);

}  // namespace tlcontent
