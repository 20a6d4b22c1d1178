// Fault modes: parsing, matching a request, the control file.
#include "fault.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Turns the words of options and control-file lines into fault settings, and decides whether a
// request falls within their scope. One table links modes and names in both directions, so parsing
// and printing agree. The parsers write their result only on success. ReadControlFile relies on
// this: it starts from a copy of the base settings and lets each good line overwrite one of them,
// so a bad line leaves the earlier value in force. Nothing is kept between calls.
struct ModeName {
  FaultMode mode;
  const char* name;
};
// A mode without a row here could not be parsed, and FaultModeName would print "?" for it.
const ModeName kModes[] = {
    {FaultMode::kNone, "none"},           {FaultMode::kRefuse, "refuse"},
    {FaultMode::kClose, "close"},         {FaultMode::kShort, "short"},
    {FaultMode::kDirection, "direction"}, {FaultMode::kSlow, "slow"},
    {FaultMode::kOlder, "older"},         {FaultMode::kGarbage, "garbage"},
    {FaultMode::kLength, "length"},
};

// '\r' counts as blank, so a control file with CRLF line ends parses the same way.
std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool ParseNumber(const std::string& text, long minimum, long maximum, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text has to be the number: "12x" stops at 'x' and fails. On overflow strtol returns
  // the limit of long, which lies outside the ranges used here and is refused too.
  if (end == nullptr || *end != '\0' || value < minimum || value > maximum) return false;
  *out = value;
  return true;
}

// The entry number of an entry request, or -1.
int EntryNumber(const TLMessage& request) {
  int number = 0;
  for (int i = 0; i < 3; ++i) {
    const uint8_t c = request.payload[i];
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

bool ParseFaultMode(const std::string& text, FaultMode* out) {
  for (const ModeName& m : kModes) {
    if (text == m.name) {
      *out = m.mode;
      return true;
    }
  }
  return false;
}

const char* FaultModeName(FaultMode mode) {
  for (const ModeName& m : kModes) {
    if (m.mode == mode) return m.name;
  }
  return "?";
}

bool ParseFaultScope(const std::string& text, FaultScope* out) {
  // Built in a local and copied out at the end, so text that fails leaves the caller's scope as it
  // was.
  FaultScope scope;
  if (text == "all") {
    scope.kind = FaultScope::kAll;
  } else if (text == "items") {
    scope.kind = FaultScope::kItems;
  } else if (text == "files") {
    scope.kind = FaultScope::kFiles;
  } else if (text == "header") {
    scope.kind = FaultScope::kHeader;
  } else if (text.rfind("entries:", 0) == 0) {
    // 8 is the length of "entries:". "entries:10-20" leaves "10-20" and gives first 10, last 20;
    // "entries:7" gives 7 to 7; "entries:20-10" is refused.
    const std::string range = text.substr(8);
    const std::size_t dash = range.find('-');
    long first = 0;
    long last = 0;
    if (dash == std::string::npos) {
      if (!ParseNumber(range, 0, 299, &first)) return false;
      last = first;
    } else if (!ParseNumber(range.substr(0, dash), 0, 299, &first) ||
               !ParseNumber(range.substr(dash + 1), 0, 299, &last) || last < first) {
      return false;
    }
    scope.kind = FaultScope::kEntries;
    scope.first = static_cast<int>(first);
    scope.last = static_cast<int>(last);
  } else if (text.rfind("item:", 0) == 0 && text.size() == 11) {
    scope.kind = FaultScope::kItem;
    // The size test leaves exactly six characters after "item:", which fill scope.code without a
    // terminating null; hence the memcmp in FaultApplies.
    std::memcpy(scope.code, text.data() + 5, 6);
  } else {
    return false;
  }
  *out = scope;
  return true;
}

bool FaultApplies(const FaultScope& scope, const TLMessage& request) {
  switch (scope.kind) {
    case FaultScope::kAll:
      return true;
    case FaultScope::kItems:
      return request.command == kTLCommandItemValue;
    case FaultScope::kFiles:
      return request.command == kTLCommandFileEntry || request.command == kTLCommandFileHeader;
    case FaultScope::kHeader:
      return request.command == kTLCommandFileHeader;
    case FaultScope::kEntries: {
      if (request.command != kTLCommandFileEntry) return false;
      const int entry = EntryNumber(request);
      // A request without three digits gives -1, which is below any parsed first (0 or more), so
      // the fault does not hit it.
      return entry >= scope.first && entry <= scope.last;
    }
    case FaultScope::kItem:
      return request.command == kTLCommandItemValue &&
             std::memcmp(request.payload, scope.code, 6) == 0;
  }
  return false;
}

FaultSettings ReadControlFile(const std::string& path, const FaultSettings& base,
                              std::string* problems) {
  FaultSettings settings = base;
  if (path.empty()) return settings;
  std::ifstream in(path);
  // Without a readable file the base settings hold, so deleting the file takes back its overrides.
  if (!in) return settings;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = Trim(line);
    // A comment has to start the line: in "fault = slow # x" the value is "slow # x", which does
    // not parse.
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    const std::size_t equals = text.find('=');
    const std::string key = equals == std::string::npos ? text : Trim(text.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : Trim(text.substr(equals + 1));
    long slow = 0;
    // Stays false for an unknown key, which is then reported like a bad value.
    bool ok = false;
    if (key == "fault") {
      ok = ParseFaultMode(value, &settings.mode);
    } else if (key == "scope") {
      ok = ParseFaultScope(value, &settings.scope);
    } else if (key == "slow-ms") {
      ok = ParseNumber(value, 0, 600000, &slow);
      if (ok) settings.slowMs = static_cast<uint32_t>(slow);
    }
    if (!ok && problems != nullptr) {
      *problems += path + ":" + std::to_string(number) + ": ignored: " + text + "\n";
    }
  }
  return settings;
}
