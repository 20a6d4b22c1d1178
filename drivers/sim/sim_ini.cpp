/*
 * Turns INI text into a map of sections, each a map of keys to values. Parse lowers section and
 * key names as it stores them, and lookups lower theirs the same way, so both sides must keep
 * using Lower. Parsing adds to what is already held.
 */
#include "drivers/sim/sim_ini.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace {

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string SimIni::Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SimIni::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Parse(text);
  return true;
}

void SimIni::Parse(const std::string& text) {
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    // Without a final newline end is text.size(), so pos passes it and the loop stops.
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close != std::string::npos) {
        section = Lower(Trim(line.substr(1, close - 1)));
        // Creates the entry even without keys, so HasSection finds an empty section.
        sections_[section];
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Lower(Trim(line.substr(0, eq)));
    if (key.empty()) continue;
    // Splits at the first '=' only: "a = b=c" stores "b=c". Keys before any header land in the
    // section named "".
    sections_[section][key] = Trim(line.substr(eq + 1));
  }
}

std::optional<std::string> SimIni::Get(const std::string& section, const std::string& key) const {
  auto s = sections_.find(Lower(section));
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

bool SimIni::HasSection(const std::string& section) const {
  return sections_.count(Lower(section)) != 0;
}
