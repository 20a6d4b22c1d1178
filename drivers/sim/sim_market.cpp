/*
 * Drives the walk: Step picks a row and passes it to Trade, RefreshBook or RefreshAggregate, which
 * change its RowState in place. Contracts hold their own figures, while aggregates are recomputed
 * from their members and lead whenever they are picked and once more in Close. All randomness
 * comes from the one generator, so adding, dropping or reordering a draw changes every later quote
 * and breaks the replay of a saved step count.
 */
#include "drivers/sim/sim_market.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kMaxLimitPercent = 20;

// With tick 5, 4323 goes down to 4320 here and up to 4325 in CeilToTick. Both expect values that
// are not negative.
int32_t FloorToTick(int64_t value, int32_t tick) {
  return static_cast<int32_t>(value / tick * tick);
}
int32_t CeilToTick(int64_t value, int32_t tick) {
  return static_cast<int32_t>((value + tick - 1) / tick * tick);
}

}  // namespace

SimMarket::SimMarket(SimMarketLayout layout, uint64_t seed, int32_t limitChangeEvery)
    : layout_(std::move(layout)),
      rng_(seed),
      limitChangeEvery_(limitChangeEvery > 0 ? static_cast<uint32_t>(limitChangeEvery) : 0) {
  rows_.resize(layout_.instruments.size());
  for (size_t row = 0; row < rows_.size(); ++row) {
    const SimInstrument& s = layout_.instruments[row];
    RowState& r = rows_[row];
    r.q.row = static_cast<uint16_t>(row);
    r.q.preSettle = s.preSettle;
    r.q.preClose = s.preClose;
    r.q.preOpenInterest = s.preOpenInterest;
    r.q.openInterest = s.preOpenInterest;
    if (!s.aggregate) SetLimits(r, s);
    // Step draws an index into this list, so its contents and order are part of what a seed
    // reproduces.
    if (!s.neverTrades) tradable_.push_back(static_cast<uint16_t>(row));
  }
  // Aggregates lie before their members: their limits come second.
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (layout_.instruments[row].aggregate) SetLimits(rows_[row], layout_.instruments[row]);
  }
}

void SimMarket::SetLimits(RowState& r, const SimInstrument& s) {
  if (s.aggregate) {
    if (s.lead >= 0) {
      r.q.limitUp = rows_[s.lead].q.limitUp;
      r.q.limitDown = rows_[s.lead].q.limitDown;
    }
    return;
  }
  // Widened to 64 bits before the multiplication. With settlement 4005, tick 5 and 10 %, the
  // limits are 4405 and 3605. The lower limit is at least one tick, since a price of 0 stands for
  // an empty book level.
  int64_t settle = s.preSettle;
  r.q.limitUp = FloorToTick(settle * (100 + r.limitPercent) / 100, s.tick);
  r.q.limitDown = std::max(s.tick, CeilToTick(settle * (100 - r.limitPercent) / 100, s.tick));
}

int SimMarket::Step() {
  // Counted before any early return, because a replay repeats calls, not changes.
  ++steps_;
  if (tradable_.empty()) return -1;
  uint16_t row = tradable_[rng_.Below(static_cast<uint32_t>(tradable_.size()))];
  const SimInstrument& s = layout_.instruments[row];
  RowState& r = rows_[row];
  if (s.aggregate) {
    // Nothing to show until the lead contract has traded.
    if (s.lead < 0 || !rows_[s.lead].traded) return kNothing;
    RefreshAggregate(r, s);
    return row;
  }
  // The draw comes before the cap test, so a contract already at 20 % still uses one. When limit
  // changes are off, none is drawn.
  if (limitChangeEvery_ > 0 && rng_.Below(limitChangeEvery_) == 0 &&
      r.limitPercent < kMaxLimitPercent) {
    r.limitPercent = std::min(kMaxLimitPercent, r.limitPercent + 2);
    SetLimits(r, s);
    ++limitChanges_;
  }
  // A contract's first step must be a trade, as a book needs a last price. After that, three steps
  // in four trade on average.
  if (!r.traded || rng_.Below(4) != 0) {
    Trade(r, s);
  } else {
    RefreshBook(r, s);
  }
  return row;
}

