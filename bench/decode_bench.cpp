// Frame decoding speed: bit-coded quote records decoded into DecodedQuotes,
// and the encoder that produces them, in records per second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "SrvUnit/decode/quote_layout.h"
#include "zarni/decoded_quote.h"
#include "zarni/frames.h"

namespace {

// Quotes as a futures feed sends them: prices near 3000.0 (magnification 10),
// small book steps, mid-sized volumes.
std::vector<DecodedQuote> MakeQuotes(size_t count) {
  // The fixed seed gives the same quotes on every run, so figures from different runs measure the
  // same input.
  std::mt19937 rng(7);
  std::vector<DecodedQuote> quotes(count);
  for (size_t i = 0; i < count; ++i) {
    DecodedQuote& q = quotes[i];
    std::memset(&q, 0, sizeof q);
    int32_t last = 30000 + static_cast<int32_t>(rng() % 2000);
    // Rows repeat after 300 quotes: quote 300 is row 0 again.
    q.row = static_cast<uint16_t>(i % 300);
    q.lastPrice = last;
    q.highPrice = last + static_cast<int32_t>(rng() % 60);
    q.openPrice = last - 20 + static_cast<int32_t>(rng() % 40);
    q.lowPrice = last - static_cast<int32_t>(rng() % 60);
    q.volume = rng() % 200000;
    q.amount = static_cast<float>(rng() % 100000) * 100.0f;
    q.openInterest = rng() % 80000;
    q.closePrice = 0;
    q.settlePrice = 0;
    for (int k = 0; k < DecodedQuote::kLevels; ++k) {
      // Levels step by 2 away from the last price: with last 30000, bids are 29998, 29996 and so
      // on, asks 30002, 30004 and so on.
      q.bid[k].price = last - 2 * (k + 1);
      q.bid[k].volume = rng() % 300;
      q.ask[k].price = last + 2 * (k + 1);
      q.ask[k].volume = rng() % 300;
    }
    q.preSettle = last - 150;
    q.preClose = last - 140;
    q.preOpenInterest = rng() % 80000;
    q.limitUp = last + 3000;
    q.limitDown = last - 3000;
  }
  return quotes;
}

// One 8000-byte frame filled with as many quotes as fit.
std::vector<uint8_t> MakeFrame(RecordWriter::Mode mode, int* records) {
  // The 2000 quotes are a supply to draw from; the loop below stops at the first one the writer
  // refuses.
  std::vector<DecodedQuote> quotes = MakeQuotes(2000);
  std::vector<uint8_t> buf(8000);
  RecordWriter writer;
  writer.Begin(buf.data(), 8000, mode);
  QuoteLayout layout;
  *records = 0;
  for (const DecodedQuote& q : quotes) {
    // The refused quote is not counted, so *records equals the number of records in the frame,
    // which the decode rate is computed from.
    if (EncodeQuote(writer, layout, q) < 0) break;
    ++*records;
  }
  // Trimming to the finished length keeps unused buffer bytes out of both the decoder's input and
  // the bytes-per-second figure.
  buf.resize(writer.Finish());
  return buf;
}

void DecodeFrames(benchmark::State& state, RecordWriter::Mode mode) {
  int records = 0;
  std::vector<uint8_t> frame = MakeFrame(mode, &records);
  QuoteLayout layout;
  int64_t sum = 0;
  for (auto _ : state) {
    // Summing a decoded field, with the sum handed to DoNotOptimize after the loop, keeps the
    // compiler from dropping the decoding as unused work.
    int n = DecodeQuotePayload(layout, frame.data(), static_cast<uint32_t>(frame.size()), 0,
                               [&](const DecodedQuote& q) { sum += q.lastPrice; });
    benchmark::DoNotOptimize(n);
  }
  benchmark::DoNotOptimize(sum);
  // Each iteration decodes the whole frame, so the item count is iterations times the records in
  // it.
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["records_per_frame"] = records;
}

void BM_DecodeQuoteBitCoded(benchmark::State& state) {
  DecodeFrames(state, RecordWriter::Mode::kBitCoded);
}
BENCHMARK(BM_DecodeQuoteBitCoded);

void BM_DecodeQuotePlain(benchmark::State& state) {
  DecodeFrames(state, RecordWriter::Mode::kPlain);
}
BENCHMARK(BM_DecodeQuotePlain);

void BM_EncodeQuoteBitCoded(benchmark::State& state) {
  std::vector<DecodedQuote> quotes = MakeQuotes(2000);
  std::vector<uint8_t> buf(8000);
  RecordWriter writer;
  QuoteLayout layout;
  int64_t records = 0;
  for (auto _ : state) {
    // Each iteration refills the same buffer; the quotes and the buffer are made before the loop
    // so that their cost is not timed.
    writer.Begin(buf.data(), 8000);
    for (const DecodedQuote& q : quotes) {
      if (EncodeQuote(writer, layout, q) < 0) break;
      ++records;
    }
    benchmark::DoNotOptimize(writer.Finish());
  }
  // Unlike in DecodeFrames, records already adds up over all iterations, so it is not multiplied
  // by them.
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_EncodeQuoteBitCoded);

void BM_DecodeClock(benchmark::State& state) {
  std::vector<uint8_t> buf(8000);
  RecordWriter writer;
  writer.Begin(buf.data(), 8000);
  // The counter also drives the time argument, which runs from 91500 to 91559 and then starts
  // over, until EncodeClock no longer returns a positive value.
  int records = 0;
  while (EncodeClock(writer, 20100415, 91500 + records % 60) > 0) ++records;
  uint32_t length = writer.Finish();
  int64_t sum = 0;
  for (auto _ : state) {
    int n = DecodeClockPayload(buf.data(), length, [&](int32_t d, int32_t t) { sum += d + t; });
    benchmark::DoNotOptimize(n);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_DecodeClock);

}  // namespace

BENCHMARK_MAIN();
