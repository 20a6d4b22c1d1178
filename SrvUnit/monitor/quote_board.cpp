// The quote list: made once per published copy of the table, the change
// times kept here.
#include "SrvUnit/monitor/quote_board.h"

#include <cstring>

#include "SrvUnit/monitor/json_text.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/quote_copy.h"
#include "foundation/date_time.h"
#include "foundation/gbk_text.h"
#include "foundation/text.h"

namespace {

// The comparison covers the whole record, so a change in any byte, not just the price or volume,
// renews the row's time.
bool SameQuote(const QuoteRecord& a, const QuoteRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The price magnification of every category of the store's market: a row's
// category that the table does not hold, or one without a magnification,
// reads as 1 (the stored integer is the price).
std::vector<uint32_t> Magnifications(DataIO& store, const MarketInfo& market) {
  std::vector<uint32_t> magnification(market.categoryCount, 1);
  for (int32_t k = 0; k < int32_t{market.categoryCount}; ++k) {
    CategoryInfo category{};
    if (store.GetMarketInfo(nullptr, &category, k) < 0) continue;
    const uint16_t value = category.priceMagnification;
    if (value > 0) magnification[k] = value;
  }
  return magnification;
}

// The -1 of a row not yet seen to change gives empty text. 93005 splits into 9, 930 % 100 = 30 and
// 5, giving "09:30:05".
std::string TimeText(int32_t hhmmss) {
  if (hhmmss < 0) return "";
  return FormatText("%02d:%02d:%02d", hhmmss / 10000, hhmmss / 100 % 100, hhmmss % 100);
}

}  // namespace

std::shared_ptr<const std::string> MQuoteBoard::QuotesJson(std::chrono::milliseconds maxAge) {
  const std::shared_ptr<const QuoteTableCopy> copy = TheQuoteCopy().Latest(maxAge);
  const std::vector<QuoteRecord>& records = copy->records;
  const std::vector<QuoteExRecord>& ex = copy->ex;
  const std::vector<uint32_t> magnification = Magnifications(TheDataIO(), copy->market);
  const MDateTime now = MDateTime::Now();

  MAutoLock hold(&lock_);
  // The text of this copy, or of a newer one another reader has made since.
  if (text_ != nullptr && copy->generation <= generation_) return text_;
  // A table of another size is another day: nothing of the last is known.
  if (previous_.size() != records.size()) {
    previous_ = records;
    seenAt_.assign(records.size(), -1);
  }
  JsonText json;
  json.BeginObject()
      .AddBool("initialised", copy->initialised)
      .Add("market_date", int32_t{copy->market.marketDate})
      .Add("market_time", int32_t{copy->market.marketTime})
      .Add("local_time", now.TimeOfDay())
      .BeginArray("quotes");
  MGbkText gbk;
  for (std::size_t row = 0; row < records.size(); ++row) {
    const QuoteRecord& r = records[row];
    if (!SameQuote(r, previous_[row])) {
      seenAt_[row] = now.TimeOfDay();
      previous_[row] = r;
    }
    const int32_t last = r.lastPrice;
    const int32_t preClose = r.preClose;
    json.BeginObject()
        .Add("row", static_cast<uint64_t>(row))
        .Add("code", FieldText(r.code, sizeof r.code))
        .Add("name", gbk.ToUtf8(ex[row].name, sizeof ex[row].name))
        .Add("last", last)
        .Add("change", last != 0 ? int64_t{last} - preClose : int64_t{0})
        .Add("volume", DecodeCount(r.volume))
        .Add("time", TimeText(seenAt_[row]))
        .Add("magnification",
             r.category < magnification.size() ? magnification[r.category] : uint32_t{1})
        .Add("bid", r.BidPrice(0))
        .Add("ask", r.AskPrice(0))
        .Add("open_interest", DecodeCount(r.openInterest))
        .EndObject();
  }
  json.EndArray().EndObject();
  generation_ = copy->generation;
  text_ = std::make_shared<const std::string>(json.Text() + "\n");
  return text_;
}
