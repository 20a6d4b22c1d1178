// Builds the scripts of the scripted test driver: a small market, its name
// table and snapshot, and pushed frames made with the real encoders.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "SrvUnit/decode/quote_layout.h"
#include "foundation/date_time.h"
#include "support/temp_dir.h"
#include "zarni/frames.h"

// Two lowercase digits per byte, with leading zeros: the byte 10 becomes "0a". The pair buffer has
// room for the terminator that snprintf writes.
inline std::string Hex(const uint8_t* data, std::size_t length) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    text += pair;
  }
  return text;
}

// Derives each price from the last one, so tests can predict the fields. A last price of 36000
// gives high 36010, low 35980, open 35996 and limits 36300 and 35700.
inline DecodedQuote MakeQuote(uint16_t row, int32_t last, double volume) {
  DecodedQuote q{};
  q.row = row;
  q.lastPrice = last;
  q.highPrice = last + 10;
  q.openPrice = last - 4;
  q.lowPrice = last - 20;
  q.volume = volume;
  q.amount = static_cast<float>(volume * 300);
  q.openInterest = 1000 + volume;
  // Level 0 is the best price: for 36000 the bids run 35998, 35996 and so on, the asks 36002,
  // 36004 and so on. Bid volumes start at 5 and ask volumes at 6, which tells the sides apart.
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    q.bid[k].price = last - 2 * (k + 1);
    q.bid[k].volume = 5 + k;
    q.ask[k].price = last + 2 * (k + 1);
    q.ask[k].volume = 6 + k;
  }
  q.preClose = last - 30;
  q.preSettle = last - 28;
  q.preOpenInterest = 900;
  q.limitUp = last + 300;
  q.limitDown = last - 300;
  return q;
}

// A bit-coded payload holding the given quotes.
inline std::string QuotePayloadHex(const std::vector<DecodedQuote>& quotes) {
  std::vector<uint8_t> buffer(8000, 0);
  RecordWriter writer;
  writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  for (const DecodedQuote& q : quotes) EncodeQuote(writer, q);
  const uint32_t length = writer.Finish();
  return Hex(buffer.data(), length);
}

// Holds a single clock record; only the length that Finish reports is converted, not the whole
// buffer.
inline std::string ClockPayloadHex(int32_t date, int32_t time) {
  std::vector<uint8_t> buffer(256, 0);
  RecordWriter writer;
  writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  EncodeClock(writer, date, time);
  const uint32_t length = writer.Finish();
  return Hex(buffer.data(), length);
}

// The market of a single index driver: 3 categories, `rows` instruments.
inline std::string IndexMarketScript(int rows, int marketNumber = 1) {
  // The category count in this line has to agree with the category lines added below it.
  std::string script = "market " + std::to_string(marketNumber) + " 1 " + std::to_string(rows) +
                       " 3 8 " + std::to_string(LocalDateNow()) + " 91500 77\n";
  script += "category IDX 0 100\ncategory IF 1 10\ncategory IH 1 10\n";
  std::vector<DecodedQuote> snapshot;
  for (int r = 0; r < rows; ++r) {
    char code[16];
    std::snprintf(code, sizeof code, "IF27%02d", r + 1);
    script += "name 1 " + std::string(code) + " IF" + std::to_string(r) + "\n";
    snapshot.push_back(MakeQuote(static_cast<uint16_t>(r), 36000 + r, 0));
  }
  script += "snapshot " + QuotePayloadHex(snapshot) + "\n";
  return script;
}

// The market of a secondary commodity driver: 12 categories, `rows`
// instruments in category 4.
inline std::string CommodityMarketScript(int rows) {
  // Market number 2 differs from the default 1 of the index market, so both can be used together.
  std::string script = "market 2 1 " + std::to_string(rows) + " 12 8 " +
                       std::to_string(LocalDateNow()) + " 91600 5\n";
  for (int c = 0; c < 12; ++c) script += "category C" + std::to_string(c) + " 0 1\n";
  std::vector<DecodedQuote> snapshot;
  for (int r = 0; r < rows; ++r) {
    // Starting at 10 keeps the number two digits wide for up to 90 rows: row 0 is cu2710, row 89
    // is cu2799.
    script += "name 4 cu27" + std::to_string(10 + r) + " CU" + std::to_string(r) + "\n";
    snapshot.push_back(MakeQuote(static_cast<uint16_t>(r), 70000 + r, 0));
  }
  script += "snapshot " + QuotePayloadHex(snapshot) + "\n";
  return script;
}
