// The reading as one JSON object, from the metric table: the console's
// "print status json" and the HTTP endpoint's /status give the same text.
// Each row is one member at its dotted path; the rows of one object follow
// each other, so an object opens with its first row and closes after its
// last; "a[].m" rows make the array a, one object per element.
#include <string_view>

#include "SrvUnit/monitor/json_text.h"
#include "SrvUnit/monitor/metric_table.h"

namespace {

// The part of `path` from component `depth` on ("b.c" of "a.b.c", depth 1),
// and whether it is the last component.
std::string_view Component(std::string_view path, std::size_t depth, bool* last) {
  for (std::size_t i = 0; i < depth; ++i) path.remove_prefix(path.find('.') + 1);
  const std::size_t dot = path.find('.');
  *last = dot == std::string_view::npos;
  return *last ? path : path.substr(0, dot);
}

void AddValue(JsonText& json, std::string_view key, const MetricValue& v) {
  switch (v.type()) {
    case MetricValue::Type::kAbsent:
      json.AddNull(key);
      return;
    case MetricValue::Type::kUnsigned:
      json.Add(key, v.Unsigned());
      return;
    case MetricValue::Type::kSigned:
      json.Add(key, v.Signed());
      return;
    case MetricValue::Type::kDouble:
      json.Add(key, v.Double());
      return;
    case MetricValue::Type::kBool:
      json.AddBool(key, v.Bool());
      return;
    case MetricValue::Type::kText:
      json.Add(key, v.Text());
      return;
    case MetricValue::Type::kHistogram: {
      // {"count":n,"sum":s,"buckets":[{"le":bound,"count":at or below}...]}
      const UnitStatus::Histogram& h = v.Histogram();
      json.BeginObject(key).Add("count", h.Count()).Add("sum", h.sum).BeginArray("buckets");
      uint64_t below = 0;
      for (std::size_t i = 0; i < h.bounds.size(); ++i) {
        below += i < h.counts.size() ? h.counts[i] : 0;
        json.BeginObject().Add("le", h.bounds[i]).Add("count", below).EndObject();
      }
      json.EndArray().EndObject();
      return;
    }
  }
}

class Writer {
 public:
  Writer(const UnitStatus& s, const std::vector<const MetricRow*>& rows) : s_(s), rows_(rows) {}

  // Rows [begin, end) from path component `depth` on, for group element `element`.
  void Members(std::size_t begin, std::size_t end, std::size_t depth, std::size_t element) {
    std::size_t i = begin;
    while (i < end) {
      bool last = false;
      const std::string_view name = Component(rows_[i]->json, depth, &last);
      if (last) {
        AddValue(json_, name, rows_[i]->get(s_, element));
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      for (bool jLast = false; j < end; ++j) {
        if (Component(rows_[j]->json, depth, &jLast) != name || jLast) break;
      }
      if (name.ends_with("[]")) {
        json_.BeginArray(name.substr(0, name.size() - 2));
        const MetricGroup* group = GroupOf(*rows_[i]);
        const std::size_t count = group != nullptr ? group->count(s_) : 0;
        for (std::size_t e = 0; e < count; ++e) {
          json_.BeginObject();
          Members(i, j, depth + 1, e);
          json_.EndObject();
        }
        json_.EndArray();
      } else {
        json_.BeginObject(name);
        Members(i, j, depth + 1, element);
        json_.EndObject();
      }
      i = j;
    }
  }

  std::string Text() const { return json_.Text(); }
  JsonText& json() { return json_; }

 private:
  const UnitStatus& s_;
  const std::vector<const MetricRow*>& rows_;
  JsonText json_;
};

}  // namespace

std::string FormatStatusJson(const UnitStatus& s, std::span<const MetricRow> rows) {
  std::vector<const MetricRow*> members;
  for (const MetricRow& row : rows) {
    if (row.json[0] != '\0') members.push_back(&row);
  }
  Writer writer(s, members);
  writer.json().BeginObject();
  writer.Members(0, members.size(), 0, 0);
  writer.json().EndObject();
  return writer.Text() + "\n";
}

std::string FormatStatusJson(const UnitStatus& s) { return FormatStatusJson(s, UnitMetricRows()); }
