// The records of ZarniDCD's real-time files, for every program that reads them.
//
// All records are packed little-endian with no padding; sizes and field
// offsets are asserted below. Files have no headers unless stated:
//
//   sysdata/realtime/zarni/mavinfo.kdt    one MarketFileHeader (1040 bytes)
//   sysdata/realtime/zarni/mavnow.kdt     n × QuoteRecord (128), row r at 128 r
//   sysdata/realtime/zarni/mavnowex.kdt   n × QuoteExRecord (24), row r at 24 r
//   sysdata/realtime/zarni/mavhisn.kdt    n × 271 × TrendRecord (28)
//   sysdata/realtime/zarni/mavhisn2.kdt   n × 271 × TrendExRecord (12)
//   sysdata/realtime/zarni/mavtl.kdt      n × 271 × 6 × TLTrendRecord (12)
//   sysdata/realtime/zarni/mavtran.kdt    TickPage chains (28006 each); row r's
//                                         first page at 28006 r
//   sysdata/history/zarni/day/CODE.day    DayBar (40) per trading day, oldest first
//   sysdata/history/zarni/cdptbp.kdt      8-byte header, then CdpRecord (147) per row
//   sysdata/history/zarni/nametbl.kdt     NameTableRecord (16) per row
//   sysdata/history/zarni/1mn/CODE.1mn    MinuteBar (40), one block per trading day
//   sysdata/history/zarni/min/CODE.nmn    MinuteBar (40) of five minutes, one block
//                                         per trading day
//
// Volumes and open interest are kept in 32-bit words with the count encoding:
// values up to 2147483647 as they are, larger ones divided by 100 with bit 31
// set (EncodeCount / DecodeCount). Prices are integers scaled by their
// category's price magnification (MarketFileHeader entries).
//
// This header needs nothing but the C++ standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Count encoding and 24-bit fields --------------------------------------

inline uint32_t EncodeCount(double value) {
  // Counts are never negative; a negative or undefined value stores 0, one
  // beyond what the word can hold the largest encoded value.
  if (!(value >= 0.0)) return 0;
  if (value > 2147483647.0) {
    const double hundreds = value * 0.01;
    if (hundreds >= 2147483647.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(hundreds) | 0x80000000u;
  }
  return static_cast<uint32_t>(value);
}

inline double DecodeCount(uint32_t word) {
  if ((word & 0x80000000u) != 0) return static_cast<double>(word & 0x7FFFFFFFu) * 100.0;
  return static_cast<double>(word);
}

#pragma pack(push, 1)

// A 3-byte little-endian unsigned integer: writing keeps the low 24 bits.
struct Int24 {
  uint8_t bytes[3];

  uint32_t Get() const {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16);
  }
  void Set(uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
  }
};
static_assert(sizeof(Int24) == 3);

// ---- mavinfo.kdt -------------------------------------------------------------

struct TradingSession {
  uint16_t start;  // minute of the day
  uint16_t end;
};
static_assert(sizeof(TradingSession) == 4);

struct CategoryEntry {
  char name[8];  // category name, NUL-padded
  uint16_t instrumentCount;
  uint16_t firstRow;           // first row of the category in mavnow.kdt
  uint8_t sessionCount;        // 2
  TradingSession sessions[4];  // (start, end) minutes; the third and fourth are 0
  uint16_t constant29;         // 1
  uint8_t constant31;          // 1
  uint16_t slotCount;          // minute slots: 271 or 241
  uint16_t currentSlot;        // minute slot of the current market time
  uint16_t priceMagnification;
  uint8_t constant38;  // 9
  uint8_t bookDepth;   // bid/ask levels kept
  uint8_t reserved[24];
};
static_assert(sizeof(CategoryEntry) == 64);
static_assert(offsetof(CategoryEntry, instrumentCount) == 8);
static_assert(offsetof(CategoryEntry, firstRow) == 10);
static_assert(offsetof(CategoryEntry, sessionCount) == 12);
static_assert(offsetof(CategoryEntry, sessions) == 13);
static_assert(offsetof(CategoryEntry, constant29) == 29);
static_assert(offsetof(CategoryEntry, constant31) == 31);
static_assert(offsetof(CategoryEntry, slotCount) == 32);
static_assert(offsetof(CategoryEntry, currentSlot) == 34);
static_assert(offsetof(CategoryEntry, priceMagnification) == 36);
static_assert(offsetof(CategoryEntry, constant38) == 38);
static_assert(offsetof(CategoryEntry, bookDepth) == 39);
static_assert(offsetof(CategoryEntry, reserved) == 40);

