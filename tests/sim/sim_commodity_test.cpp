// The commodity market, loaded as a second copy of the library under its own
// file name, as in two-driver mode.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "sim_harness.h"

namespace {

// Runs the commodity market of the simulated driver, once beside the index market, and checks its
// name table, its size settings and the volumes of its aggregates. The fixture makes a fresh
// library copy for each test and builds settings whose last section, named after that copy,
// selects the market. Each test creates its SimIniFile before the libraries, so the settings are
// in place before Begin and outlast the SimLib objects, which are destroyed first. Pushed quotes
// arrive through the process-wide Recorder, while name tables and snapshots are pulled.
const std::string kCopyName = "libzarnisim-commodity.so";

// The unit's member rule: members of an aggregate are the later rows of
// category mod 3 = 2 whose name equals the aggregate's in the first 4 bytes
// (3 when the aggregate's name starts with "pta"), case-insensitively.
bool SamePrefix(const NameCodeEntry& aggregate, const NameCodeEntry& member) {
  // With "pta" the fourth byte is ignored: PTA1 matches pta2, but abc1 does not match abc2. At
  // most four bytes are read, so a name that fills its field needs no terminator.
  size_t n = strncasecmp(aggregate.name, "pta", 3) == 0 ? 3 : 4;
  return strncasecmp(aggregate.name, member.name, n) == 0;
}

class SimCommodityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder outlives each test; quotes left from an earlier one would satisfy a later wait
    // at once.
    Recorder::Get().Reset();
    copyPath_ = dir_ / kCopyName;
    // Opening the same file twice with dlopen gives the same library and the same globals. A copy
    // is a different file, so it gets its own state.
    std::filesystem::copy_file(std::string(ZARNI_BIN_DIR) + "/libzarnisim.so", copyPath_);
  }
  std::string Settings(const std::string& commodityKeys) const {
    // commodityKeys come last, so they fall into the copy's section and leave the index market
    // alone.
    return "[Sim]\nMarket=index\nMarketDate=20270115\n[" + kCopyName + "]\nMarket=commodity\n" +
           commodityKeys;
  }

  TempDir dir_;
  std::string copyPath_;
};

TEST_F(SimCommodityTest, TwoCopiesServeTwoMarkets) {
  SimIniFile ini(Settings(""));
  SimLib index;
  SimLib commodity(copyPath_);
  ASSERT_TRUE(index.Loaded());
  ASSERT_TRUE(commodity.Loaded());
  ASSERT_EQ(index.Begin(), 1);
  ASSERT_EQ(commodity.Begin(), 1);

  MarketInfo main{}, second{};
  CategoryInfo mainCats[16]{}, cats[16]{};
  ASSERT_EQ(index.getMarketInfo(&main, mainCats, 16), 3);
  ASSERT_EQ(commodity.getMarketInfo(&second, cats, 16), 12);
  // The unary plus passes a value, since the macro takes references and those cannot bind to
  // packed fields.
  EXPECT_EQ(+main.instrumentCount, 16);
  EXPECT_EQ(+second.categoryCount, 12);
  EXPECT_EQ(+second.marketDate, 20270115) << "the MarketDate of [Sim] applies to both";
  EXPECT_NE(+main.marketNumber, +second.marketNumber);
  // Three categories in a row share one value, so category k belongs to group k / 3.
  const uint16_t magnification[12] = {10, 10, 10, 100, 100, 100, 10, 10, 10, 1, 1, 1};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(+cats[k].priceMagnification, magnification[k]) << k;

  DriverInfo a{}, b{};
  index.getDrvinfo(&a);
  commodity.getDrvinfo(&b);
  EXPECT_STREQ(a.name, "ZarniSim\xe8\x82\xa1\xe6\x8c\x87");  // ZarniSim股指
  EXPECT_STREQ(b.name, "ZarniSim\xe5\x95\x86\xe5\x93\x81");  // ZarniSim商品

  std::vector<NameCodeEntry> table = commodity.NameTable();
  ASSERT_EQ(table.size(), +second.instrumentCount);
  EXPECT_GE(table.size(), 300u) << "a few hundred instruments by default";
  EXPECT_EQ(index.NameTable().size(), 16u);

  std::set<std::string> codes;
  std::map<int, int> perCategory;
  // Counts, for each row, how many aggregates claim it as a member.
  std::vector<int> foundBy(table.size(), 0);
  bool pta = false;
  for (size_t row = 0; row < table.size(); ++row) {
    const NameCodeEntry& e = table[row];
    SCOPED_TRACE(testing::Message() << "row " << row << " " << Code(e));
    EXPECT_TRUE(codes.insert(Code(e)).second) << "codes are unique";
    ASSERT_GE(e.category, 3);
    ASSERT_LE(e.category, 11);
    if (row > 0) {
      EXPECT_GE(e.category, table[row - 1].category) << "categories stay contiguous";
    }
    ++perCategory[e.category];
    // Remainder 0 marks an aggregate and 2 a member: category 6 is an aggregate and category 8
    // holds members of the same group, as both give 2 when divided by 3.
    if (e.category % 3 != 0) continue;
    // An aggregate row: its members follow it, in its own exchange group.
    pta = pta || std::string(e.name, 3) == "PTA";
    int members = 0;
    // The search runs to the end of the table, not to the next aggregate, so a name prefix that
    // clashes with another product shows up as a wrong group or a surplus member.
    for (size_t m = row + 1; m < table.size(); ++m) {
      if (table[m].category % 3 == 2 && SamePrefix(e, table[m])) {
        EXPECT_EQ(table[m].category / 3, e.category / 3);
        ++foundBy[m];
        ++members;
      }
    }
    EXPECT_EQ(members, 8) << "Months=8 contracts per product";
  }
  EXPECT_TRUE(pta);
  for (int k = 3; k < 12; ++k) EXPECT_GT(perCategory[k], 0) << "category " << k;
  for (size_t row = 0; row < table.size(); ++row) {
    if (table[row].category % 3 == 2) {
      // Zero would be a contract without an aggregate, two a prefix shared by two products.
      EXPECT_EQ(foundBy[row], 1) << "member row " << row;
    }
  }

  std::vector<DecodedQuote> snapshot = DecodeAll(commodity.Pull(kFrameKindSnapshot));
  ASSERT_EQ(snapshot.size(), table.size());
  // Snapshot records stand in table order, which AggregatesFollowTheirMembers relies on when it
  // indexes both by row.
  for (size_t row = 0; row < snapshot.size(); ++row) EXPECT_EQ(+snapshot[row].row, row);
}

