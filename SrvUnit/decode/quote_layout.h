// Record layouts of the market frames: the 35-field quote record (snapshot and
// update frames) and the 4-field market-clock record.
//
// Quote record, in frame order: row (Word), last price P (UInt), high, open
// and low as deltas to P (SInt), volume (Count), amount (Amount), open
// interest (Count), close and settlement (UInt, absolute), five bid levels and
// five ask levels of (price delta, volume), previous close delta, previous
// settlement delta, previous open interest (Count), limit-up and limit-down
// deltas. Deltas are added to P in 32 bits with wrap-around; the row shift
// (the main driver's instrument count for secondary-driver records) is added
// to the row in 16 bits.
//
// Market-clock record: two small numbers (Byte3, Byte4; not used by the
// unit), the market date YYYYMMDD (Date) and the market time HHMMSS (Time).
//
// A layout is built once per call and reused for every record of every frame
// of that call: decoding allocates nothing. Layouts hold pointers into
// themselves and are neither copied nor moved.
//
// Thread-safety: one layout per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "SrvUnit/decode/decoded_quote.h"
#include "SrvUnit/decode/field_codec.h"
#include "SrvUnit/decode/record_reader.h"
#include "SrvUnit/decode/record_writer.h"

class QuoteLayout {
 public:
  static constexpr size_t kFieldCount = 35;

  QuoteLayout();
  QuoteLayout(const QuoteLayout&) = delete;
  QuoteLayout& operator=(const QuoteLayout&) = delete;

  CodecSpan Codecs() { return codecs_; }

  // Calls f on every codec in field order (as its concrete type) until f
  // returns false; false when f stopped the walk. Codecs() lists the same
  // codecs in the same order.
  template <typename F>
  bool ForEachCodec(F&& f) {
    if (!(f(row_) && f(last_) && f(high_) && f(open_) && f(low_) && f(volume_) && f(amount_) &&
          f(openInterest_) && f(close_) && f(settle_))) {
      return false;
    }
    for (int k = 0; k < DecodedQuote::kLevels; ++k) {
      if (!(f(bidPrice_[k]) && f(bidVolume_[k]))) return false;
    }
    for (int k = 0; k < DecodedQuote::kLevels; ++k) {
      if (!(f(askPrice_[k]) && f(askVolume_[k]))) return false;
    }
    return f(preClose_) && f(preSettle_) && f(preOpenInterest_) && f(limitUp_) && f(limitDown_);
  }

  // The decoded record as a DecodedQuote, rowShift added to the row.
  void Fill(DecodedQuote& out, uint16_t rowShift) const;
  // Loads the codecs from a quote for encoding: prices other than close and
  // settlement become deltas to the last price (32-bit wrap-around).
  void Load(const DecodedQuote& in);

 private:
  WordCodec row_;
  UIntCodec last_;
  SIntCodec high_, open_, low_;
  CountCodec volume_;
  AmountCodec amount_;
  CountCodec openInterest_;
  UIntCodec close_, settle_;
  SIntCodec bidPrice_[DecodedQuote::kLevels];
  CountCodec bidVolume_[DecodedQuote::kLevels];
  SIntCodec askPrice_[DecodedQuote::kLevels];
  CountCodec askVolume_[DecodedQuote::kLevels];
  SIntCodec preClose_, preSettle_;
  CountCodec preOpenInterest_;
  SIntCodec limitUp_, limitDown_;
  std::array<FieldCodec*, kFieldCount> codecs_;
};

class ClockLayout {
 public:
  static constexpr size_t kFieldCount = 4;

  ClockLayout();
  ClockLayout(const ClockLayout&) = delete;
  ClockLayout& operator=(const ClockLayout&) = delete;

  CodecSpan Codecs() { return codecs_; }

  // As QuoteLayout::ForEachCodec.
  template <typename F>
  bool ForEachCodec(F&& f) {
    return f(first_) && f(second_) && f(date_) && f(time_);
  }

  int32_t Date() const { return static_cast<int32_t>(date_.Get()); }
  int32_t Time() const { return static_cast<int32_t>(time_.Get()); }
  uint8_t First() const { return first_.Get(); }
  uint8_t Second() const { return second_.Get(); }
  void Load(int32_t date, int32_t time, uint8_t first = 0, uint8_t second = 0);

 private:
  Byte3Codec first_;
  Byte4Codec second_;
  DateCodec date_;
  TimeCodec time_;
  std::array<FieldCodec*, kFieldCount> codecs_;
};

namespace quote_layout_detail {
// Calls f with args; a callback returning bool stops the walk with false.
template <typename F, typename... Args>
bool Deliver(F& f, Args&&... args) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, Args...>, bool>) {
    return f(static_cast<Args&&>(args)...);
  } else {
    f(static_cast<Args&&>(args)...);
    return true;
  }
}
}  // namespace quote_layout_detail

// Decodes the quote records of one payload with the given layout and passes
// each to onQuote(const DecodedQuote&) as it is read. Stops at the first
// record that does not decode (it is dropped) or when onQuote returns false.
// Returns the number of quotes delivered.
template <typename F>
int DecodeQuotePayload(QuoteLayout& layout, const uint8_t* payload, uint32_t length,
                       uint16_t rowShift, F&& onQuote) {
  RecordReader reader;
  reader.Attach(payload, length);
  DecodedQuote quote;
  int delivered = 0;
  while (reader.ReadLayout(layout) > 0) {
    layout.Fill(quote, rowShift);
    ++delivered;
    if (!quote_layout_detail::Deliver(onQuote, static_cast<const DecodedQuote&>(quote))) break;
  }
  return delivered;
}

template <typename F>
int DecodeQuotePayload(const uint8_t* payload, uint32_t length, uint16_t rowShift, F&& onQuote) {
  QuoteLayout layout;
  return DecodeQuotePayload(layout, payload, length, rowShift, onQuote);
}

// Decodes the market-clock records of one payload and passes each as
// onClock(int32_t date, int32_t time). Same stopping rules and result as
// DecodeQuotePayload.
template <typename F>
int DecodeClockPayload(const uint8_t* payload, uint32_t length, F&& onClock) {
  ClockLayout layout;
  RecordReader reader;
  reader.Attach(payload, length);
  int delivered = 0;
  while (reader.ReadLayout(layout) > 0) {
    ++delivered;
    if (!quote_layout_detail::Deliver(onClock, layout.Date(), layout.Time())) break;
  }
  return delivered;
}

// Appends one quote record to the writer: RecordWriter::WriteRecord's result
// (> 0, or -1 when the record does not fit and nothing of it was kept).
int EncodeQuote(RecordWriter& writer, QuoteLayout& layout, const DecodedQuote& quote);
int EncodeQuote(RecordWriter& writer, const DecodedQuote& quote);
// Appends one market-clock record; result as EncodeQuote.
int EncodeClock(RecordWriter& writer, int32_t date, int32_t time, uint8_t first = 0,
                uint8_t second = 0);
