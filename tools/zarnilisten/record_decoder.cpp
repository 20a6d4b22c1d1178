/*
 * Finds the date whose transform makes a record's checksum come out right, and renders a plain
 * record as a text line or a JSON object. TransformGuess remembers the last date that worked and
 * the transform of every date tried, so a steady sender costs one attempt per record. The
 * renderers expect the record after Undo: they copy its head to learn the kind, then copy the same
 * bytes again in that kind's layout. RecordCodeBytes, RecordText and RecordJson each branch on the
 * kind separately, so a new kind has to be added to all three.
 */
#include "record_decoder.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "foundation/datagram_socket.h"
#include "gbk_text.h"
#include "zarni/broadcast.h"
#include "zarni/records.h"

namespace zarnilisten {

namespace {

// Days added to the local date, in the order tried. Around 20240510 that is 20240510, 20240509,
// 20240511, 20240508, 20240507.
constexpr int32_t kTriedOffsets[] = {0, -1, 1, -2, -3};

// Copying avoids the alignment and aliasing trouble of casting the byte pointer. View must be
// trivially copyable and no larger than the record, since sizeof view bytes are read.
template <typename View>
View ViewOf(const uint8_t* record) {
  View view;
  std::memcpy(&view, record, sizeof view);
  return view;
}

// Declared apart from its definition because GCC does not take the attribute on a definition in
// this position. It makes the compiler check arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer results are cut at 511 characters without notice. Pieces are therefore kept short, and
  // the sender, whose length is not bounded here, is appended outside Format.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// %.0f prints the decoded value without decimals or exponent, so it can stand in JSON as a plain
// integer.
std::string Count(uint32_t word) { return Format("%.0f", DecodeCount(word)); }

// The width is passed along because a code that fills all 6 bytes has no NUL after it.
std::string CodeOf(const char code[6]) { return GbkFieldToUtf8(code, 6); }

std::string PositionText(uint16_t position) {
  return position == kBroadcastNoPosition ? std::string("none") : std::to_string(position);
}

// Returns bare JSON, null or a number, so callers insert it with %s and without quotes.
std::string PositionJson(uint16_t position) {
  return position == kBroadcastNoPosition ? std::string("null") : std::to_string(position);
}

struct Level {
  uint32_t price;
  uint32_t volume;
};

// The best level has fields of its own and the other four sit in arrays, hence k - 1: bids[4] is
// filled from q.bids[3].
void BookOf(const BroadcastQuote& q, Level bids[5], Level asks[5]) {
  uint32_t bidVolume0;
  uint32_t askVolume0;
  // Takes the four bytes as they are. These volumes are printed as plain words, unlike q.volume,
  // which goes through Count.
  std::memcpy(&bidVolume0, &q.bidVolume0, sizeof bidVolume0);
  std::memcpy(&askVolume0, &q.askVolume0, sizeof askVolume0);
  bids[0] = Level{q.bidPrice0.Get(), bidVolume0};
  asks[0] = Level{q.askPrice0.Get(), askVolume0};
  for (int k = 1; k < 5; ++k) {
    bids[k] = Level{q.bids[k - 1].price.Get(), q.bids[k - 1].volume.Get()};
    asks[k] = Level{q.asks[k - 1].price.Get(), q.asks[k - 1].volume.Get()};
  }
}

// Writes five pairs in every case, a zero level as [0,0], so a reader can rely on the index being
// the depth.
std::string BookJson(const Level levels[5]) {
  std::string out = "[";
  for (int k = 0; k < 5; ++k) {
    if (k > 0) out += ",";
    out += Format("[%u,%u]", levels[k].price, levels[k].volume);
  }
  return out + "]";
}

std::string BookText(const Level levels[5]) {
  std::string out;
  for (int k = 0; k < 5; ++k) {
    if (k > 0) out += " ";
    out += Format("%u×%u", levels[k].price, levels[k].volume);
  }
  return out;
}

}  // namespace

TransformGuess::TransformGuess(const uint8_t installKey[8]) {
  std::memcpy(key_, installKey, sizeof key_);
}

// Changes the record only when the checksum fits. The work is done on a copy because Undo tries
// several dates on the same bytes, and a failed attempt must leave them as received.
bool TransformGuess::TryDate(int32_t date, uint8_t* record) {
  if (!IsValidDate(date)) return false;
  auto found = transforms_.find(date);
  // The transform depends only on the date and the fixed key, so it is chosen once per date and
  // kept.
  if (found == transforms_.end()) {
    found = transforms_.emplace(date, ChooseRecordTransform(date, key_)).first;
  }
  uint8_t copy[kBroadcastRecordSize];
  std::memcpy(copy, record, sizeof copy);
  UndoTransform(found->second, copy);
  if (BroadcastChecksum(copy) != copy[kBroadcastChecksumOffset]) return false;
  std::memcpy(record, copy, sizeof copy);
  return true;
}

// Sets *date only on success. A failure leaves current_ as it was, so one damaged record does not
// lose a date that works.
bool TransformGuess::Undo(uint8_t* record, int32_t localDate, int32_t* date) {
  // 0 means no date has worked yet. When a sender moves from 20240510 to 20240511, the old date
  // fails here once, the loop finds the new one, and it is tried first from then on.
  if (current_ != 0 && TryDate(current_, record)) {
    *date = current_;
    return true;
  }
  for (const int32_t offset : kTriedOffsets) {
    const int32_t candidate = AddDays(localDate, offset);
    // Already tried above with this record; a second attempt would fail the same way.
    if (candidate == current_) continue;
    if (TryDate(candidate, record)) {
      current_ = candidate;
      *date = candidate;
      return true;
    }
  }
  return false;
}

std::string SenderText(uint32_t address, uint16_t port) {
  return FormatIPv4Address(address) + ":" + std::to_string(port);
}

// Gives the code bytes unconverted, so that the caller can compare them both raw and as UTF-8.
// Each layout keeps its code at its own offset; false means the kind has none, and *code is
// untouched.
bool RecordCodeBytes(const uint8_t* record, std::string* code) {
  const BroadcastRecord head = ViewOf<BroadcastRecord>(record);
  const char* field = nullptr;
  if (IsBroadcastQuoteKind(head.kind)) {
    field = reinterpret_cast<const char*>(record) + offsetof(BroadcastQuote, code);
  } else if (head.kind == kBroadcastDailyReference) {
    field = reinterpret_cast<const char*>(record) + offsetof(BroadcastDailyReference, code);
  } else if (head.kind == kBroadcastArbitrage) {
    field = reinterpret_cast<const char*>(record) + offsetof(BroadcastArbitrage, code);
  } else {
    return false;
  }
  // strnlen stops at 6, as a code of full width is not terminated.
  code->assign(field, strnlen(field, 6));
  return true;
}

std::string RecordText(const uint8_t* record, const std::string& sender) {
  const BroadcastRecord head = ViewOf<BroadcastRecord>(record);
  std::string line = Format("#%u slot %u ", head.sequence, head.minuteSlot);
  if (IsBroadcastQuoteKind(head.kind)) {
    const BroadcastQuote q = ViewOf<BroadcastQuote>(record);
    Level bids[5];
    Level asks[5];
    BookOf(q, bids, asks);
    // The category is the distance of the kind byte from kBroadcastQuote, so the first quote kind
    // is category 0.
    line += Format("quote cat %u pos %s %s", head.kind - kBroadcastQuote,
                   PositionText(q.position).c_str(), CodeOf(q.code).c_str());
    line += Format(" last %d open %d high %d low %d preclose %d", q.lastPrice, q.openPrice,
                   q.highPrice, q.lowPrice, q.preClose);
    line += " vol " + Count(q.volume) + Format(" amount %.2f", static_cast<double>(q.amount));
    line += " oi " + Count(q.openInterest) + " outer " + Count(q.outerVolume) + " inner " +
            Count(q.innerVolume);
    line += Format(" close %d settle %d", q.closePrice, q.settlePrice);
    line += " bid " + BookText(bids) + " ask " + BookText(asks);
  } else if (head.kind == kBroadcastStartOfDay) {
    const BroadcastStartOfDay s = ViewOf<BroadcastStartOfDay>(record);
    // The stored minute is one too high: 571 gives 570, printed as 09:30. A stored 0 is shown as
    // 00:00 instead of wrapping round in the unsigned subtraction.
    const unsigned minutes = s.minutePlusOne > 0 ? s.minutePlusOne - 1u : 0u;
    line += Format("start-of-day date %u time %02u:%02u", s.date, minutes / 60, minutes % 60);
  } else if (head.kind == kBroadcastDailyReference) {
    const BroadcastDailyReference d = ViewOf<BroadcastDailyReference>(record);
    line += Format("daily-reference pos %s %s limit-up %d limit-down %d pre-settle %d pre-oi %u",
                   PositionText(d.position).c_str(), CodeOf(d.code).c_str(), d.limitUp, d.limitDown,
                   d.preSettle, d.preOpenInterest);
  } else if (head.kind == kBroadcastArbitrage) {
    const BroadcastArbitrage a = ViewOf<BroadcastArbitrage>(record);
    line += Format("arbitrage pos %s %s kind %u values %d %d %d", PositionText(a.position).c_str(),
                   CodeOf(a.code).c_str(), a.tlKind, a.value1, a.value2, a.value3);
  } else {
    line += Format("unknown kind 0x%02X", head.kind);
  }
  return line + " from " + sender;
}

// Each branch must end without a comma, because the closing piece begins with one before "from".
// Text that comes from outside goes through JsonString, which adds the quotes itself.
std::string RecordJson(const uint8_t* record, const std::string& sender) {
  const BroadcastRecord head = ViewOf<BroadcastRecord>(record);
  std::string json = Format("{\"seq\":%u,\"slot\":%u,", head.sequence, head.minuteSlot);
  if (IsBroadcastQuoteKind(head.kind)) {
    const BroadcastQuote q = ViewOf<BroadcastQuote>(record);
    Level bids[5];
    Level asks[5];
    BookOf(q, bids, asks);
    json += Format("\"kind\":\"quote\",\"category\":%u,\"position\":%s,\"code\":%s,",
                   head.kind - kBroadcastQuote, PositionJson(q.position).c_str(),
                   JsonString(CodeOf(q.code)).c_str());
    json += Format("\"pre_close\":%d,\"open\":%d,\"high\":%d,\"low\":%d,\"last\":%d,", q.preClose,
                   q.openPrice, q.highPrice, q.lowPrice, q.lastPrice);
    // Nine significant digits are enough to get a 32-bit float back exactly; the text line rounds
    // to two decimals instead.
    json += "\"volume\":" + Count(q.volume) +
            Format(",\"amount\":%.9g,", static_cast<double>(q.amount));
    json += "\"bids\":" + BookJson(bids) + ",\"asks\":" + BookJson(asks) + ",";
    json += "\"outer_volume\":" + Count(q.outerVolume) +
            ",\"inner_volume\":" + Count(q.innerVolume) +
            ",\"open_interest\":" + Count(q.openInterest) + ",";
    json += Format("\"close\":%d,\"settle\":%d", q.closePrice, q.settlePrice);
  } else if (head.kind == kBroadcastStartOfDay) {
    const BroadcastStartOfDay s = ViewOf<BroadcastStartOfDay>(record);
    // The minute is passed on as stored, still one too high, whereas RecordText turns it into a
    // clock time.
    json += Format("\"kind\":\"start_of_day\",\"date\":%u,\"minute_plus_one\":%u", s.date,
                   s.minutePlusOne);
  } else if (head.kind == kBroadcastDailyReference) {
    const BroadcastDailyReference d = ViewOf<BroadcastDailyReference>(record);
    json += Format(
        "\"kind\":\"daily_reference\",\"position\":%s,\"code\":%s,\"limit_up\":%d,\"limit_down\":%"
        "d,"
        "\"pre_settle\":%d,\"pre_open_interest\":%u",
        PositionJson(d.position).c_str(), JsonString(CodeOf(d.code)).c_str(), d.limitUp,
        d.limitDown, d.preSettle, d.preOpenInterest);
  } else if (head.kind == kBroadcastArbitrage) {
    const BroadcastArbitrage a = ViewOf<BroadcastArbitrage>(record);
    json += Format(
        "\"kind\":\"arbitrage\",\"position\":%s,\"code\":%s,\"tl_kind\":%u,\"value1\":%d,"
        "\"value2\":%d,\"value3\":%d",
        PositionJson(a.position).c_str(), JsonString(CodeOf(a.code)).c_str(), a.tlKind, a.value1,
        a.value2, a.value3);
  } else {
    // An unknown kind still gives a complete object with its sequence number and sender, so the
    // line count matches the records shown.
    json += Format("\"kind\":\"unknown\",\"kind_byte\":%u", head.kind);
  }
  return json + ",\"from\":" + JsonString(sender) + "}";
}

}  // namespace zarnilisten
