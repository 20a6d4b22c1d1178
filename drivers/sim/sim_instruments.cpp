#include "drivers/sim/sim_instruments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A product: its contracts share code letters, the name prefix and the
// trading parameters. Names are GBK bytes; the UTF-8 spelling is in the
// comment.
struct ProductDef {
  uint8_t group;        // 0 index, 1 上海, 2 大连, 3 郑州
  const char* letters;  // code letters
  const char* prefix;   // GBK name prefix: 4 bytes, or the 3 ASCII bytes "PTA"
  double basePrice;     // unscaled
  int32_t tick;         // scaled
  double multiplier;    // units per lot
  uint32_t maxLots;
  bool aggregated;  // has an aggregate row with member contracts
};

// Price magnification per group.
constexpr uint16_t kMagnification[4] = {10, 100, 10, 1};

const ProductDef kIndexProducts[] = {
    {0, "3000", "\xbb\xa6\xc9\xee", 3800.0, 2, 300, 20, false},  // 沪深
    {0, "IH", "\xc9\xcf\xd6\xa4", 2600.0, 2, 300, 20, false},    // 上证
    {0, "IC", "\xd6\xd0\xd6\xa4", 5600.0, 2, 200, 20, false},    // 中证
    {0, "IM", "\xd6\xd0\xc7\xa7", 6000.0, 2, 200, 20, false},    // 中千
};

const ProductDef kCommodityProducts[] = {
    // 上海, magnification 100
    {1, "cu", "\xbb\xa6\xcd\xad", 70000.0, 1000, 5, 10, true},   // 沪铜
    {1, "al", "\xbb\xa6\xc2\xc1", 19000.0, 500, 5, 20, true},    // 沪铝
    {1, "zn", "\xbb\xa6\xd0\xbf", 22000.0, 500, 5, 20, true},    // 沪锌
    {1, "pb", "\xbb\xa6\xc7\xa6", 16000.0, 500, 5, 10, true},    // 沪铅
    {1, "ni", "\xbb\xa6\xc4\xf8", 130000.0, 1000, 1, 10, true},  // 沪镍
    {1, "au", "\xbb\xa6\xbd\xf0", 550.0, 2, 1000, 10, true},     // 沪金
    {1, "ag", "\xbb\xa6\xd2\xf8", 7000.0, 100, 15, 30, true},    // 沪银
    {1, "rb", "\xc2\xdd\xce\xc6", 3500.0, 100, 10, 50, true},    // 螺纹
    {1, "hc", "\xc8\xc8\xbe\xed", 3600.0, 100, 10, 30, true},    // 热卷
    {1, "ru", "\xcf\xf0\xbd\xba", 14000.0, 500, 10, 10, true},   // 橡胶
    {1, "fu", "\xc8\xbc\xd3\xcd", 3000.0, 100, 10, 30, true},    // 燃油
    {1, "bu", "\xc1\xa4\xc7\xe0", 3500.0, 200, 10, 30, true},    // 沥青
    {1, "sp", "\xd6\xbd\xbd\xac", 6000.0, 200, 10, 20, true},    // 纸浆
    {1, "ss", "\xb2\xbb\xd0\xe2", 14000.0, 500, 5, 10, true},    // 不锈
    {1, "wr", "\xcf\xdf\xb2\xc4", 4000.0, 100, 10, 5, false},    // 线材
    // 大连, magnification 10
    {2, "a", "\xb6\xb9\xd2\xbb", 4500.0, 10, 10, 20, true},   // 豆一
    {2, "b", "\xb6\xb9\xb6\xfe", 3800.0, 10, 10, 20, true},   // 豆二
    {2, "m", "\xb6\xb9\xc6\xc9", 3200.0, 10, 10, 50, true},   // 豆粕
    {2, "y", "\xb6\xb9\xd3\xcd", 8000.0, 20, 10, 30, true},   // 豆油
    {2, "p", "\xd7\xd8\xe9\xb5", 7500.0, 20, 10, 30, true},   // 棕榈
    {2, "c", "\xd3\xf1\xc3\xd7", 2500.0, 10, 10, 50, true},   // 玉米
    {2, "cs", "\xb5\xed\xb7\xdb", 2900.0, 10, 10, 20, true},  // 淀粉
    {2, "jd", "\xbc\xa6\xb5\xb0", 4000.0, 10, 10, 20, true},  // 鸡蛋
    {2, "l", "\xcb\xdc\xc1\xcf", 8000.0, 10, 5, 30, true},    // 塑料
    {2, "v", "\xbe\xdb\xc2\xc8", 6000.0, 10, 5, 30, true},    // 聚氯
    {2, "pp", "\xbe\xdb\xb1\xfb", 7500.0, 10, 5, 30, true},   // 聚丙
    {2, "j", "\xbd\xb9\xcc\xbf", 2200.0, 5, 100, 10, true},   // 焦炭
    {2, "jm", "\xbd\xb9\xc3\xba", 1500.0, 5, 60, 10, true},   // 焦煤
    {2, "i", "\xcc\xfa\xbf\xf3", 800.0, 5, 100, 30, true},    // 铁矿
    {2, "fb", "\xcf\xcb\xb0\xe5", 1500.0, 5, 10, 5, false},   // 纤板
    {2, "bb", "\xbd\xba\xb0\xe5", 150.0, 1, 500, 5, false},   // 胶板
    // 郑州, magnification 1
    {3, "SR", "\xb0\xd7\xcc\xc7", 6000.0, 1, 10, 30, true},  // 白糖
    {3, "CF", "\xc3\xde\xbb\xa8", 15000.0, 5, 5, 20, true},  // 棉花
    {3, "TA", "PTA", 5800.0, 2, 5, 50, true},                // PTA
    {3, "OI", "\xb2\xcb\xd3\xcd", 8500.0, 1, 10, 20, true},  // 菜油
    {3, "RM", "\xb2\xcb\xc6\xc9", 2800.0, 1, 10, 40, true},  // 菜粕
    {3, "MA", "\xbc\xd7\xb4\xbc", 2500.0, 1, 10, 50, true},  // 甲醇
    {3, "FG", "\xb2\xa3\xc1\xa7", 1500.0, 1, 20, 40, true},  // 玻璃
    {3, "WH", "\xc7\xbf\xc2\xf3", 2800.0, 1, 20, 5, true},   // 强麦
    {3, "SF", "\xb9\xe8\xcc\xfa", 6500.0, 2, 5, 20, true},   // 硅铁
    {3, "SM", "\xc3\xcc\xb9\xe8", 6200.0, 2, 5, 20, true},   // 锰硅
    {3, "AP", "\xc6\xbb\xb9\xfb", 8000.0, 1, 10, 20, true},  // 苹果
    {3, "UR", "\xc4\xf2\xcb\xd8", 2000.0, 1, 20, 30, true},  // 尿素
    {3, "SA", "\xb4\xbf\xbc\xee", 1800.0, 1, 20, 40, true},  // 纯碱
    {3, "PM", "\xc6\xd5\xc2\xf3", 2500.0, 1, 50, 5, false},  // 普麦
    {3, "RI", "\xd4\xe7\xf4\xcc", 2700.0, 1, 20, 5, false},  // 早籼
    {3, "JR", "\xbe\xac\xb5\xbe", 2900.0, 1, 20, 5, false},  // 粳稻
};

