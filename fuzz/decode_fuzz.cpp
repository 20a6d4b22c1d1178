// Frame decoding from arbitrary bytes: the payload of a snapshot or update
// frame (quote records) and of a clock frame (market-clock records), read by
// the record reader with the field codecs.
//
// Input: byte 0 chooses the row shift (bit 0: the shift of a secondary
// driver's records) and the plain or bit-coded form of the re-encoding; the
// rest is the payload, in a heap block of exactly its size so that a read past
// it is caught.
//
// Checked besides memory safety:
//  - the reader over the concrete layout (ReadLayout) and over the virtual
//    codec list (ReadRecord) deliver the same records and stop at the same
//    place;
//  - a decoded quote, encoded again and decoded, comes back the same (a quote
//    from a plain payload only in the plain form: its counts may be any
//    double); only
//    the amount may lose what its hundreds form cannot hold (less than 100)
//    in the bit-coded form, nothing in the plain one;
//  - a decoded clock record, encoded again, decodes to the same values.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SrvUnit/decode/quote_layout.h"
#include "SrvUnit/decode/record_reader.h"
#include "zarni/frames.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "decode check failed: %s\n", what);
  std::abort();
}

bool SameExceptAmount(DecodedQuote a, DecodedQuote b) {
  a.amount = 0;
  b.amount = 0;
  if (std::memcmp(&a, &b, sizeof a) == 0) return true;
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  for (std::size_t i = 0; i < sizeof a; ++i) {
    if (x[i] != y[i])
      std::fprintf(stderr, "byte %zu of the quote: %02x, again %02x\n", i, x[i], y[i]);
  }
  return false;
}

// The amount after one more encoding may only have lost its part below 100.
bool AmountKept(float before, float after) {
  if (std::isnan(before)) return std::isnan(after);
  if (before <= 0.0f) return after == 0.0f;
  if (std::isinf(before)) return after == before;
  if (before < 128.0f) return after == std::floor(before);
  return after <= before && before - after < 100.0f;
}

void CheckQuotes(const uint8_t* payload, uint32_t length, uint16_t shift, RecordWriter::Mode mode) {
  std::vector<DecodedQuote> direct;
  const int delivered = DecodeQuotePayload(payload, length, shift,
                                           [&](const DecodedQuote& q) { direct.push_back(q); });
  if (delivered != static_cast<int>(direct.size())) Fail("quote count");

  // The same payload through the virtual codec list.
  QuoteLayout layout;
  RecordReader reader;
  reader.Attach(payload, length);
  std::size_t index = 0;
  while (reader.ReadRecord(layout.Codecs()) > 0) {
    DecodedQuote q;
    layout.Fill(q, shift);
    if (index >= direct.size() || std::memcmp(&q, &direct[index], sizeof q) != 0) {
      Fail("ReadRecord and ReadLayout differ");
    }
    ++index;
  }
  if (index != direct.size()) Fail("ReadRecord stopped elsewhere");

  // Encoded again (without the shift) and decoded.
  for (const DecodedQuote& q : direct) {
    DecodedQuote original = q;
    original.row = static_cast<uint16_t>(original.row - shift);
    uint8_t buffer[512];
    RecordWriter writer;
    writer.Begin(buffer, sizeof buffer, mode);
    if (EncodeQuote(writer, original) <= 0) Fail("a decoded quote does not encode");
    const uint32_t written = writer.Finish();
    std::vector<uint8_t> exact(buffer, buffer + written);
    std::vector<DecodedQuote> again;
    DecodeQuotePayload(exact.data(), written, 0,
                       [&](const DecodedQuote& back) { again.push_back(back); });
    if (again.size() != 1) Fail("a re-encoded quote does not decode");
    if (mode == RecordWriter::Mode::kPlain) {
      if (std::memcmp(&again[0], &original, sizeof original) != 0) {
        Fail("quote changed on plain re-encoding");
      }
      continue;
    }
    // A plain payload carries any double as a count, which the bit-coded
    // form cannot hold: only bit-coded input comes back the same.
    if (payload[0] == RecordReader::kPlainMark) continue;
    if (!SameExceptAmount(again[0], original)) Fail("quote fields changed on re-encoding");
    if (!AmountKept(original.amount, again[0].amount)) Fail("amount changed on re-encoding");
  }
}

void CheckClocks(const uint8_t* payload, uint32_t length, RecordWriter::Mode mode) {
  struct Clock {
    int32_t date, time;
  };
  std::vector<Clock> direct;
  DecodeClockPayload(payload, length, [&](int32_t d, int32_t t) { direct.push_back({d, t}); });

  ClockLayout layout;
  RecordReader reader;
  reader.Attach(payload, length);
  std::vector<uint8_t> firsts, seconds;
  std::size_t index = 0;
  while (reader.ReadRecord(layout.Codecs()) > 0) {
    if (index >= direct.size() || layout.Date() != direct[index].date ||
        layout.Time() != direct[index].time) {
      Fail("clock: ReadRecord and ReadLayout differ");
    }
    firsts.push_back(layout.First());
    seconds.push_back(layout.Second());
    ++index;
  }
  if (index != direct.size()) Fail("clock: ReadRecord stopped elsewhere");

  for (std::size_t i = 0; i < direct.size(); ++i) {
    uint8_t buffer[64];
    RecordWriter writer;
    writer.Begin(buffer, sizeof buffer, mode);
    if (EncodeClock(writer, direct[i].date, direct[i].time, firsts[i], seconds[i]) <= 0) {
      Fail("a decoded clock does not encode");
    }
    const uint32_t written = writer.Finish();
    std::vector<uint8_t> exact(buffer, buffer + written);
    int n = 0;
    Clock back{};
    DecodeClockPayload(exact.data(), written, [&](int32_t d, int32_t t) {
      back = {d, t};
      ++n;
    });
    if (n != 1) Fail("a re-encoded clock does not decode");
    if (mode == RecordWriter::Mode::kPlain &&
        (back.date != direct[i].date || back.time != direct[i].time)) {
      Fail("clock changed on plain re-encoding");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const uint16_t shift = (options & 1) ? 16 : 0;
  const RecordWriter::Mode mode =
      (options & 2) ? RecordWriter::Mode::kPlain : RecordWriter::Mode::kBitCoded;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  uint8_t* payload = length > 0 ? new uint8_t[length] : nullptr;
  if (length > 0) std::memcpy(payload, data + 1, length);
  CheckQuotes(payload, length, shift, mode);
  CheckClocks(payload, length, mode);
  delete[] payload;
  return 0;
}
