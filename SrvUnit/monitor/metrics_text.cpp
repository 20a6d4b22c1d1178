// The reading in the Prometheus text exposition format (version 0.0.4), from
// the metric table: every family with its HELP and TYPE lines, then its
// samples — one per row, or per element of the row's group (the group's
// label first), a state set one per state, a histogram its buckets, _sum and
// _count. An absent value gives no sample.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "SrvUnit/monitor/metric_table.h"

namespace {

const char* TypeName(MetricKind kind) {
  switch (kind) {
    case MetricKind::kCounter:
      return "counter";
    case MetricKind::kHistogram:
      return "histogram";
    default:
      return "gauge";
  }
}

std::string Double(double value) {
  char number[40];
  std::snprintf(number, sizeof number, "%.17g", value);
  return number;
}

// A bucket's bound as its shortest exact text ("0.1", "+Inf").
std::string Bound(double value) {
  char number[40];
  const auto end = std::to_chars(number, number + sizeof number, value).ptr;
  return std::string(number, end);
}

// The sample's value text; "" when there is none.
std::string SampleText(const MetricValue& v, MetricUnit unit) {
  const bool millis = unit == MetricUnit::kMilliseconds;
  switch (v.type()) {
    case MetricValue::Type::kUnsigned:
    case MetricValue::Type::kBool:
      return millis ? Double(v.Unsigned() / 1000.0) : std::to_string(v.Unsigned());
    case MetricValue::Type::kSigned:
      return millis ? Double(v.Signed() / 1000.0) : std::to_string(v.Signed());
    case MetricValue::Type::kDouble:
      return Double(millis ? v.Double() / 1000.0 : v.Double());
    default:
      return "";
  }
}

class Writer {
 public:
  void Family(const MetricRow& row) {
    text_ += "# HELP ";
    text_ += row.name;
    text_ += ' ';
    for (const char c : std::string_view(row.help)) {
      if (c == '\\' || c == '\n') {
        text_ += c == '\n' ? "\\n" : "\\\\";
      } else {
        text_ += c;
      }
    }
    text_ += "\n# TYPE ";
    text_ += row.name;
    text_ += ' ';
    text_ += TypeName(row.kind);
    text_ += '\n';
  }

  // The samples of one row for one element; `labels` holds the group's label.
  void Samples(const MetricRow& row, const MetricValue& v, std::string labels) {
    if (row.label.key != nullptr && row.kind != MetricKind::kInfo) {
      AddLabel(labels, row.label.key, row.label.value);
    }
    switch (row.kind) {
      case MetricKind::kStateSet:
        for (const char* state : row.states) {
          std::string with = labels;
          AddLabel(with, "state", state);
          Line(row.name, with, v.Text() == state ? "1" : "0");
        }
        return;
      case MetricKind::kInfo:
        AddLabel(labels, row.label.key, v.Text());
        Line(row.name, labels, "1");
        return;
      case MetricKind::kHistogram:
        if (v.type() == MetricValue::Type::kHistogram) Buckets(row, v.Histogram(), labels);
        return;
      default: {
        const std::string value = SampleText(v, row.unit);
        if (!value.empty()) Line(row.name, labels, value);
      }
    }
  }

  static void AddLabel(std::string& labels, std::string_view key, std::string_view value) {
    if (!labels.empty()) labels += ',';
    labels += key;
    labels += "=\"";
    for (const char c : value) {
      if (c == '\n') {
        labels += "\\n";
        continue;
      }
      if (c == '\\' || c == '"') labels += '\\';
      labels += c;
    }
    labels += '"';
  }

  const std::string& Text() const { return text_; }

 private:
  void Buckets(const MetricRow& row, const UnitStatus::Histogram& h, const std::string& labels) {
    const std::string bucket = std::string(row.name) + "_bucket";
    uint64_t below = 0;
    for (std::size_t i = 0; i < h.bounds.size(); ++i) {
      below += i < h.counts.size() ? h.counts[i] : 0;
      std::string with = labels;
      AddLabel(with, "le", Bound(h.bounds[i]));
      Line(bucket, with, std::to_string(below));
    }
    std::string with = labels;
    AddLabel(with, "le", "+Inf");
    Line(bucket, with, std::to_string(h.Count()));
    Line(std::string(row.name) + "_sum", labels, Double(h.sum));
    Line(std::string(row.name) + "_count", labels, std::to_string(h.Count()));
  }

  void Line(std::string_view name, const std::string& labels, const std::string& value) {
    text_ += name;
    if (!labels.empty()) {
      text_ += '{';
      text_ += labels;
      text_ += '}';
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }

  std::string text_;
};

}  // namespace

std::string FormatMetrics(const UnitStatus& s, std::span<const MetricRow> rows) {
  Writer w;
  std::string_view family;
  for (const MetricRow& row : rows) {
    if (row.kind == MetricKind::kNone) continue;
    if (row.name != family) {
      family = row.name;
      w.Family(row);
    }
    const MetricGroup* group = GroupOf(row);
    if (group == nullptr) {
      w.Samples(row, row.get(s, 0), "");
      continue;
    }
    const std::size_t count = group->count(s);
    for (std::size_t i = 0; i < count; ++i) {
      std::string labels;
      Writer::AddLabel(labels, group->label, group->labelValue(s, i));
      w.Samples(row, row.get(s, i), labels);
    }
    if (row.rest != nullptr) {
      const MetricValue rest = row.rest(s, 0);
      if (rest.Number() > 0) {
        std::string labels;
        Writer::AddLabel(labels, group->label, "other");
        w.Samples(row, rest, labels);
      }
    }
  }
  return w.Text();
}

std::string FormatMetrics(const UnitStatus& s) { return FormatMetrics(s, UnitMetricRows()); }
