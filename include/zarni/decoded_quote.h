// DecodedQuote: one decoded quote record as frame decoding hands it to the
// store (quote, trend and tick tables). Packed little-endian, 190 bytes.
//
// The book is five bid and five ask levels of {price, volume}; bidPrice[k] and
// bidVolume[k] are bid[k].price and bid[k].volume, likewise for ask. Prices
// are integers scaled by the category's price magnification; volumes and open
// interest are counts held as doubles. Fields of a packed struct cannot bind
// to references: copy them out.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct QuoteLevel {
  int32_t price;
  double volume;
};
static_assert(sizeof(QuoteLevel) == 12);
static_assert(offsetof(QuoteLevel, volume) == 4);

struct DecodedQuote {
  static constexpr int kLevels = 5;

  uint16_t row;  // row index in the quote table
  int32_t lastPrice;
  int32_t highPrice;
  int32_t openPrice;
  int32_t lowPrice;
  double volume;
  float amount;
  double openInterest;
  int32_t closePrice;
  int32_t settlePrice;
  QuoteLevel bid[kLevels];
  QuoteLevel ask[kLevels];
  int32_t preSettle;
  int32_t preClose;
  double preOpenInterest;
  int32_t limitUp;
  int32_t limitDown;
};

#pragma pack(pop)

static_assert(sizeof(DecodedQuote) == 190);
static_assert(offsetof(DecodedQuote, row) == 0);
static_assert(offsetof(DecodedQuote, lastPrice) == 2);
static_assert(offsetof(DecodedQuote, highPrice) == 6);
static_assert(offsetof(DecodedQuote, openPrice) == 10);
static_assert(offsetof(DecodedQuote, lowPrice) == 14);
static_assert(offsetof(DecodedQuote, volume) == 18);
static_assert(offsetof(DecodedQuote, amount) == 26);
static_assert(offsetof(DecodedQuote, openInterest) == 30);
static_assert(offsetof(DecodedQuote, closePrice) == 38);
static_assert(offsetof(DecodedQuote, settlePrice) == 42);
static_assert(offsetof(DecodedQuote, bid) ==
              46);  // bidPrice[k] at 46 + 12k, bidVolume[k] at 50 + 12k
static_assert(offsetof(DecodedQuote, ask) ==
              106);  // askPrice[k] at 106 + 12k, askVolume[k] at 110 + 12k
static_assert(offsetof(DecodedQuote, bid[4].price) == 94);
static_assert(offsetof(DecodedQuote, bid[4].volume) == 98);
static_assert(offsetof(DecodedQuote, ask[4].price) == 154);
static_assert(offsetof(DecodedQuote, ask[4].volume) == 158);
static_assert(offsetof(DecodedQuote, preSettle) == 166);
static_assert(offsetof(DecodedQuote, preClose) == 170);
static_assert(offsetof(DecodedQuote, preOpenInterest) == 174);
static_assert(offsetof(DecodedQuote, limitUp) == 182);
static_assert(offsetof(DecodedQuote, limitDown) == 186);
