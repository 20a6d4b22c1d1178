// The metric table's rules, which the writers rely on, checked on the unit's
// table; a histogram and a labelled group through the writers; the status
// page's cards; the operations guide's list against the table.
#include "SrvUnit/monitor/metric_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "SrvUnit/monitor/status_page.h"
#include "support/flat_json.h"
#include "support/temp_dir.h"

namespace {

// Drops a closing "_total", six characters, so that a counter's unit suffix can be checked like a
// gauge's: "x_bytes_total" gives "x_bytes", and a name without it comes back unchanged.
std::string_view Stem(std::string_view name) {
  if (name.ends_with("_total")) name.remove_suffix(6);
  return name;
}

// One pass in table order; family, familyKind and closedFamilies carry what earlier rows fixed, so
// the outcome depends on the order of the rows as well as on their content.
TEST(MetricTableTest, TheUnitsTableKeepsTheWritersRules) {
  std::set<std::string> paths;
  std::set<std::string> closedFamilies;
  std::string_view family;
  MetricKind familyKind = MetricKind::kNone;
  for (const MetricRow& row : UnitMetricRows()) {
    SCOPED_TRACE(std::string(row.json) + " " + row.name);
    ASSERT_NE(row.get, nullptr);
    // A row without a metric name compares as "", so once a family has been seen such a row needs
    // help text of its own too.
    EXPECT_TRUE(row.name == family || row.help[0] != '\0') << "a family's first row has help";
    // A row must reach at least one output, a JSON path or a metric.
    EXPECT_TRUE(row.json[0] != '\0' || row.kind != MetricKind::kNone);
    // The empty path is tested first and so never enters the set; any number of rows may go
    // without JSON.
    EXPECT_TRUE(row.json[0] == '\0' || paths.insert(row.json).second) << "a path twice";
    const bool inArray = std::string_view(row.json).find("[]") != std::string_view::npos;
    // Holds both ways: a path with "[]" must have a group, and a path without it must have none.
    EXPECT_EQ(GroupOf(row) != nullptr, inArray) << "an array that is no group";
    EXPECT_TRUE(row.rest == nullptr || inArray);
    if (row.kind == MetricKind::kNone) {
      EXPECT_STREQ(row.name, "");
      // Leaves family as it was, so a JSON-only row between two rows of one family does not split
      // it.
      continue;
    }
    const std::string_view name(row.name);
    EXPECT_TRUE(name.starts_with("zarnidcd_"));
    if (name != family) {
      EXPECT_EQ(closedFamilies.count(std::string(name)), 0u) << "a family in two places";
      // A family closes when the next name begins. With rows A, B, A, the step to B closes A and
      // the third row then finds A in the set.
      if (!family.empty()) closedFamilies.insert(std::string(family));
      family = name;
      familyKind = row.kind;
    } else {
      EXPECT_EQ(row.kind, familyKind);
      EXPECT_STREQ(row.help, "") << "a family's later rows leave the help to its first";
      EXPECT_NE(row.label.key, nullptr) << "rows of one family differ by a label";
    }
    // An equality, so a counter without "_total" fails and so does any other kind that ends in it.
    EXPECT_EQ(name.ends_with("_total"), row.kind == MetricKind::kCounter);
    switch (row.unit) {
      case MetricUnit::kSeconds:
      // Rows held in milliseconds still carry "_seconds" in their metric name.
      case MetricUnit::kMilliseconds:
        EXPECT_TRUE(Stem(name).ends_with("_seconds"));
        break;
      case MetricUnit::kBytes:
        EXPECT_TRUE(Stem(name).ends_with("_bytes"));
        break;
      case MetricUnit::kFrames:
        EXPECT_TRUE(Stem(name).ends_with("_frames"));
        break;
      case MetricUnit::kNone:
        // A "_frames" ending is let through here; the seconds and bytes endings are refused.
        EXPECT_FALSE(Stem(name).ends_with("_seconds") || Stem(name).ends_with("_bytes"));
        break;
    }
  }
}

// Every JSON object (and array) of the table is one run of rows: the JSON
// writer opens it once.
TEST(MetricTableTest, TheRowsOfOneJsonObjectFollowEachOther) {
  // left holds the objects already finished, open the ones around the latest row that has a path.
  std::set<std::string> left;
  std::vector<std::string> open;
  for (const MetricRow& row : UnitMetricRows()) {
    if (row.json[0] == '\0') continue;
    std::vector<std::string> prefixes;
    const std::string path = row.json;
    // Collects the enclosing objects without the leaf: "a.b.c" gives "a" and "a.b".
    for (std::size_t dot = path.find('.'); dot != std::string::npos;
         dot = path.find('.', dot + 1)) {
      prefixes.push_back(path.substr(0, dot));
    }
    // What was open and does not enclose this row is finished. With a.b.x, a.c, a.b.y the second
    // row finishes "a.b", and the third is reported for opening it again.
    for (const std::string& was : open) {
      if (std::find(prefixes.begin(), prefixes.end(), was) == prefixes.end()) left.insert(was);
    }
    for (const std::string& prefix : prefixes) {
      EXPECT_EQ(left.count(prefix), 0u) << path << ": " << prefix << " is opened twice";
    }
    open = prefixes;
  }
}

// A table of its own: a histogram per driver, a plain one, and a counter with
// a fixed label.
UnitStatus::Histogram g_latency{{0.001, 0.01, 0.1}, {4, 0, 3, 1}, 0.75};
// Ignores the status and the index, so the series of the two drivers differ in their label alone.
// The counts are per bucket: 4, 0 and 3 up to the three bounds, and 1 above the last.
MetricValue Latency(const UnitStatus&, std::size_t) { return MetricValue(g_latency); }
MetricValue Seven(const UnitStatus&, std::size_t) { return MetricValue(uint64_t{7}); }

// The "[]" path repeats its row for each driver, the second has no label of its own, and the quote
// in the third's label value makes the writer escape it.
const MetricRow kOwnRows[] = {
    Histogram("drivers[].latency", Latency, "zarnidcd_hop_seconds", "Time a frame took."),
    Histogram("decode_latency", Latency, "zarnidcd_decode_seconds", "Time a decode took."),
    Counter("things.seven", Seven, "zarnidcd_things_total", "Things.").Labeled("kind", "a\"b"),
};

TEST(MetricTableTest, HistogramsGiveBucketsSumAndCountInBothForms) {
  UnitStatus s;
  s.drivers.resize(2);
  // The whole text is compared, so order and line ends count. Buckets are running sums: 4, 4+0=4,
  // 4+3=7, and 7+1=8 for +Inf, which equals the count. HELP and TYPE come once per family, not
  // once per driver.
  EXPECT_EQ(FormatMetrics(s, kOwnRows),
            "# HELP zarnidcd_hop_seconds Time a frame took.\n"
            "# TYPE zarnidcd_hop_seconds histogram\n"
            "zarnidcd_hop_seconds_bucket{driver=\"0\",le=\"0.001\"} 4\n"
            "zarnidcd_hop_seconds_bucket{driver=\"0\",le=\"0.01\"} 4\n"
            "zarnidcd_hop_seconds_bucket{driver=\"0\",le=\"0.1\"} 7\n"
            "zarnidcd_hop_seconds_bucket{driver=\"0\",le=\"+Inf\"} 8\n"
            "zarnidcd_hop_seconds_sum{driver=\"0\"} 0.75\n"
            "zarnidcd_hop_seconds_count{driver=\"0\"} 8\n"
            "zarnidcd_hop_seconds_bucket{driver=\"1\",le=\"0.001\"} 4\n"
            "zarnidcd_hop_seconds_bucket{driver=\"1\",le=\"0.01\"} 4\n"
            "zarnidcd_hop_seconds_bucket{driver=\"1\",le=\"0.1\"} 7\n"
            "zarnidcd_hop_seconds_bucket{driver=\"1\",le=\"+Inf\"} 8\n"
            "zarnidcd_hop_seconds_sum{driver=\"1\"} 0.75\n"
            "zarnidcd_hop_seconds_count{driver=\"1\"} 8\n"
            "# HELP zarnidcd_decode_seconds Time a decode took.\n"
            "# TYPE zarnidcd_decode_seconds histogram\n"
            "zarnidcd_decode_seconds_bucket{le=\"0.001\"} 4\n"
            "zarnidcd_decode_seconds_bucket{le=\"0.01\"} 4\n"
            "zarnidcd_decode_seconds_bucket{le=\"0.1\"} 7\n"
            "zarnidcd_decode_seconds_bucket{le=\"+Inf\"} 8\n"
            "zarnidcd_decode_seconds_sum 0.75\n"
            "zarnidcd_decode_seconds_count 8\n"
            "# HELP zarnidcd_things_total Things.\n"
            "# TYPE zarnidcd_things_total counter\n"
            "zarnidcd_things_total{kind=\"a\\\"b\"} 7\n");
  TempDir dir;
  // Flattened keys join names and array indexes with dots, so buckets.2 is the third bound, 0.1,
  // with the running sum 7 as in the metrics text.
  auto json = FlattenJson(dir.Path(), FormatStatusJson(s, kOwnRows));
  EXPECT_EQ(json["drivers.1.latency.count"], "8");
  EXPECT_EQ(json["drivers.1.latency.sum"], "0.75");
  EXPECT_EQ(json["drivers.1.latency.buckets.2.le"], "0.1");
  EXPECT_EQ(json["drivers.1.latency.buckets.2.count"], "7");
  EXPECT_EQ(json["decode_latency.buckets.0.count"], "4");
  EXPECT_EQ(json["things.seven"], "7");
}

TEST(MetricTableTest, ThePageShowsTheTablesCardsInTheirOrder) {
  TempDir dir;
  // The cards come as a bare array; the wrapping object gives their flattened keys the "cards."
  // prefix.
  auto cards = FlattenJson(dir.Path(), "{\"cards\":" + StatusCardsJson(UnitMetricRows()) + "}");
  const std::string titles[] = {"frames queued",    "frames dropped",  "queue fill",
                                "queue high-water", "quotes applied",  "unchanged",
                                "refused",          "before the day",  "ticks",
                                "datagrams sent",   "datagrams failed"};
  for (std::size_t i = 0; i < std::size(titles); ++i) {
    EXPECT_EQ(cards["cards." + std::to_string(i) + ".title"], titles[i]);
  }
  // The index just past the listed titles must be absent, so a card added to the table fails here
  // until its title is listed.
  EXPECT_EQ(cards.count("cards." + std::to_string(std::size(titles)) + ".title"), 0u);
  EXPECT_EQ(cards["cards.0.paths.0"], "drivers[].frames_queued");
  EXPECT_EQ(cards["cards.2.suffix"], " frames");
  EXPECT_EQ(cards["cards.6.paths.1"], "store.quotes.refused.volume_backwards");
  EXPECT_NE(StatusPageHtml().find("\"title\":\"frames dropped\""), std::string::npos);
}

TEST(MetricTableTest, TheOperationsGuideListsEveryValueOfTheTable) {
  const std::string guide = ReadFile(std::string(ZARNI_SOURCE_DIR) + "/docs/operations.md");
  // The begin marker takes its newline with it and the end marker does not, so the compared text
  // starts on a fresh line and keeps its own last newline.
  const std::string begin = "<!-- metric table: begin -->\n";
  const std::string end = "<!-- metric table: end -->";
  const std::size_t from = guide.find(begin);
  const std::size_t to = guide.find(end);
  // Both markers must be found before substr, which throws when its start lies past the end of the
  // string.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(guide.substr(from + begin.size(), to - from - begin.size()), FormatMetricsDoc())
      << "docs/operations.md's list, made anew from the table, is:\n"
      << FormatMetricsDoc();
}

}  // namespace