void SimMarket::Trade(RowState& r, const SimInstrument& s) {
  DecodedQuote& q = r.q;
  int32_t price;
  if (!r.traded) {
    price = s.preSettle + rng_.Range(-5, 5) * s.tick;
  } else {
    price = q.lastPrice + rng_.Range(-2, 2) * s.tick;
  }
  // Limits and previous settlement lie on tick steps, so the clamped price does as well.
  price = std::clamp(price, static_cast<int32_t>(q.limitDown), static_cast<int32_t>(q.limitUp));
  if (!r.traded) {
    q.openPrice = q.highPrice = q.lowPrice = price;
    r.traded = true;
  } else {
    q.highPrice = std::max(static_cast<int32_t>(q.highPrice), price);
    q.lowPrice = std::min(static_cast<int32_t>(q.lowPrice), price);
  }
  q.lastPrice = price;
  uint32_t lots = 1 + rng_.Below(s.maxLots);
  q.volume = q.volume + lots;
  // Two lots at scaled price 39500, magnification 10 and multiplier 300 add 2 * 3950 * 300 =
  // 2370000. The running sum stays in double; the quote only gets a float copy.
  r.amount += lots * (static_cast<double>(price) / s.magnification) * s.multiplier;
  q.amount = static_cast<float>(r.amount);
  q.openInterest = q.openInterest + rng_.Below(lots + 1);
  RefreshBook(r, s);
}

void SimMarket::RefreshBook(RowState& r, const SimInstrument& s) {
  DecodedQuote& q = r.q;
  int32_t last = q.lastPrice;
  // The last price is either the best bid or the best ask: at 4000 with tick 5 the pair is
  // 4000/4005 or 3995/4000. At the lower limit it must be the bid.
  int32_t bid0 = rng_.Below(2) == 0 ? last : last - s.tick;
  if (bid0 < q.limitDown) bid0 = last;
  int32_t ask0 = bid0 + s.tick;
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    int32_t bp = bid0 - k * s.tick;
    int32_t ap = ask0 + k * s.tick;
    // Volumes are drawn before the limit checks, so each refresh uses the same number of draws
    // wherever the price stands.
    double bv = 1 + rng_.Below(200);
    double av = 1 + rng_.Below(200);
    bool bidOk = bp >= q.limitDown;
    bool askOk = ap <= q.limitUp;
    q.bid[k].price = bidOk ? bp : 0;
    q.bid[k].volume = bidOk ? bv : 0;
    q.ask[k].price = askOk ? ap : 0;
    q.ask[k].volume = askOk ? av : 0;
  }
}

void SimMarket::RefreshAggregate(RowState& r, const SimInstrument& s) {
  DecodedQuote& q = r.q;
  double volume = 0, amount = 0, openInterest = 0;
  for (uint16_t m : s.members) {
    volume += rows_[m].q.volume;
    // Sums the members' double amounts, not their rounded float copies.
    amount += rows_[m].amount;
    openInterest += rows_[m].q.openInterest;
  }
  if (s.lead >= 0) {
    const DecodedQuote& lead = rows_[s.lead].q;
    q.lastPrice = lead.lastPrice;
    q.openPrice = lead.openPrice;
    q.highPrice = lead.highPrice;
    q.lowPrice = lead.lowPrice;
    q.closePrice = lead.closePrice;
    q.settlePrice = lead.settlePrice;
    q.limitUp = lead.limitUp;
    q.limitDown = lead.limitDown;
    for (int k = 0; k < DecodedQuote::kLevels; ++k) {
      q.bid[k] = lead.bid[k];
      q.ask[k] = lead.ask[k];
    }
    r.traded = rows_[s.lead].traded;
  }
  q.volume = volume;
  r.amount = amount;
  q.amount = static_cast<float>(amount);
  q.openInterest = openInterest;
}

// Contracts are settled first, because the aggregates then copy close and settlement from their
// lead.
void SimMarket::Close() {
  for (size_t row = 0; row < rows_.size(); ++row) {
    const SimInstrument& s = layout_.instruments[row];
    RowState& r = rows_[row];
    if (s.aggregate) continue;
    DecodedQuote& q = r.q;
    if (!r.traded || q.volume <= 0) {
      q.closePrice = 0;
      q.settlePrice = s.preSettle;
      continue;
    }
    q.closePrice = q.lastPrice;
    // Reverses the amount formula in Trade: 2370000 * 10 / (300 * 2) gives 39500 again. The volume
    // test above keeps the divisor from being zero.
    double vwap = r.amount * s.magnification / (s.multiplier * q.volume);
    int32_t settle = static_cast<int32_t>(std::llround(vwap / s.tick)) * s.tick;
    q.settlePrice =
        std::clamp(settle, static_cast<int32_t>(q.lowPrice), static_cast<int32_t>(q.highPrice));
  }
  for (size_t row = 0; row < rows_.size(); ++row) {
    const SimInstrument& s = layout_.instruments[row];
    if (!s.aggregate) continue;
    RefreshAggregate(rows_[row], s);
    // RefreshAggregate has just copied the lead's settlement; without a traded lead the
    // aggregate's own previous one replaces it.
    if (!rows_[row].traded) rows_[row].q.settlePrice = s.preSettle;
  }
  closed_ = true;
}