constexpr int kMaxCategories = 16;

struct MarketFileHeader {
  int32_t marketDate;     // yyyymmdd
  uint16_t marketMinute;  // market time as minute of the day
  uint8_t categoryCount;  // at most 16
  uint8_t reserved7;
  uint16_t instrumentCount;
  uint16_t constant10;  // 1000
  uint16_t constant12;  // 271
  uint8_t constant14;   // 1
  uint8_t reserved15;
  CategoryEntry categories[kMaxCategories];  // entry k describes category k
};
static_assert(sizeof(MarketFileHeader) == 1040);
static_assert(offsetof(MarketFileHeader, marketMinute) == 4);
static_assert(offsetof(MarketFileHeader, categoryCount) == 6);
static_assert(offsetof(MarketFileHeader, instrumentCount) == 8);
static_assert(offsetof(MarketFileHeader, constant10) == 10);
static_assert(offsetof(MarketFileHeader, constant12) == 12);
static_assert(offsetof(MarketFileHeader, constant14) == 14);
static_assert(offsetof(MarketFileHeader, categories) == 16);

// The check code of the market information lies at offset 1016, inside the
// unused tail of entry 15.
constexpr std::size_t kMarketFileCheckCodeOffset = 1016;
inline int32_t MarketFileCheckCode(const MarketFileHeader& header) {
  int32_t code;
  std::memcpy(&code, reinterpret_cast<const uint8_t*>(&header) + kMarketFileCheckCodeOffset,
              sizeof code);
  return code;
}
inline void SetMarketFileCheckCode(MarketFileHeader& header, int32_t code) {
  std::memcpy(reinterpret_cast<uint8_t*>(&header) + kMarketFileCheckCodeOffset, &code, sizeof code);
}

// ---- mavnow.kdt and mavnowex.kdt ---------------------------------------------

// Book levels 2 to 5: price and volume in 3 bytes each.
struct BookLevel24 {
  Int24 price;
  Int24 volume;
};
static_assert(sizeof(BookLevel24) == 6);

struct QuoteRecord {
  uint8_t category;
  char code[6];         // NUL-padded; six characters carry no NUL
  int32_t closePrice;   // today's close
  int32_t settlePrice;  // today's settlement
  int32_t preClose;
  int32_t openPrice;
  int32_t highPrice;
  int32_t lowPrice;
  int32_t lastPrice;  // 0 until the first trade
  uint32_t volume;    // count encoding
  float amount;
  Int24 bidPrice0;      // best bid
  uint32_t bidVolume0;  // plain integer
  BookLevel24 bids[4];  // bid levels 2 to 5
  Int24 askPrice0;
  uint32_t askVolume0;
  BookLevel24 asks[4];
  uint16_t simNetValue;   // always 0
  uint32_t outerVolume;   // count encoding
  uint32_t innerVolume;   // count encoding
  uint32_t openInterest;  // count encoding
  uint32_t reserved119;
  uint32_t currentVolume;  // volume of the latest trade, count encoding
  uint8_t reserved127;

  // bidPrice[k] / bidVolume[k] for k = 0..4, as unsigned values.
  uint32_t BidPrice(int k) const { return k == 0 ? bidPrice0.Get() : bids[k - 1].price.Get(); }
  uint32_t AskPrice(int k) const { return k == 0 ? askPrice0.Get() : asks[k - 1].price.Get(); }
  uint32_t BidVolume(int k) const {
    return k == 0 ? ReadU32(&bidVolume0) : bids[k - 1].volume.Get();
  }
  uint32_t AskVolume(int k) const {
    return k == 0 ? ReadU32(&askVolume0) : asks[k - 1].volume.Get();
  }

 private:
  static uint32_t ReadU32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};
