// The metric table: one row per value of the unit's reading (UnitStatus) —
// where it sits in the JSON of "print status json" and /status, the
// Prometheus family and sample it gives on /metrics, its help text, kind,
// unit, labels, the status page's card that shows it, and the getter that
// reads it from the reading. The JSON, the Prometheus text, the page's cards
// and the metric list of the operations guide are all generated from it
// (status_json.cpp, metrics_text.cpp, status_page.cpp, metrics_doc.cpp); a
// new counter is one row in unit_metrics.cpp.
//
// The rules the writers rely on (tests/monitor checks them on the table):
// - rows are in JSON order, and the rows of one JSON object (or array) are
//   next to each other;
// - a path "a.b[].c" is the member c of every element of the array a.b, one
//   of the groups below (drivers, broadcast destinations); its samples carry
//   the group's label;
// - the rows of one family are next to each other; the first gives the kind
//   and the help, the others the same kind and an empty help.
//
// Plain data, built once; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SrvUnit/monitor/unit_status.h"

enum class MetricKind {
  kNone,       // in the JSON only
  kCounter,    // only goes up; the name ends in _total
  kGauge,      // a value that goes up and down
  kStateSet,   // a text of a fixed list: one sample per state, 1 for the present one
  kInfo,       // a text: one sample, 1, the text its label
  kHistogram,  // buckets, _sum and _count
};

enum class MetricUnit {
  kNone,
  kSeconds,
  kMilliseconds,  // the reading and the JSON in ms, the sample in seconds
  kBytes,
  kFrames,
};

// One value read from the reading: absent (JSON null, no sample), a number,
// a truth value, a text or a histogram. Texts and histograms point into the
// reading, which outlives the value.
class MetricValue {
 public:
  enum class Type { kAbsent, kUnsigned, kSigned, kDouble, kBool, kText, kHistogram };

  MetricValue() = default;
  MetricValue(uint64_t v) : type_(Type::kUnsigned), unsigned_(v) {}
  MetricValue(uint32_t v) : MetricValue(uint64_t{v}) {}
  MetricValue(int64_t v) : type_(Type::kSigned), signed_(v) {}
  MetricValue(int32_t v) : MetricValue(int64_t{v}) {}
  MetricValue(double v) : type_(Type::kDouble), double_(v) {}
  MetricValue(bool v) : type_(Type::kBool), unsigned_(v ? 1 : 0) {}
  MetricValue(const std::string& v) : type_(Type::kText), text_(v) {}
  MetricValue(const UnitStatus::Histogram& v) : type_(Type::kHistogram), histogram_(&v) {}

  Type type() const { return type_; }
  uint64_t Unsigned() const { return unsigned_; }
  int64_t Signed() const { return signed_; }
  double Double() const { return double_; }
  bool Bool() const { return unsigned_ != 0; }
  std::string_view Text() const { return text_; }
  const UnitStatus::Histogram& Histogram() const { return *histogram_; }
  // A number as a double (a histogram: its count; a text: 0).
  double Number() const;

 private:
  Type type_ = Type::kAbsent;
  uint64_t unsigned_ = 0;
  int64_t signed_ = 0;
  double double_ = 0;
  std::string_view text_;
  const UnitStatus::Histogram* histogram_ = nullptr;
};

// Reads one value; `element` is the index in the row's group (0 elsewhere).
using MetricGetter = MetricValue (*)(const UnitStatus& status, std::size_t element);

struct MetricLabel {
  const char* key = nullptr;
  const char* value = nullptr;
};

struct MetricRow {
  const char* json = "";  // the dotted JSON path; "" for a sample without JSON
  MetricGetter get = nullptr;
  const char* name = "";  // the Prometheus family; "" for the JSON only
  MetricKind kind = MetricKind::kNone;
  const char* help = "";
  MetricUnit unit = MetricUnit::kNone;
  MetricLabel label;                    // a fixed label of the sample
  std::span<const char* const> states;  // kStateSet: the list; kInfo: the label key
  MetricGetter rest = nullptr;          // a group's sample beyond its elements ("other")
  const char* card = nullptr;           // the status page's card; rows of one card add up
  const char* cardSuffix = "";          // after the card's value (" frames")

