// The TL server's deterministic content: splitmix64 over (seed, what, index).
#include "tl_content.h"

#include <cstdio>
#include <cstring>

namespace tlcontent {
namespace {

// The addition, the xor-shifts and the multiplications by odd constants can each be undone on 64
// bits, so different inputs give different results.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Nested rather than summed, so that the order of the arguments counts: swapping a and b gives
// another hash.
uint64_t Hash(uint32_t seed, uint64_t what, uint64_t a, uint64_t b) {
  return Mix(Mix(Mix(Mix(seed) ^ what) ^ a) ^ b);
}

// Packs all six bytes, zeros included, first byte highest, so no two codes share a number.
uint64_t CodeNumber(const char code[6]) {
  uint64_t n = 0;
  for (int i = 0; i < 6; ++i) n = (n << 8) | static_cast<uint8_t>(code[i]);
  return n;
}

double Value(uint32_t seed, const char code[6], int64_t tick, int which) {
  const uint64_t h = Hash(seed, 'V' * 16 + static_cast<uint64_t>(which), CodeNumber(code),
                          static_cast<uint64_t>(tick));
  // The remainder is 0 … 4000: 0 gives -500, 2001 gives 0.25 and 4000 gives 500.
  return -500.0 + 0.25 * static_cast<double>(h % 4001);
}

}  // namespace

TLFileHeader MakeHeader(uint32_t seed) {
  TLFileHeader header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.bytes, "ZTL1", 4);
  const uint32_t fields[3] = {seed, static_cast<uint32_t>(kTLEntryCount),
                              static_cast<uint32_t>(sizeof(TLFileEntry))};
  std::memcpy(header.bytes + 4, fields, sizeof fields);
  for (int i = 16; i < 32; ++i) header.bytes[i] = static_cast<uint8_t>(Hash(seed, 'H', i, 0));
  return header;
}

TLFileEntry MakeEntry(uint32_t seed, int index) {
  TLFileEntry entry;
  char digits[8];
  // The remainder keeps a non-negative index to three digits; only those are copied, not the
  // terminating NUL.
  std::snprintf(digits, sizeof digits, "%03d", index % 1000);
  std::memcpy(entry.bytes, digits, 3);
  entry.bytes[3] = ':';
  for (int i = 4; i < 22; ++i) {
    entry.bytes[i] = static_cast<uint8_t>(Hash(seed, 'E', static_cast<uint64_t>(index), i));
  }
  return entry;
}

TLDataRecord MakeItem(uint32_t seed, const char code[6], int64_t tick, uint32_t stepMs) {
  TLDataRecord record;
  std::memcpy(record.code, code, sizeof record.code);
  // Tick 5 with steps of 250 ms is stamped 1.25 s.
  record.stamp = static_cast<double>(tick) * static_cast<double>(stepMs) / 1000.0;
  record.value1 = Value(seed, code, tick, 1);
  record.value2 = Value(seed, code, tick, 2);
  record.value3 = Value(seed, code, tick, 3);
  return record;
}

int64_t TickAt(int64_t unixMs, uint32_t stepMs) {
  // A zero step would divide by zero, so it counts as 1 ms.
  if (stepMs == 0) stepMs = 1;
  return unixMs / static_cast<int64_t>(stepMs);
}

}  // namespace tlcontent
