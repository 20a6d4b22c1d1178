#include "SrvUnit/decode/quote_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "SrvUnit/decode/record_reader.h"
#include "zarni/decoded_quote.h"
#include "zarni/frames.h"

namespace {

// last + d in 32 bits with wrap-around, as prices near the ends of the range need.
int32_t Plus(int32_t last, int32_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(last) + static_cast<uint32_t>(d));
}

// A quote whose every field survives encoding: integer counts below 2^40 and
// an amount the amount codec holds exactly.
DecodedQuote SampleQuote(uint16_t row, int32_t last) {
  DecodedQuote q;
  std::memset(&q, 0, sizeof q);
  q.row = row;
  q.lastPrice = last;
  q.highPrice = Plus(last, 12);
  q.openPrice = Plus(last, -3);
  q.lowPrice = Plus(last, -250);
  q.volume = 123456;
  q.amount = 98765400.0f;
  q.openInterest = 1099511627775.0;  // 2^40 - 1
  q.closePrice = 0;
  q.settlePrice = 331200;
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    q.bid[k].price = Plus(last, -(2 * (k + 1)));
    q.bid[k].volume = 10.0 * (k + 1);
    q.ask[k].price = Plus(last, 2 * (k + 1));
    q.ask[k].volume = 1000.0 * (k + 1);
  }
  q.preSettle = Plus(last, -70000);
  q.preClose = Plus(last, 9);
  q.preOpenInterest = 4194304;
  q.limitUp = Plus(last, 33000);
  q.limitDown = Plus(last, -33000);
  return q;
}

