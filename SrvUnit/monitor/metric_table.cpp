// The metric table's small helpers: a value as a number, a row's group.
#include "SrvUnit/monitor/metric_table.h"

// Turns a metric value into one double by its type tag, and splits a row's JSON path at the first
// "[]." so that GroupOf gets the array's name and MemberPath the part after it.
double MetricValue::Number() const {
  switch (type_) {
    case Type::kUnsigned:
    case Type::kBool:
      return static_cast<double>(unsigned_);
    case Type::kSigned:
      return static_cast<double>(signed_);
    case Type::kDouble:
      return double_;
    case Type::kHistogram:
      return static_cast<double>(histogram_->Count());
    default:
      return 0;
  }
}

const MetricGroup* GroupOf(const MetricRow& row) {
  const std::string_view json(row.json);
  const std::size_t brackets = json.find("[].");
  if (brackets == std::string_view::npos) return nullptr;
  for (const MetricGroup& group : UnitMetricGroups()) {
    if (json.substr(0, brackets) == group.json) return &group;
  }
  return nullptr;
}

std::string_view MemberPath(const MetricRow& row) {
  const std::string_view json(row.json);
  const std::size_t brackets = json.find("[].");
  // The 3 steps over the marker itself: "drivers[].frames_queued" has it at 7, so the member
  // starts at 10.
  return brackets == std::string_view::npos ? json : json.substr(brackets + 3);
}
