// The instrument lists of the two simulated markets, built for one market
// date.
//
// Index market (3 categories): category 0 is empty, rows 0-3 (category 1) are
// the CSI 300 contracts coded "3000" + the two-digit contract month, rows 4-15
// (category 2) the IH, IC and IM contracts coded product + yymm. Each product
// lists the current month, the next month and the next two quarter months
// after it (see IndexContractMonths).
//
// Commodity market (12 categories): three exchange groups, 上海 (categories
// 3-5), 大连 (6-8) and 郑州 (9-11). Per group the rows come in category order:
// first the aggregate rows of the group's products (category 3g), then the
// contracts of the products that have no aggregate (3g+1), then the member
// contracts of the aggregated products (3g+2), product by product. A member's
// GBK name starts with the same 4 bytes as its aggregate's name (3 bytes for
// "PTA"), and every aggregate lies before its members, so the unit finds the
// members by name; categories stay contiguous, so the per-category row ranges
// hold.
//
// Prices are integers scaled by the category's price magnification; every
// instrument's previous settlement and limits lie on its tick steps.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/sim/sim_random.h"
#include "drivers/sim/sim_settings.h"
#include "zarni/driver_api.h"

struct SimInstrument {
  NameCodeEntry entry{};  // category, code, name as the name table carries them
  int32_t tick = 1;       // price step, scaled
  int32_t preSettle = 0;  // previous settlement, scaled, on a tick step
  int32_t preClose = 0;   // previous close, scaled, on a tick step
  double preOpenInterest = 0;
  double multiplier = 1;  // amount per lot and unscaled price unit
  uint16_t magnification = 1;
  uint32_t maxLots = 10;  // largest trade
  bool aggregate = false;
  bool neverTrades = false;
  std::vector<uint16_t> members;  // rows of an aggregate's member contracts
  int32_t lead = -1;              // an aggregate's lead contract (its prices and book)
};

struct SimMarketLayout {
  SimMarketKind kind = SimMarketKind::kIndex;
  uint8_t marketNumber = 1;
  int32_t marketDate = 0;
  std::vector<CategoryInfo> categories;
  std::vector<SimInstrument> instruments;  // in row order
  // Trading sessions as [start, end) seconds of the day.
  int32_t sessions[2][2] = {{0, 0}, {0, 0}};
};

// The four CSI 300 contract months of a date, as yymm values: the current
// month, the next month and the next two quarter months after the next month.
// The current month is the date's month until its third Friday (the expiry
// day) and the following month after it, the same rule by which the unit
// turns arbitrage items into "3000" + month codes.
std::vector<int32_t> IndexContractMonths(int32_t marketDate);

// Builds the market of the settings' kind for the date; seed decides the
// reference prices.
SimMarketLayout BuildSimMarket(const SimSettings& settings, int32_t marketDate, uint64_t seed);

// The number of commodity products (aggregated and plain) known to the driver.
int CommodityProductCount();