constexpr int kCommodityCount = sizeof kCommodityProducts / sizeof kCommodityProducts[0];

// Category names, GBK, 8 bytes at most.
const char* const kIndexCategoryNames[3] = {
    "\xb9\xc9\xd6\xb8",  // 股指
    ("\xbb\xa6\xc9\xee"
     "300"),                             // 沪深300 (the escape ends before the digits)
    "\xc6\xe4\xcb\xfb\xb9\xc9\xd6\xb8",  // 其他股指
};
const char* const kGroupNames[4] = {"", "\xc9\xcf\xba\xa3", "\xb4\xf3\xc1\xac",
                                    "\xd6\xa3\xd6\xdd"};  // 上海 大连 郑州
const char* const kKindNames[3] = {
    "\xd6\xb8\xca\xfd",  // 指数 (aggregate rows)
    "\xc6\xe4\xcb\xfb",  // 其他 (plain rows)
    "\xba\xcf\xd4\xbc",  // 合约 (member rows)
};
const char kIndexSuffix[] = "\xd6\xb8\xca\xfd";  // 指数, the aggregate's name suffix

constexpr int32_t kIndexSessions[2][2] = {{9 * 3600 + 15 * 60, 11 * 3600 + 30 * 60},
                                          {13 * 3600, 15 * 3600 + 15 * 60}};
constexpr int32_t kCommoditySessions[2][2] = {{9 * 3600, 11 * 3600 + 30 * 60},
                                              {13 * 3600 + 30 * 60, 15 * 3600}};

CategoryInfo MakeCategory(const std::string& name, uint16_t magnification) {
  CategoryInfo c{};
  std::memcpy(c.name, name.data(), std::min<size_t>(name.size(), sizeof c.name));
  c.attribute = 0;
  c.priceMagnification = magnification;
  return c;
}

void CopyField(char* dst, size_t size, const std::string& text) {
  std::memset(dst, 0, size);
  std::memcpy(dst, text.data(), std::min(size, text.size()));
}

std::string TwoDigits(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", v % 100);
  return text;
}