  MetricRow& Labeled(const char* key, const char* value) {
    label = {key, value};
    return *this;
  }
  MetricRow& Card(const char* title, const char* suffix = "") {
    card = title;
    cardSuffix = suffix;
    return *this;
  }
  MetricRow& Rest(MetricGetter getter) {
    rest = getter;
    return *this;
  }
};

// The rows' makers.
inline MetricRow MakeRow(const char* json, MetricGetter get, const char* name, MetricKind kind,
                         const char* help, MetricUnit unit = MetricUnit::kNone) {
  MetricRow row;
  row.json = json;
  row.get = get;
  row.name = name;
  row.kind = kind;
  row.help = help;
  row.unit = unit;
  return row;
}
inline MetricRow JsonOnly(const char* json, MetricGetter get, const char* help) {
  return MakeRow(json, get, "", MetricKind::kNone, help);
}
inline MetricRow Counter(const char* json, MetricGetter get, const char* name, const char* help,
                         MetricUnit unit = MetricUnit::kNone) {
  return MakeRow(json, get, name, MetricKind::kCounter, help, unit);
}
inline MetricRow Gauge(const char* json, MetricGetter get, const char* name, const char* help,
                       MetricUnit unit = MetricUnit::kNone) {
  return MakeRow(json, get, name, MetricKind::kGauge, help, unit);
}
inline MetricRow StateSet(const char* json, MetricGetter get, const char* name, const char* help,
                          std::span<const char* const> states) {
  MetricRow row = MakeRow(json, get, name, MetricKind::kStateSet, help);
  row.states = states;
  return row;
}
// The text as the one label `key` of a sample that is always 1.
inline MetricRow Info(const char* json, MetricGetter get, const char* name, const char* help,
                      const char* key) {
  MetricRow row = MakeRow(json, get, name, MetricKind::kInfo, help);
  row.label = {key, nullptr};
  return row;
}
inline MetricRow Histogram(const char* json, MetricGetter get, const char* name, const char* help,
                           MetricUnit unit = MetricUnit::kSeconds) {
  return MakeRow(json, get, name, MetricKind::kHistogram, help, unit);
}

// The getters' makers: a member of the reading, of one driver, of one
// destination; a time that may be unknown (absent while `known` is false).
template <auto Member>
MetricValue Of(const UnitStatus& s, std::size_t) {
  return MetricValue(s.*Member);
}
template <auto Member>
MetricValue OfDriver(const UnitStatus& s, std::size_t i) {
  return MetricValue(s.drivers[i].*Member);
}
template <auto Member>
MetricValue OfDestination(const UnitStatus& s, std::size_t i) {
  return MetricValue(s.destinations[i].*Member);
}
template <auto Known, auto Value>
MetricValue IfKnown(const UnitStatus& s, std::size_t) {
  return s.*Known ? MetricValue(s.*Value) : MetricValue();
}

// An array of the reading whose elements the rows "path[].member" read.
struct MetricGroup {
  const char* json;   // "drivers"
  const char* label;  // the samples' label: "driver"
  std::size_t (*count)(const UnitStatus& status);
  std::string (*labelValue)(const UnitStatus& status, std::size_t element);
};

// The unit's table (unit_metrics.cpp) and its groups.
std::span<const MetricRow> UnitMetricRows();
std::span<const MetricGroup> UnitMetricGroups();

// The group of a row ("drivers[].frames_queued": drivers), null for none.
const MetricGroup* GroupOf(const MetricRow& row);
// The row's JSON path inside its group's element ("frames_queued"), or whole.
std::string_view MemberPath(const MetricRow& row);

// The forms of unit_status.h from the given rows (the unit's: UnitMetricRows).
std::string FormatStatusJson(const UnitStatus& status, std::span<const MetricRow> rows);
std::string FormatMetrics(const UnitStatus& status, std::span<const MetricRow> rows);
// The status page's cards: a JSON array of {"title", "paths", "suffix"}, the
// rows of one card together, in the rows' order.
std::string StatusCardsJson(std::span<const MetricRow> rows);

// The operations guide's list of every value: a Markdown table.
std::string FormatMetricsDoc();
