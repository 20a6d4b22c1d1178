// SimMarket: the quote state of every instrument of one simulated market and
// the random walk that moves it.
//
// Each Step changes one row, picked at random among the rows that trade, and
// returns it. A contract either trades (the last price moves a few ticks,
// clamped to its limits; volume, amount and open interest grow) or, now and
// then, only refreshes its book. The book is five levels on tick steps with
// bid[0] <= last <= ask[0]; levels beyond a limit stay empty. Once in about
// LimitChangeEvery steps the stepped contract's limits widen by 2 % of the
// previous settlement (at most to 20 %). An aggregate row mirrors its lead
// contract's prices, limits and book, with the members' summed volume, amount
// and open interest. Rows marked never-trading are never stepped: last price
// and volume stay 0 all day. Close sets close and settlement prices (the
// day's volume-weighted price on a tick step, the previous settlement for a
// row that did not trade).
//
// Everything is a function of the layout, the seed and the number of steps
// taken: the same inputs give the same sequence of quotes, and a market
// rebuilt and stepped as often as another holds the same state.
//
// Thread-safety: none; the driver guards it with its state lock.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/sim/sim_instruments.h"
#include "drivers/sim/sim_random.h"
#include "zarni/decoded_quote.h"

class SimMarket {
 public:
  SimMarket(SimMarketLayout layout, uint64_t seed, int32_t limitChangeEvery);

  const SimMarketLayout& Layout() const { return layout_; }
  size_t Count() const { return rows_.size(); }
  size_t TradingRowCount() const { return tradable_.size(); }

  static constexpr int kNoRows = -1;   // no row trades at all
  static constexpr int kNothing = -2;  // this step changed nothing

  // Moves one row and returns it; kNoRows or kNothing.
  int Step();
  // Sets close and settlement prices of every row.
  void Close();
  bool Closed() const { return closed_; }

  const DecodedQuote& Quote(uint16_t row) const { return rows_[row].q; }
  uint64_t LimitChanges() const { return limitChanges_; }
  // Calls of Step so far: replaying as many on a fresh market of the same
  // layout and seed gives the same state.
  uint64_t Steps() const { return steps_; }

 private:
  struct RowState {
    DecodedQuote q{};
    double amount = 0;
    int32_t limitPercent = 10;
    bool traded = false;
  };

  void SetLimits(RowState& r, const SimInstrument& s);
  void Trade(RowState& r, const SimInstrument& s);
  void RefreshBook(RowState& r, const SimInstrument& s);
  void RefreshAggregate(RowState& r, const SimInstrument& s);

  SimMarketLayout layout_;
  std::vector<RowState> rows_;
  std::vector<uint16_t> tradable_;
  SimRandom rng_;
  uint32_t limitChangeEvery_;
  uint64_t limitChanges_ = 0;
  uint64_t steps_ = 0;
  bool closed_ = false;
};
