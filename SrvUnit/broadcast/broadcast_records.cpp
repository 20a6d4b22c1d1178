// The record builders: each works on a zeroed view of the record's kind and
// copies the fields of the store's record into it.
#include "SrvUnit/broadcast/broadcast_records.h"

#include <cstddef>
#include <cstring>

namespace {

// Last step of each builder: the checksum is taken over the completed bytes, so a field changed
// after this call would no longer match it. The copy through memcpy avoids reading a view through
// an unrelated type, and the size assertion keeps it within both objects.
template <typename View>
BroadcastRecord Finish(const View& view) {
  static_assert(sizeof(View) == sizeof(BroadcastRecord));
  BroadcastRecord record;
  std::memcpy(&record, &view, sizeof record);
  record.checksum = BroadcastChecksum(&record);
  return record;
}

// Zeroes the whole view, padding included, so bytes a builder doesn't set go out as zeros rather
// than stack contents. The position is left to the builders, because the start-of-day record
// doesn't take one.
template <typename View>
View StartView(const RecordHead& head, uint8_t kind) {
  View view;
  std::memset(&view, 0, sizeof view);
  view.sequence = head.sequence;
  view.minuteSlot = head.minuteSlot;
  view.kind = kind;
  return view;
}

}  // namespace

BroadcastRecord BuildQuoteRecord(const RecordHead& head, const QuoteRecord& quote) {
  // The category is added to the base kind, so quotes of different categories go out under
  // different kinds; the sum is cut to eight bits.
  BroadcastQuote view =
      StartView<BroadcastQuote>(head, static_cast<uint8_t>(kBroadcastQuote + quote.category));
  view.position = head.position;
  std::memcpy(view.code, quote.code, sizeof view.code);
  // Bytes 15–104 (previous close … the five ask levels) are the quote record's.
  constexpr std::size_t kFrom = offsetof(QuoteRecord, preClose);
  constexpr std::size_t kTo = offsetof(QuoteRecord, simNetValue);
  // One offset serves both sides, so the view and QuoteRecord must have the same layout from
  // preClose up to simNetValue. Moving a field in just one of them would still compile but send
  // wrong values.
  std::memcpy(reinterpret_cast<uint8_t*>(&view) + kFrom,
              reinterpret_cast<const uint8_t*>(&quote) + kFrom, kTo - kFrom);
  view.zero105 = 0;
  view.outerVolume = quote.outerVolume;
  view.innerVolume = quote.innerVolume;
  view.openInterest = quote.openInterest;
  view.closePrice = quote.closePrice;
  view.settlePrice = quote.settlePrice;
  return Finish(view);
}

BroadcastRecord BuildDailyReferenceRecord(const RecordHead& head, const char code[6],
                                          const QuoteExRecord& ex) {
  BroadcastDailyReference view = StartView<BroadcastDailyReference>(head, kBroadcastDailyReference);
  view.position = head.position;
  // The size comes from the view because the array parameter is really a pointer, whose sizeof is
  // not 6.
  std::memcpy(view.code, code, sizeof view.code);
  view.limitUp = ex.limitUp;
  view.limitDown = ex.limitDown;
  view.preSettle = ex.preSettle;
  view.preOpenInterest = ex.preOpenInterest;
  return Finish(view);
}

BroadcastRecord BuildArbitrageRecord(const RecordHead& head, const TLTrendItem& item) {
  BroadcastArbitrage view = StartView<BroadcastArbitrage>(head, kBroadcastArbitrage);
  view.position = head.position;
  std::memcpy(view.code, item.code, sizeof view.code);
  view.tlKind = item.kind;
  view.value2 = item.value2;
  view.value1 = item.value1;
  view.value3 = item.value3;
  return Finish(view);
}

BroadcastRecord BuildStartOfDayRecord(const RecordHead& head, int32_t date, int32_t time) {
  BroadcastStartOfDay view = StartView<BroadcastStartOfDay>(head, kBroadcastStartOfDay);
  view.date = static_cast<uint32_t>(date);
  // Turns hhmmss into minutes since midnight: 93015 gives 9 * 60 + 30 = 570, sent as 571. Midnight
  // is sent as 1 and 23:59 as 1440, so a valid time never yields 0.
  const int32_t minutes = time / 10000 * 60 + time / 100 % 100;
  view.minutePlusOne = static_cast<uint16_t>(minutes + 1);
  view.flag = kBroadcastStartOfDayFlag;
  return Finish(view);
}