static_assert(sizeof(QuoteRecord) == 128);
static_assert(offsetof(QuoteRecord, code) == 1);
static_assert(offsetof(QuoteRecord, closePrice) == 7);
static_assert(offsetof(QuoteRecord, settlePrice) == 11);
static_assert(offsetof(QuoteRecord, preClose) == 15);
static_assert(offsetof(QuoteRecord, openPrice) == 19);
static_assert(offsetof(QuoteRecord, highPrice) == 23);
static_assert(offsetof(QuoteRecord, lowPrice) == 27);
static_assert(offsetof(QuoteRecord, lastPrice) == 31);
static_assert(offsetof(QuoteRecord, volume) == 35);
static_assert(offsetof(QuoteRecord, amount) == 39);
static_assert(offsetof(QuoteRecord, bidPrice0) == 43);
static_assert(offsetof(QuoteRecord, bidVolume0) == 46);
static_assert(offsetof(QuoteRecord, bids) == 50);
static_assert(offsetof(QuoteRecord, askPrice0) == 74);
static_assert(offsetof(QuoteRecord, askVolume0) == 77);
static_assert(offsetof(QuoteRecord, asks) == 81);
static_assert(offsetof(QuoteRecord, simNetValue) == 105);
static_assert(offsetof(QuoteRecord, outerVolume) == 107);
static_assert(offsetof(QuoteRecord, innerVolume) == 111);
static_assert(offsetof(QuoteRecord, openInterest) == 115);
static_assert(offsetof(QuoteRecord, reserved119) == 119);
static_assert(offsetof(QuoteRecord, currentVolume) == 123);
static_assert(offsetof(QuoteRecord, reserved127) == 127);

struct QuoteExRecord {
  char name[8];  // short name (GBK), NUL-padded
  int32_t limitUp;
  int32_t limitDown;
  int32_t preSettle;
  uint32_t preOpenInterest;  // previous day's open interest
};
static_assert(sizeof(QuoteExRecord) == 24);
static_assert(offsetof(QuoteExRecord, limitUp) == 8);
static_assert(offsetof(QuoteExRecord, limitDown) == 12);
static_assert(offsetof(QuoteExRecord, preSettle) == 16);
static_assert(offsetof(QuoteExRecord, preOpenInterest) == 20);

// ---- mavhisn.kdt, mavhisn2.kdt, mavtl.kdt ------------------------------------

constexpr int kTrendSlots = 271;  // slots per instrument in every trend file
constexpr int kTLKinds = 6;       // arbitrage kinds per slot

struct TrendRecord {
  int32_t price;          // last price of the minute
  uint32_t volume;        // day's total volume, count encoding
  float amount;           // day's total amount
  uint32_t bidVolumeSum;  // sum of the five bid volumes, count encoding
  uint32_t askVolumeSum;  // sum of the five ask volumes, count encoding
  int32_t settlePrice;
  uint32_t openInterest;  // count encoding
};
static_assert(sizeof(TrendRecord) == 28);
static_assert(offsetof(TrendRecord, volume) == 4);
static_assert(offsetof(TrendRecord, amount) == 8);
static_assert(offsetof(TrendRecord, bidVolumeSum) == 12);
static_assert(offsetof(TrendRecord, askVolumeSum) == 16);
static_assert(offsetof(TrendRecord, settlePrice) == 20);
static_assert(offsetof(TrendRecord, openInterest) == 24);

struct TrendExRecord {
  int32_t open;  // first price of the minute
  int32_t high;
  int32_t low;
};
static_assert(sizeof(TrendExRecord) == 12);

struct TLTrendRecord {
  int32_t value1;
  int32_t value2;
  int32_t value3;
};
static_assert(sizeof(TLTrendRecord) == 12);

// One arbitrage value as the store keeps and broadcasts it.
struct TLTrendItem {
  char code[6];    // "3000" + two-digit contract month, no terminator
  uint16_t kind;   // 0 … 5
  int32_t value1;  // × 100, truncated toward zero
  int32_t value2;
  int32_t value3;
};
static_assert(sizeof(TLTrendItem) == 20);
static_assert(offsetof(TLTrendItem, kind) == 6);
static_assert(offsetof(TLTrendItem, value1) == 8);
static_assert(offsetof(TLTrendItem, value2) == 12);
static_assert(offsetof(TLTrendItem, value3) == 16);

