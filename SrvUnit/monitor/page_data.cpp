// The status page's one answer per refresh: the reading, the history and the
// quote list together.
#include <cctype>

#include "SrvUnit/monitor/status_history.h"
#include "SrvUnit/monitor/status_page.h"
#include "SrvUnit/monitor/unit_status.h"

namespace {

// A JSON text without the line feed that ends it.
std::string_view Bare(const std::string& text) {
  std::string_view view(text);
  while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.remove_suffix(1);
  return view;
}

}  // namespace

uint64_t HistoryAfterParameter(std::string_view text) {
  // Up to 18 digits: never more than a sequence can reach, never an overflow.
  if (text.empty() || text.size() > 18) return 0;
  uint64_t value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string StatusPageJson(const std::string& statusJson, const std::string& historyJson,
                           const std::string& quotesJson) {
  std::string text;
  text.reserve(statusJson.size() + historyJson.size() + quotesJson.size() + 40);
  text += "{\"status\":";
  text += Bare(statusJson);
  text += ",\"history\":";
  text += Bare(historyJson);
  text += ",\"quotes\":";
  text += Bare(quotesJson);
  text += "}\n";
  return text;
}

std::string StatusPageJson(const std::string& quotesJson, uint64_t historyAfter) {
  return StatusPageJson(FormatStatusJson(CollectUnitStatus()),
                        TheStatusHistory().Json(historyAfter), quotesJson);
}