bool SameQuote(const DecodedQuote& a, const DecodedQuote& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<DecodedQuote> DecodeAll(const uint8_t* payload, uint32_t length, uint16_t shift = 0) {
  std::vector<DecodedQuote> out;
  DecodeQuotePayload(payload, length, shift, [&](const DecodedQuote& q) { out.push_back(q); });
  return out;
}

std::vector<uint8_t> EncodeAll(const std::vector<DecodedQuote>& quotes,
                               RecordWriter::Mode mode = RecordWriter::Mode::kBitCoded) {
  std::vector<uint8_t> buf(8000);
  RecordWriter writer;
  EXPECT_EQ(writer.Begin(buf.data(), static_cast<uint32_t>(buf.size()), mode), 1);
  QuoteLayout layout;
  for (const DecodedQuote& q : quotes) EXPECT_GT(EncodeQuote(writer, layout, q), 0);
  buf.resize(writer.Finish());
  return buf;
}

TEST(QuoteLayout, QuotesRoundTripInBothModes) {
  std::vector<DecodedQuote> quotes = {SampleQuote(0, 331000), SampleQuote(17, 5),
                                      SampleQuote(65535, 2147480000)};
  // Deltas that wrap around in 32 bits.
  quotes[2].lowPrice = std::numeric_limits<int32_t>::min();
  quotes[2].limitDown = -2147483000;
  for (auto mode : {RecordWriter::Mode::kBitCoded, RecordWriter::Mode::kPlain}) {
    std::vector<uint8_t> payload = EncodeAll(quotes, mode);
    std::vector<DecodedQuote> back =
        DecodeAll(payload.data(), static_cast<uint32_t>(payload.size()));
    ASSERT_EQ(back.size(), quotes.size());
    for (size_t i = 0; i < quotes.size(); ++i) EXPECT_TRUE(SameQuote(back[i], quotes[i])) << i;
  }
}

TEST(QuoteLayout, PlainRecordIs190Bytes) {
  std::vector<uint8_t> payload = EncodeAll({SampleQuote(3, 1000)}, RecordWriter::Mode::kPlain);
  EXPECT_EQ(payload.size(), 1u + 190);
  EXPECT_EQ(payload[0], 0xFF);
}

// Frame order: preClose delta before preSettle delta, the reverse of the
// DecodedQuote order; deltas are relative to the last price.
TEST(QuoteLayout, FieldOrderAndDeltas) {
  DecodedQuote q = SampleQuote(1, 1000);
  q.preClose = 1001;
  q.preSettle = 998;
  std::vector<uint8_t> payload = EncodeAll({q}, RecordWriter::Mode::kPlain);
  // Plain offsets (after byte 0): row 0, last 2, high 6, open 10, low 14,
  // volume 18, amount 26, oi 30, close 38, settle 42, book 46..165,
  // preClose delta 166, preSettle delta 170.
  int32_t preCloseDelta, preSettleDelta, highDelta;
  std::memcpy(&highDelta, payload.data() + 1 + 6, 4);
  std::memcpy(&preCloseDelta, payload.data() + 1 + 166, 4);
  std::memcpy(&preSettleDelta, payload.data() + 1 + 170, 4);
  EXPECT_EQ(highDelta, 12);
  EXPECT_EQ(preCloseDelta, 1);
  EXPECT_EQ(preSettleDelta, -2);

  DecodedQuote flat = SampleQuote(1, 4000);
  flat.highPrice = flat.openPrice = flat.lowPrice = 4000;
  payload = EncodeAll({flat});
  std::vector<DecodedQuote> back = DecodeAll(payload.data(), static_cast<uint32_t>(payload.size()));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(+back[0].highPrice, 4000);
  EXPECT_EQ(+back[0].openPrice, 4000);
  EXPECT_EQ(+back[0].lowPrice, 4000);
}

TEST(QuoteLayout, RowShiftIsAddedIn16Bits) {
  std::vector<uint8_t> payload = EncodeAll({SampleQuote(5, 100), SampleQuote(65535, 100)});
  std::vector<DecodedQuote> back =
      DecodeAll(payload.data(), static_cast<uint32_t>(payload.size()), 300);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(+back[0].row, 305);
  EXPECT_EQ(+back[1].row, 299);  // 65535 + 300 wraps
  EXPECT_EQ(+back[0].lastPrice, 100);
}

// Two records whose last byte has 3 unused bits: byte 0 is 3, both records
// come out and decoding ends without anything more.
TEST(QuoteLayout, TwoRecordsWithPadThree) {
  // Field widths that move the end of the second record bit by bit.
  std::vector<uint8_t> payload;
  for (uint16_t row : {1, 600, 3000}) {
    for (float amount : {1.0f, 200.0f, 200000.0f, 3e7f}) {
      for (double volume : {1.0, 2000.0, 20000.0, 300000.0}) {
        if (!payload.empty() && payload[0] == 3) break;
        DecodedQuote second = SampleQuote(row, 500);
        second.amount = amount;
        second.bid[0].volume = volume;
        payload = EncodeAll({SampleQuote(1, 500), second});
      }
    }
  }
  ASSERT_EQ(payload[0], 3);
  int calls = 0;
  EXPECT_EQ(DecodeQuotePayload(payload.data(), static_cast<uint32_t>(payload.size()), 0,
                               [&](const DecodedQuote&) { ++calls; }),
            2);
  EXPECT_EQ(calls, 2);
}

TEST(QuoteLayout, CallbackCanStopTheWalk) {
  std::vector<uint8_t> payload =
      EncodeAll({SampleQuote(1, 1), SampleQuote(2, 2), SampleQuote(3, 3)});
  int calls = 0;
  int n = DecodeQuotePayload(payload.data(), static_cast<uint32_t>(payload.size()), 0,
                             [&](const DecodedQuote&) { return ++calls < 2; });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(calls, 2);
}

TEST(QuoteLayout, MarketClockRecords) {
  std::vector<uint8_t> buf(64);
  RecordWriter writer;
  ASSERT_EQ(writer.Begin(buf.data(), static_cast<uint32_t>(buf.size())), 1);
  ASSERT_GT(EncodeClock(writer, 20100415, 91500, 3, 200), 0);
  ASSERT_GT(EncodeClock(writer, 19991231, 0), 0);
  uint32_t length = writer.Finish();
  std::vector<std::pair<int32_t, int32_t>> got;
  EXPECT_EQ(DecodeClockPayload(buf.data(), length,
                               [&](int32_t date, int32_t time) { got.emplace_back(date, time); }),
            2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(20100415, 91500));
  EXPECT_EQ(got[1], std::make_pair(19991231, 0));
}

// A producer splitting at 8000 bytes loses no record: every quote turns up in
// exactly one frame, in order.
TEST(QuoteLayout, FramesSplitWithoutLosingRecords) {
  std::vector<DecodedQuote> quotes;
  for (int i = 0; i < 1000; ++i) quotes.push_back(SampleQuote(static_cast<uint16_t>(i), 1000 * i));
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> buf(8000);
  RecordWriter writer;
  QuoteLayout layout;
  writer.Begin(buf.data(), 8000);
  for (const DecodedQuote& q : quotes) {
    if (EncodeQuote(writer, layout, q) < 0) {
      frames.emplace_back(buf.begin(), buf.begin() + writer.Finish());
      writer.Begin(buf.data(), 8000);
      ASSERT_GT(EncodeQuote(writer, layout, q), 0);
    }
  }
  frames.emplace_back(buf.begin(), buf.begin() + writer.Finish());
  ASSERT_GT(frames.size(), 1u);
  std::vector<DecodedQuote> back;
  for (const auto& f : frames) {
    EXPECT_LE(f.size(), 8000u);
    for (const DecodedQuote& q : DecodeAll(f.data(), static_cast<uint32_t>(f.size())))
      back.push_back(q);
  }
  ASSERT_EQ(back.size(), quotes.size());
  for (size_t i = 0; i < quotes.size(); ++i) ASSERT_TRUE(SameQuote(back[i], quotes[i])) << i;
}

// Every truncation of a valid payload (its pad byte kept) gives a prefix of the
// original quotes and reads only inside the exact-size copy.
TEST(QuoteLayout, TruncatedPayloads) {
  std::vector<DecodedQuote> quotes = {SampleQuote(1, 10), SampleQuote(2, 20), SampleQuote(3, 30)};
  for (auto mode : {RecordWriter::Mode::kBitCoded, RecordWriter::Mode::kPlain}) {
    std::vector<uint8_t> payload = EncodeAll(quotes, mode);
    for (size_t len = 0; len < payload.size(); ++len) {
      auto copy = std::make_unique<uint8_t[]>(len + 1);  // +1: new[0] is not dereferenceable
      std::memcpy(copy.get(), payload.data(), len);
      std::vector<DecodedQuote> back = DecodeAll(copy.get(), static_cast<uint32_t>(len));
      ASSERT_LT(back.size(), quotes.size()) << len;
      for (size_t i = 0; i < back.size(); ++i) ASSERT_TRUE(SameQuote(back[i], quotes[i]));
    }
  }
}

// Random bytes of random lengths: decoding always stops, delivers no more
// records than the bits could hold, and stays inside the buffer (ASan).
TEST(QuoteLayout, RandomPayloadsStopSafely) {
  std::mt19937 rng(4242);
  QuoteLayout layout;
  for (int round = 0; round < 5000; ++round) {
    uint32_t len = rng() % 700;
    auto payload = std::make_unique<uint8_t[]>(len == 0 ? 1 : len);
    for (uint32_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(rng());
    if (len > 0) {
      switch (rng() % 4) {
        case 0:
          payload[0] = 0xFF;
          break;  // plain
        case 1:
          payload[0] = static_cast<uint8_t>(rng() % 8);
          break;
        default:
          break;  // any pad byte
      }
    }
    int quotes = DecodeQuotePayload(layout, payload.get(), len, 0, [](const DecodedQuote&) {});
    // A bit-coded quote record takes at least 35 * 4 bits, a plain one 190 bytes.
    EXPECT_LE(quotes, static_cast<int>(len * 8 / 140 + 1));
    int clocks = DecodeClockPayload(payload.get(), len, [](int32_t, int32_t) {});
    EXPECT_LE(clocks, static_cast<int>(len * 8 / 23 + 1));
  }
}

// The virtual walk over Codecs() and the direct walk of ReadLayout are two
// roads to the same result: same codes, positions and values on random input.
TEST(QuoteLayout, DirectAndVirtualWalksAgree) {
  std::mt19937 rng(777);
  QuoteLayout direct, virt;
  for (int round = 0; round < 3000; ++round) {
    uint32_t len = 1 + rng() % 600;
    auto payload = std::make_unique<uint8_t[]>(len);
    for (uint32_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(rng() >> (rng() % 8));
    if (rng() % 3 == 0) payload[0] = 0xFF;
    RecordReader a, b;
    a.Attach(payload.get(), len);
    b.Attach(payload.get(), len);
    for (;;) {
      int ra = a.ReadLayout(direct);
      int rb = b.ReadRecord(virt.Codecs());
      ASSERT_EQ(ra, rb);
      ASSERT_EQ(a.Position(), b.Position());
      if (ra <= 0) break;
      DecodedQuote qa, qb;
      direct.Fill(qa, 7);
      virt.Fill(qb, 7);
      ASSERT_TRUE(SameQuote(qa, qb));
    }
  }
}

}  // namespace
