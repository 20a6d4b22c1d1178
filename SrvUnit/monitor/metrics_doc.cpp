// The operations guide's list of every value, from the metric table: one
// Markdown table row per table row — the JSON path, the Prometheus sample,
// its type and unit, the help text (a family's later rows repeat the first's).
#include <string_view>

#include "SrvUnit/monitor/metric_table.h"

namespace {

// Builds a Markdown table of the unit's metrics in one pass over its rows, in table order. A row
// becomes five cells: its path, the sample written by Sample, the words of KindText and UnitText,
// and the help passed through Cell. The current family and its help are carried from row to row,
// so the rows of one family must stay next to each other.
const char* KindText(MetricKind kind) {
  switch (kind) {
    case MetricKind::kCounter:
      return "counter";
    case MetricKind::kGauge:
      return "gauge";
    case MetricKind::kStateSet:
      return "state set";
    case MetricKind::kInfo:
      return "info";
    case MetricKind::kHistogram:
      return "histogram";
    default:
      return "JSON only";
  }
}

const char* UnitText(MetricUnit unit) {
  switch (unit) {
    case MetricUnit::kSeconds:
      return "s";
    case MetricUnit::kMilliseconds:
      return "ms (metric: s)";
    case MetricUnit::kBytes:
      return "bytes";
    case MetricUnit::kFrames:
      return "frames";
    default:
      return "";
  }
}

std::string Cell(std::string_view text) {
  std::string cell;
  for (const char c : text) {
    // A bare pipe would end the table cell early, so "a|b" goes out with a backslash before the
    // pipe.
    if (c == '|') cell += '\\';
    cell += c;
  }
  return cell;
}

std::string Sample(const MetricRow& row) {
  std::string labels;
  const auto add = [&labels](std::string_view text) {
    labels += labels.empty() ? "{" : ",";
    labels += text;
  };
  if (const MetricGroup* group = GroupOf(row)) add(group->label);
  // Must be tested before the fixed label: Info leaves label.value null, and the branch below
  // would append that null pointer to a string.
  if (row.kind == MetricKind::kInfo) {
    add(row.label.key);
  } else if (row.label.key != nullptr) {
    add(std::string(row.label.key) + "=\"" + row.label.value + "\"");
  }
  if (row.kind == MetricKind::kStateSet) add("state");
  if (!labels.empty()) labels += '}';
  if (row.kind == MetricKind::kHistogram) {
    return "`" + std::string(row.name) + "_bucket" + (labels.empty() ? "{le}" : "") + labels +
           "`, `_sum`, `_count`";
  }
  return "`" + std::string(row.name) + labels + "`";
}

}  // namespace

std::string FormatMetricsDoc() {
  std::string doc =
      "| JSON | Metric | Type | Unit | Meaning |\n"
      "|---|---|---|---|---|\n";
  std::string_view familyHelp;
  std::string_view family;
  for (const MetricRow& row : UnitMetricRows()) {
    // The help is kept only when the name changes, so a later row with an empty help takes the
    // text of its family's first row.
    if (row.name != family) {
      family = row.name;
      familyHelp = row.help;
    }
    const std::string_view help = row.help[0] != '\0' ? row.help : familyHelp;
    doc += "| ";
    doc += row.json[0] != '\0' ? "`" + std::string(row.json) + "`" : std::string("—");
    doc += " | ";
    doc += row.kind == MetricKind::kNone ? std::string("—") : Sample(row);
    doc += " | ";
    doc += KindText(row.kind);
    doc += " | ";
    doc += UnitText(row.unit);
    doc += " | ";
    doc += Cell(help);
    doc += " |\n";
  }
  return doc;
}