std::string Yymm(int32_t yymm) { return TwoDigits(yymm / 100) + TwoDigits(yymm % 100); }

int32_t NextMonth(int32_t yymm) {
  int y = yymm / 100, m = yymm % 100;
  return m == 12 ? ((y + 1) % 100) * 100 + 1 : y * 100 + m + 1;
}

// Day of the month of the third Friday: the expiry day of the index
// contracts.
int32_t ThirdFriday(int32_t year, int32_t month) {
  std::tm first{};
  first.tm_year = year - 1900;
  first.tm_mon = month - 1;
  first.tm_mday = 1;
  first.tm_hour = 12;
  std::mktime(&first);        // fills tm_wday
  int32_t w = first.tm_wday;  // 0 Sunday .. 6 Saturday
  return w <= 5 ? 20 - w : 21;
}

int32_t RoundToTick(double price, int32_t tick) {
  int64_t steps = static_cast<int64_t>(std::llround(price / tick));
  if (steps < 1) steps = 1;
  return static_cast<int32_t>(steps * tick);
}

// A contract of a product with its reference values drawn from rng.
SimInstrument MakeContract(const ProductDef& p, uint8_t category, const std::string& code,
                           const std::string& name, SimRandom& rng) {
  SimInstrument s;
  s.entry.category = category;
  CopyField(s.entry.code, sizeof s.entry.code, code);
  CopyField(s.entry.name, sizeof s.entry.name, name);
  s.magnification = kMagnification[p.group];
  s.tick = p.tick;
  s.multiplier = p.multiplier;
  s.maxLots = p.maxLots;
  double base = p.basePrice * s.magnification;
  s.preSettle = RoundToTick(base * (1.0 + rng.Range(-20, 20) / 1000.0), p.tick);
  s.preClose = std::max(p.tick, s.preSettle + rng.Range(-5, 5) * p.tick);
  s.preOpenInterest = rng.Range(2000, 60000);
  return s;
}

void MarkNeverTrading(SimMarketLayout& layout, int every) {
  if (every <= 0) return;
  for (size_t row = 0; row < layout.instruments.size(); ++row) {
    SimInstrument& s = layout.instruments[row];
    s.neverTrades = !s.aggregate && static_cast<int>(row % every) == every - 1;
  }
}

// An aggregate follows its lead contract: the product's second contract (the
// usual most active one) or, when that one never trades, the first member
// that trades. Its previous open interest is the members' sum. An aggregate
// without a trading member never trades either.
void FinishAggregates(SimMarketLayout& layout) {
  for (SimInstrument& a : layout.instruments) {
    if (!a.aggregate) continue;
    a.lead = -1;
    size_t n = a.members.size();
    for (size_t k = 0; k < n && a.lead < 0; ++k) {
      uint16_t m = a.members[(k + 1) % n];
      if (!layout.instruments[m].neverTrades) a.lead = m;
    }
    if (a.lead < 0 && n > 0) a.lead = a.members[0];
    a.neverTrades = true;
    double oi = 0;
    for (uint16_t m : a.members) {
      oi += layout.instruments[m].preOpenInterest;
      if (!layout.instruments[m].neverTrades) a.neverTrades = false;
    }
    a.preOpenInterest = oi;
    if (a.lead >= 0) {
      const SimInstrument& lead = layout.instruments[a.lead];
      a.preSettle = lead.preSettle;
      a.preClose = lead.preClose;
    }
  }
}

SimMarketLayout BuildIndex(int32_t date, SimRandom& rng) {
  SimMarketLayout layout;
  layout.kind = SimMarketKind::kIndex;
  layout.marketNumber = 1;
  for (int k = 0; k < 3; ++k) layout.categories.push_back(MakeCategory(kIndexCategoryNames[k], 10));
  std::memcpy(layout.sessions, kIndexSessions, sizeof layout.sessions);
  std::vector<int32_t> months = IndexContractMonths(date);
  for (const ProductDef& p : kIndexProducts) {
    bool csi300 = std::strcmp(p.letters, "3000") == 0;
    for (int32_t yymm : months) {
      std::string code = csi300 ? std::string("3000") + TwoDigits(yymm % 100)
                                : std::string(p.letters) + Yymm(yymm);
      layout.instruments.push_back(
          MakeContract(p, csi300 ? 1 : 2, code, std::string(p.prefix) + Yymm(yymm), rng));
    }
  }
  return layout;
}

// Products in use: interleaved over the three groups, so that a small count
// still covers every exchange; then back in table order.
std::vector<const ProductDef*> SelectProducts(int count) {
  std::vector<const ProductDef*> byGroup[4];
  for (const ProductDef& p : kCommodityProducts) byGroup[p.group].push_back(&p);
  std::vector<const ProductDef*> order;
  for (size_t i = 0; order.size() < static_cast<size_t>(kCommodityCount); ++i) {
    for (int g = 1; g <= 3; ++g) {
      if (i < byGroup[g].size()) order.push_back(byGroup[g][i]);
    }
  }
  if (count > 0 && count < static_cast<int>(order.size())) order.resize(count);
  std::sort(order.begin(), order.end());  // table order (pointers into one array)
  return order;
}