constexpr std::size_t kTrendBytesPerRow = kTrendSlots * sizeof(TrendRecord);            // 7588
constexpr std::size_t kTrendExBytesPerRow = kTrendSlots * sizeof(TrendExRecord);        // 3252
constexpr std::size_t kTLBytesPerRow = kTrendSlots * kTLKinds * sizeof(TLTrendRecord);  // 19512
static_assert(kTrendBytesPerRow == 7588);
static_assert(kTrendExBytesPerRow == 3252);
static_assert(kTLBytesPerRow == 19512);

// ---- mavtran.kdt -------------------------------------------------------------

struct TickRecord {
  uint16_t slot;          // minute slot at the moment of the append
  int32_t price;          // last price
  uint32_t volume;        // day's total volume, count encoding
  float amount;           // day's total amount
  int32_t bidPrice;       // best bid
  int32_t askPrice;       // best ask
  uint32_t openInterest;  // count encoding
  uint16_t reserved;      // 0
};
static_assert(sizeof(TickRecord) == 28);
static_assert(offsetof(TickRecord, price) == 2);
static_assert(offsetof(TickRecord, volume) == 6);
static_assert(offsetof(TickRecord, amount) == 10);
static_assert(offsetof(TickRecord, bidPrice) == 14);
static_assert(offsetof(TickRecord, askPrice) == 18);
static_assert(offsetof(TickRecord, openInterest) == 22);
static_assert(offsetof(TickRecord, reserved) == 26);

constexpr int kTicksPerPage = 1000;
constexpr uint32_t kNoNextPage = 0xFFFFFFFFu;

struct TickPage {
  uint16_t count;  // records used, 0 … 1000
  uint32_t next;   // file offset of the row's next page; 0xFFFFFFFF when none
  TickRecord records[kTicksPerPage];
};
static_assert(sizeof(TickPage) == 28006);
static_assert(offsetof(TickPage, next) == 2);
static_assert(offsetof(TickPage, records) == 6);

// ---- History files -----------------------------------------------------------

// One trading day of one instrument (day/CODE.day).
struct DayBar {
  int32_t date;  // yyyymmdd, local date of the close job
  int32_t openPrice;
  int32_t highPrice;
  int32_t lowPrice;
  int32_t closePrice;       // last price at the close
  int32_t amountThousands;  // trunc(amount × 0.001)
  uint32_t volume;          // count encoding, as in QuoteRecord
  int32_t settlePrice;
  uint32_t openInterest;  // count encoding
  uint32_t reserved;      // 0
};
static_assert(sizeof(DayBar) == 40);
static_assert(offsetof(DayBar, openPrice) == 4);
static_assert(offsetof(DayBar, highPrice) == 8);
static_assert(offsetof(DayBar, lowPrice) == 12);
static_assert(offsetof(DayBar, closePrice) == 16);
static_assert(offsetof(DayBar, amountThousands) == 20);
static_assert(offsetof(DayBar, volume) == 24);
static_assert(offsetof(DayBar, settlePrice) == 28);
static_assert(offsetof(DayBar, openInterest) == 32);
static_assert(offsetof(DayBar, reserved) == 36);

// The header of cdptbp.kdt.
struct CdpFileHeader {
  int32_t date;  // yyyymmdd of the close job
  int32_t reserved;
};
static_assert(sizeof(CdpFileHeader) == 8);

