// The broadcast datagram of ZarniDCD, for every program that receives it.
//
// Every datagram is 512 bytes: four slots of 128 bytes. A slot whose first
// four bytes are FF FF FF FF is empty (BroadcastSlotIsEmpty); records fill the
// slots from the first. ZarniDCD sends every record at once, so a datagram
// carries one record in slot 0 and slots 1–3 are empty.
//
// Every record (integers little-endian, packed):
//
//   0   u32  sequence number, from 0 at each initialisation of the sender,
//            shared by all record kinds
//   4   u16  minute slot of the record's instrument at the moment of sending
//   6   u8   record kind (BroadcastKind)
//   7   120  kind-specific body
//   127 u8   checksum: the sum of bytes 0–126 modulo 256, taken before the
//            record transform
//
// Bytes 7–14 of every record travel transformed with the day's record
// transform; docs/broadcast.md describes it and how to undo it. The layouts
// below show the bytes after the transform has been undone.
//
// This header needs nothing but the C++ standard library and zarni/records.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zarni/records.h"

constexpr std::size_t kBroadcastRecordSize = 128;
constexpr std::size_t kBroadcastDatagramSize = 512;
constexpr int kBroadcastSlots = 4;
constexpr uint32_t kBroadcastEmptySlot = 0xFFFFFFFFu;
// Bytes 7 … 14 of a record are transformed.
constexpr std::size_t kBroadcastTransformOffset = 7;
constexpr std::size_t kBroadcastTransformLength = 8;
constexpr std::size_t kBroadcastChecksumOffset = 127;

// Record kinds (byte 6).
enum BroadcastKind : uint8_t {
  kBroadcastQuote = 0x40,           // 0x40 + category (categories 0–15): a quote
  kBroadcastStartOfDay = 0xF1,      // the start of a market day
  kBroadcastDailyReference = 0xF9,  // limits, previous settlement and open interest
  kBroadcastArbitrage = 0xFA,       // one arbitrage (TL) value
};
constexpr bool IsBroadcastQuoteKind(uint8_t kind) { return kind >= 0x40 && kind <= 0x4F; }

// The row's position inside its category travels in bytes 7–8 of every kind
// but the start of day; this value means that no category contains the row.
constexpr uint16_t kBroadcastNoPosition = 0xFFFF;

#pragma pack(push, 1)

// Any record: the common head and tail around an opaque body.
struct BroadcastRecord {
  uint32_t sequence;
  uint16_t minuteSlot;
  uint8_t kind;
  uint8_t body[120];
  uint8_t checksum;
};
static_assert(sizeof(BroadcastRecord) == 128);
static_assert(offsetof(BroadcastRecord, minuteSlot) == 4);
static_assert(offsetof(BroadcastRecord, kind) == 6);
static_assert(offsetof(BroadcastRecord, body) == 7);
static_assert(offsetof(BroadcastRecord, checksum) == 127);

// Kind 0x40 + category: the instrument's quote record of mavnow.kdt
// (QuoteRecord), with its category in the kind and without simNetValue,
// currentVolume and the reserved bytes. Volumes and open interest keep the
// count encoding (DecodeCount).
struct BroadcastQuote {
  uint32_t sequence;
  uint16_t minuteSlot;
  uint8_t kind;
  uint16_t position;  // row minus the category's first row
  char code[6];       // NUL-padded; six characters carry no NUL
  int32_t preClose;
  int32_t openPrice;
  int32_t highPrice;
  int32_t lowPrice;
  int32_t lastPrice;
  uint32_t volume;  // count encoding
  float amount;
  Int24 bidPrice0;
  uint32_t bidVolume0;
  BookLevel24 bids[4];  // bid levels 2 to 5
  Int24 askPrice0;
  uint32_t askVolume0;
  BookLevel24 asks[4];
  uint16_t zero105;
  uint32_t outerVolume;   // count encoding
  uint32_t innerVolume;   // count encoding
  uint32_t openInterest;  // count encoding
  int32_t closePrice;
  int32_t settlePrice;
  uint8_t checksum;
};
static_assert(sizeof(BroadcastQuote) == 128);
static_assert(offsetof(BroadcastQuote, position) == 7);
static_assert(offsetof(BroadcastQuote, code) == 9);
static_assert(offsetof(BroadcastQuote, preClose) == 15);
static_assert(offsetof(BroadcastQuote, openPrice) == 19);
static_assert(offsetof(BroadcastQuote, highPrice) == 23);
static_assert(offsetof(BroadcastQuote, lowPrice) == 27);
static_assert(offsetof(BroadcastQuote, lastPrice) == 31);
static_assert(offsetof(BroadcastQuote, volume) == 35);
static_assert(offsetof(BroadcastQuote, amount) == 39);
static_assert(offsetof(BroadcastQuote, bidPrice0) == 43);
static_assert(offsetof(BroadcastQuote, bidVolume0) == 46);
static_assert(offsetof(BroadcastQuote, bids) == 50);
static_assert(offsetof(BroadcastQuote, askPrice0) == 74);
static_assert(offsetof(BroadcastQuote, askVolume0) == 77);
static_assert(offsetof(BroadcastQuote, asks) == 81);
static_assert(offsetof(BroadcastQuote, zero105) == 105);
static_assert(offsetof(BroadcastQuote, outerVolume) == 107);
static_assert(offsetof(BroadcastQuote, innerVolume) == 111);
static_assert(offsetof(BroadcastQuote, openInterest) == 115);
static_assert(offsetof(BroadcastQuote, closePrice) == 119);
static_assert(offsetof(BroadcastQuote, settlePrice) == 123);
static_assert(offsetof(BroadcastQuote, checksum) == 127);
// Bytes 15–104 are those of the QuoteRecord.
static_assert(offsetof(BroadcastQuote, preClose) == offsetof(QuoteRecord, preClose));
static_assert(offsetof(BroadcastQuote, zero105) == offsetof(QuoteRecord, simNetValue));

