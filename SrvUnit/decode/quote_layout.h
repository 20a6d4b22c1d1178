// Decoding of the market frames: the quote and market-clock records of one
// payload, read with the layouts of zarni/frames.h (whose encoders write
// them) and handed to a callback one by one. The layout, the reader and the
// quote live on the stack: decoding allocates nothing.
//
// Thread-safety: the functions touch only their arguments.
#pragma once

#include <cstdint>
#include <type_traits>

#include "SrvUnit/decode/record_reader.h"
#include "zarni/decoded_quote.h"
#include "zarni/frames.h"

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