SimMarketLayout BuildCommodity(int32_t date, int products, int monthCount, SimRandom& rng) {
  SimMarketLayout layout;
  layout.kind = SimMarketKind::kCommodity;
  layout.marketNumber = 2;
  for (int k = 0; k < 3; ++k) layout.categories.push_back(MakeCategory(kIndexCategoryNames[k], 10));
  for (int g = 1; g <= 3; ++g) {
    for (int kind = 0; kind < 3; ++kind) {
      layout.categories.push_back(
          MakeCategory(std::string(kGroupNames[g]) + kKindNames[kind], kMagnification[g]));
    }
  }
  std::memcpy(layout.sessions, kCommoditySessions, sizeof layout.sessions);

  int32_t current = ((date / 10000) % 100) * 100 + (date / 100) % 100;
  std::vector<int32_t> months;
  for (int32_t m = NextMonth(current); static_cast<int>(months.size()) < monthCount;
       m = NextMonth(m)) {
    months.push_back(m);
  }
  std::vector<int32_t> plainMonths(months.begin(),
                                   months.begin() + std::min<size_t>(months.size(), 4));

  std::vector<const ProductDef*> selected = SelectProducts(products);
  for (uint8_t g = 1; g <= 3; ++g) {
    uint8_t aggregateCategory = 3 * g, plainCategory = 3 * g + 1, memberCategory = 3 * g + 2;
    std::vector<const ProductDef*> aggregated, plain;
    for (const ProductDef* p : selected) {
      if (p->group == g) (p->aggregated ? aggregated : plain).push_back(p);
    }
    size_t firstAggregate = layout.instruments.size();
    for (const ProductDef* p : aggregated) {
      SimInstrument a;
      a.aggregate = true;
      a.entry.category = aggregateCategory;
      CopyField(a.entry.code, sizeof a.entry.code, std::string(p->letters) + "8888");
      CopyField(a.entry.name, sizeof a.entry.name, std::string(p->prefix) + kIndexSuffix);
      a.magnification = kMagnification[g];
      a.tick = p->tick;
      a.multiplier = p->multiplier;
      layout.instruments.push_back(a);
    }
    // Zhengzhou codes carry one year digit (SR701), the others two (cu2701).
    auto contractCode = [g](const ProductDef* p, int32_t yymm) {
      std::string digits = Yymm(yymm);
      return std::string(p->letters) + (g == 3 ? digits.substr(1) : digits);
    };
    for (const ProductDef* p : plain) {
      for (int32_t yymm : plainMonths) {
        layout.instruments.push_back(MakeContract(*p, plainCategory, contractCode(p, yymm),
                                                  std::string(p->prefix) + Yymm(yymm), rng));
      }
    }
    for (size_t k = 0; k < aggregated.size(); ++k) {
      const ProductDef* p = aggregated[k];
      for (int32_t yymm : months) {
        uint16_t row = static_cast<uint16_t>(layout.instruments.size());
        layout.instruments.push_back(MakeContract(*p, memberCategory, contractCode(p, yymm),
                                                  std::string(p->prefix) + Yymm(yymm), rng));
        layout.instruments[firstAggregate + k].members.push_back(row);
      }
    }
  }
  return layout;
}

}  // namespace

std::vector<int32_t> IndexContractMonths(int32_t marketDate) {
  int32_t year = marketDate / 10000, month = (marketDate / 100) % 100, day = marketDate % 100;
  int32_t current = (year % 100) * 100 + month;
  if (day > ThirdFriday(year, month)) current = NextMonth(current);  // that month has expired
  int32_t next = NextMonth(current);
  std::vector<int32_t> months = {current, next};
  for (int32_t m = NextMonth(next); months.size() < 4; m = NextMonth(m)) {
    if ((m % 100) % 3 == 0) months.push_back(m);
  }
  return months;
}

int CommodityProductCount() { return kCommodityCount; }

SimMarketLayout BuildSimMarket(const SimSettings& settings, int32_t marketDate, uint64_t seed) {
  SimRandom rng(seed);
  SimMarketLayout layout =
      settings.market == SimMarketKind::kIndex
          ? BuildIndex(marketDate, rng)
          : BuildCommodity(marketDate, settings.products, settings.months, rng);
  layout.marketDate = marketDate;
  MarkNeverTrading(layout, settings.neverTradeEvery);
  FinishAggregates(layout);
  return layout;
}