// CDP pivot levels and the trend-balance value of one instrument. H, L, Ct are
// the day's high, low and last price, P = (H + L + Ct) / 3.
struct CdpRecord {
  char code[6];
  int32_t highHigh;      // 2P + H − 2L
  int32_t high;          // 2P − L
  int32_t pivot;         // P
  int32_t low;           // 2P − H
  int32_t lowLow;        // 2P + L − 2H
  uint8_t direction;     // 0 or 1
  int32_t trendBalance;  // T
  int32_t rangeLow;      // P − R
  int32_t rangeHigh2;    // 2P − L
  int32_t rangeHigh;     // P + R
  int32_t rangeLow2;     // 2P − H
  uint32_t volumes[5];   // volume words of the last five days, latest first
  int32_t opens[5];
  int32_t highs[5];
  int32_t lows[5];
  int32_t closes[5];
};
static_assert(sizeof(CdpRecord) == 147);
static_assert(offsetof(CdpRecord, highHigh) == 6);
static_assert(offsetof(CdpRecord, high) == 10);
static_assert(offsetof(CdpRecord, pivot) == 14);
static_assert(offsetof(CdpRecord, low) == 18);
static_assert(offsetof(CdpRecord, lowLow) == 22);
static_assert(offsetof(CdpRecord, direction) == 26);
static_assert(offsetof(CdpRecord, trendBalance) == 27);
static_assert(offsetof(CdpRecord, rangeLow) == 31);
static_assert(offsetof(CdpRecord, rangeHigh2) == 35);
static_assert(offsetof(CdpRecord, rangeHigh) == 39);
static_assert(offsetof(CdpRecord, rangeLow2) == 43);
static_assert(offsetof(CdpRecord, volumes) == 47);
static_assert(offsetof(CdpRecord, opens) == 67);
static_assert(offsetof(CdpRecord, highs) == 87);
static_assert(offsetof(CdpRecord, lows) == 107);
static_assert(offsetof(CdpRecord, closes) == 127);

// One instrument of nametbl.kdt.
struct NameTableRecord {
  uint8_t category;
  char code[6];
  char name[8];  // GBK, NUL-padded
  uint8_t flag;  // 1
};
static_assert(sizeof(NameTableRecord) == 16);
static_assert(offsetof(NameTableRecord, code) == 1);
static_assert(offsetof(NameTableRecord, name) == 7);
static_assert(offsetof(NameTableRecord, flag) == 15);

// One bar of a one-minute (1mn/CODE.1mn) or five-minute (min/CODE.nmn) file.
struct MinuteBar {
  uint32_t time;  // packed, see PackBarTime
  int32_t open;
  int32_t high;
  int32_t low;
  int32_t close;
  int32_t amount;   // amount traded in the bar, in hundreds
  uint32_t volume;  // volume traded in the bar
  int32_t settlePrice;
  uint32_t openInterest;  // count encoding
  uint32_t reserved;      // 0
};
static_assert(sizeof(MinuteBar) == 40);
static_assert(offsetof(MinuteBar, open) == 4);
static_assert(offsetof(MinuteBar, high) == 8);
static_assert(offsetof(MinuteBar, low) == 12);
static_assert(offsetof(MinuteBar, close) == 16);
static_assert(offsetof(MinuteBar, amount) == 20);
static_assert(offsetof(MinuteBar, volume) == 24);
static_assert(offsetof(MinuteBar, settlePrice) == 28);
static_assert(offsetof(MinuteBar, openInterest) == 32);
static_assert(offsetof(MinuteBar, reserved) == 36);

#pragma pack(pop)

// MinuteBar::time: bits 31–20 year, 19–16 month, 15–11 day, 10–6 hour, 5–0 minute.
inline uint32_t PackBarTime(int32_t yyyymmdd, int32_t hour, int32_t minute) {
  const uint32_t year = static_cast<uint32_t>(yyyymmdd / 10000) & 0xFFFu;
  const uint32_t month = static_cast<uint32_t>((yyyymmdd / 100) % 100) & 0xFu;
  const uint32_t day = static_cast<uint32_t>(yyyymmdd % 100) & 0x1Fu;
  return (year << 20) | (month << 16) | (day << 11) | ((static_cast<uint32_t>(hour) & 0x1Fu) << 6) |
         (static_cast<uint32_t>(minute) & 0x3Fu);
}
inline int32_t BarDate(uint32_t time) {
  return static_cast<int32_t>((time >> 20) * 10000 + ((time >> 16) & 0xFu) * 100 +
                              ((time >> 11) & 0x1Fu));
}
inline int32_t BarHour(uint32_t time) { return static_cast<int32_t>((time >> 6) & 0x1Fu); }
inline int32_t BarMinute(uint32_t time) { return static_cast<int32_t>(time & 0x3Fu); }