TEST_F(SimCommodityTest, ProductsAndMonthsSizeTheMarket) {
  SimIniFile ini(Settings("Products=6\nMonths=3\n"));
  SimLib commodity(copyPath_);
  ASSERT_TRUE(commodity.Loaded());
  ASSERT_EQ(commodity.Begin(), 1);
  std::vector<NameCodeEntry> table = commodity.NameTable();
  // Two products of each exchange, each an aggregate and three contracts.
  ASSERT_EQ(table.size(), 24u);
  // Each exchange takes 2 * (1 + 3) = 8 rows, so the third starts at row 16. The market date lies
  // in January 2027 and the first contract is for February: 2702, or 702 with one year digit.
  EXPECT_EQ(Code(table[0]), "cu8888");
  EXPECT_EQ(Code(table[2]), "cu2702");
  EXPECT_EQ(Code(table[16]), "SR8888");
  EXPECT_EQ(Code(table[18]), "SR702") << "Zhengzhou codes carry one year digit";
}

TEST_F(SimCommodityTest, AggregatesFollowTheirMembers) {
  SimIniFile ini(
      Settings("StartTime=093000\nSpeed=600\nProducts=3\nMonths=4\nNeverTradeEvery=0\n"));
  SimLib commodity(copyPath_);
  ASSERT_TRUE(commodity.Loaded());
  ASSERT_EQ(commodity.Begin(), 1);
  // Waits for a number of quotes rather than a time, so the checks have data on a slow machine
  // too.
  ASSERT_TRUE(Recorder::Get().WaitFor([](const auto& f) { return CountQuotes(f) >= 3000; }));
  std::vector<NameCodeEntry> table = commodity.NameTable();
  std::vector<DecodedQuote> snapshot = DecodeAll(commodity.Pull(kFrameKindSnapshot));
  ASSERT_EQ(commodity.endWork(), 1);
  // Three products with one aggregate and four contracts each: 3 * (1 + 4) = 15.
  ASSERT_EQ(snapshot.size(), 15u);
  std::map<uint16_t, double> lastVolume;
  for (const DecodedQuote& q : PushedQuotes(Recorder::Get().Frames())) {
    // A row's first quote is compared with 0, the map's default. Equal volumes pass, as a quote
    // need not bring a new trade.
    EXPECT_GE(+q.volume, lastVolume[q.row]) << "row " << q.row;
    lastVolume[q.row] = q.volume;
    EXPECT_GE(+q.lastPrice, +q.limitDown);
    EXPECT_LE(+q.lastPrice, +q.limitUp);
  }
  for (size_t row = 0; row < table.size(); ++row) {
    if (table[row].category % 3 != 0) continue;
    double members = 0;
    for (size_t m = row + 1; m < table.size(); ++m) {
      if (table[m].category % 3 == 2 && SamePrefix(table[row], table[m])) {
        members += snapshot[m].volume;
      }
    }
    // Without this check, volumes that are all zero would pass the next one.
    EXPECT_GT(+snapshot[row].volume, 0.0) << row;
    // The bound is one-sided: a total that lags behind its members passes, one above their sum
    // fails.
    EXPECT_LE(+snapshot[row].volume, members) << "an aggregate sums its members, row " << row;
  }
}

}  // namespace