// Kind 0xF1: the start of a market day, sent once at the end of the sender's
// daily initialisation. Its minute slot is that of row 0.
struct BroadcastStartOfDay {
  uint32_t sequence;
  uint16_t minuteSlot;
  uint8_t kind;
  uint32_t date;           // local date yyyymmdd
  uint16_t minutePlusOne;  // minutes since local midnight + 1
  uint8_t zero13[32];
  uint8_t flag;  // 0x10
  uint8_t zero46[81];
  uint8_t checksum;
};
static_assert(sizeof(BroadcastStartOfDay) == 128);
static_assert(offsetof(BroadcastStartOfDay, date) == 7);
static_assert(offsetof(BroadcastStartOfDay, minutePlusOne) == 11);
static_assert(offsetof(BroadcastStartOfDay, zero13) == 13);
static_assert(offsetof(BroadcastStartOfDay, flag) == 45);
static_assert(offsetof(BroadcastStartOfDay, zero46) == 46);
static_assert(offsetof(BroadcastStartOfDay, checksum) == 127);
constexpr uint8_t kBroadcastStartOfDayFlag = 0x10;

// Kind 0xF9: the daily reference values of mavnowex.kdt (QuoteExRecord).
struct BroadcastDailyReference {
  uint32_t sequence;
  uint16_t minuteSlot;
  uint8_t kind;
  uint16_t position;
  char code[6];
  int32_t limitUp;
  int32_t limitDown;
  int32_t preSettle;
  uint32_t preOpenInterest;  // plain integer
  uint8_t zero31[96];
  uint8_t checksum;
};
static_assert(sizeof(BroadcastDailyReference) == 128);
static_assert(offsetof(BroadcastDailyReference, position) == 7);
static_assert(offsetof(BroadcastDailyReference, code) == 9);
static_assert(offsetof(BroadcastDailyReference, limitUp) == 15);
static_assert(offsetof(BroadcastDailyReference, limitDown) == 19);
static_assert(offsetof(BroadcastDailyReference, preSettle) == 23);
static_assert(offsetof(BroadcastDailyReference, preOpenInterest) == 27);
static_assert(offsetof(BroadcastDailyReference, zero31) == 31);
static_assert(offsetof(BroadcastDailyReference, checksum) == 127);

// Kind 0xFA: one arbitrage value (TLTrendItem). Note the order of the values.
struct BroadcastArbitrage {
  uint32_t sequence;
  uint16_t minuteSlot;
  uint8_t kind;
  uint16_t position;
  char code[6];
  uint32_t tlKind;  // 0 … 5
  int32_t value2;
  int32_t value1;
  int32_t value3;
  uint8_t zero31[96];
  uint8_t checksum;
};
static_assert(sizeof(BroadcastArbitrage) == 128);
static_assert(offsetof(BroadcastArbitrage, position) == 7);
static_assert(offsetof(BroadcastArbitrage, code) == 9);
static_assert(offsetof(BroadcastArbitrage, tlKind) == 15);
static_assert(offsetof(BroadcastArbitrage, value2) == 19);
static_assert(offsetof(BroadcastArbitrage, value1) == 23);
static_assert(offsetof(BroadcastArbitrage, value3) == 27);
static_assert(offsetof(BroadcastArbitrage, zero31) == 31);
static_assert(offsetof(BroadcastArbitrage, checksum) == 127);

struct BroadcastDatagram {
  BroadcastRecord slots[kBroadcastSlots];
};
static_assert(sizeof(BroadcastDatagram) == 512);

#pragma pack(pop)

// The sum of bytes 0–126 modulo 256.
inline uint8_t BroadcastChecksum(const void* record) {
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  uint32_t sum = 0;
  for (std::size_t i = 0; i < kBroadcastChecksumOffset; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

inline bool BroadcastSlotIsEmpty(const void* slot) {
  uint32_t head;
  std::memcpy(&head, slot, sizeof head);
  return head == kBroadcastEmptySlot;
}
