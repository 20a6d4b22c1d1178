/*
 * Converts between a DecodedQuote and the field codecs that carry it in a frame. The last price
 * travels as an absolute value and serves as the base: the other prices, except close and settle,
 * are held as 32-bit differences from it. Load fills the codecs before EncodeQuote hands them to
 * the writer, and Fill rebuilds a quote once a reader has decoded a record into the same layout.
 * The clock layout follows the same load-then-write path without a base.
 */
#include "SrvUnit/decode/quote_layout.h"

namespace {

// P + delta and field - P in 32 bits with wrap-around.
inline int32_t AddDelta(uint32_t base, int32_t delta) {
  // Adding as unsigned keeps overflow defined: base 5000 with delta -20 wraps around to 4980.
  return static_cast<int32_t>(base + static_cast<uint32_t>(delta));
}
inline int32_t DeltaTo(int32_t value, uint32_t base) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) - base);
}

}  // namespace

QuoteLayout::QuoteLayout() {
  // The order of this walk becomes the order of fields in the payload, because WriteRecord goes
  // through codecs_ from front to back.
  size_t i = 0;
  ForEachCodec([&](FieldCodec& codec) {
    codecs_[i++] = &codec;
    return true;
  });
}

void QuoteLayout::Fill(DecodedQuote& out, uint16_t rowShift) const {
  uint32_t p = last_.Get();
  // The sum is cut to 16 bits, so row 65530 with a shift of 10 comes out as 4.
  out.row = static_cast<uint16_t>(row_.Get() + rowShift);
  out.lastPrice = static_cast<int32_t>(p);
  out.highPrice = AddDelta(p, high_.Get());
  out.openPrice = AddDelta(p, open_.Get());
  out.lowPrice = AddDelta(p, low_.Get());
  out.volume = volume_.Get();
  out.amount = amount_.Get();
  out.openInterest = openInterest_.Get();
  out.closePrice = static_cast<int32_t>(close_.Get());
  out.settlePrice = static_cast<int32_t>(settle_.Get());
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    out.bid[k].price = AddDelta(p, bidPrice_[k].Get());
    out.bid[k].volume = bidVolume_[k].Get();
    out.ask[k].price = AddDelta(p, askPrice_[k].Get());
    out.ask[k].volume = askVolume_[k].Get();
  }
  out.preSettle = AddDelta(p, preSettle_.Get());
  out.preClose = AddDelta(p, preClose_.Get());
  out.preOpenInterest = preOpenInterest_.Get();
  out.limitUp = AddDelta(p, limitUp_.Get());
  out.limitDown = AddDelta(p, limitDown_.Get());
}

void QuoteLayout::Load(const DecodedQuote& in) {
  // Every difference below must use this same base, since Fill adds them back to the decoded last
  // price. The order of the Set calls doesn't affect the payload.
  uint32_t p = static_cast<uint32_t>(in.lastPrice);
  row_.Set(in.row);
  last_.Set(p);
  high_.Set(DeltaTo(in.highPrice, p));
  open_.Set(DeltaTo(in.openPrice, p));
  low_.Set(DeltaTo(in.lowPrice, p));
  volume_.Set(in.volume);
  amount_.Set(in.amount);
  openInterest_.Set(in.openInterest);
  close_.Set(static_cast<uint32_t>(in.closePrice));
  settle_.Set(static_cast<uint32_t>(in.settlePrice));
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    bidPrice_[k].Set(DeltaTo(in.bid[k].price, p));
    bidVolume_[k].Set(in.bid[k].volume);
    askPrice_[k].Set(DeltaTo(in.ask[k].price, p));
    askVolume_[k].Set(in.ask[k].volume);
  }
  preClose_.Set(DeltaTo(in.preClose, p));
  preSettle_.Set(DeltaTo(in.preSettle, p));
  preOpenInterest_.Set(in.preOpenInterest);
  limitUp_.Set(DeltaTo(in.limitUp, p));
  limitDown_.Set(DeltaTo(in.limitDown, p));
}

ClockLayout::ClockLayout() {
  size_t i = 0;
  ForEachCodec([&](FieldCodec& codec) {
    codecs_[i++] = &codec;
    return true;
  });
}

void ClockLayout::Load(int32_t date, int32_t time, uint8_t first, uint8_t second) {
  first_.Set(first);
  second_.Set(second);
  date_.Set(static_cast<uint32_t>(date));
  time_.Set(static_cast<uint32_t>(time));
}

int EncodeQuote(RecordWriter& writer, QuoteLayout& layout, const DecodedQuote& quote) {
  // Load overwrites the values of the previous quote, so one layout can serve many calls.
  layout.Load(quote);
  return writer.WriteRecord(layout.Codecs());
}

int EncodeQuote(RecordWriter& writer, const DecodedQuote& quote) {
  QuoteLayout layout;
  return EncodeQuote(writer, layout, quote);
}

int EncodeClock(RecordWriter& writer, int32_t date, int32_t time, uint8_t first, uint8_t second) {
  ClockLayout layout;
  layout.Load(date, time, first, second);
  return writer.WriteRecord(layout.Codecs());
}
