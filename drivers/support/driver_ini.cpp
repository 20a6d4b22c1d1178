/*
 * Reads an INI file into a map of sections, each a map of keys to text values, and works out paths
 * relative to a library or settings file. Names are lowercased both when Parse stores them and
 * when Get or HasSection looks them up, which is what makes matching case-insensitive. Load hands
 * the whole text to Parse, and Lookup builds on Get to prefer one section over another.
 */
#include "drivers/support/driver_ini.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Also drops the '\r' of a CRLF line, which Load leaves in by reading in binary mode.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool DriverIni::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  return true;
}

void DriverIni::Parse(const std::string& text) {
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    // end is the newline or the text's size, so after the last line pos lies past the size and the
    // loop stops.
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close != std::string::npos) {
        section = Lower(Trim(line.substr(1, close - 1)));
        // Creates the entry even when no key follows, so HasSection finds an empty section.
        sections_[section];
      }
      continue;
    }
    // Splits at the first '=', so a value may contain more: "a = b=c" gives key a and value b=c.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, eq)));
    if (!key.empty()) sections_[section][key] = Trim(line.substr(eq + 1));
  }
}

std::optional<std::string> DriverIni::Get(const std::string& section,
                                          const std::string& key) const {
  const auto s = sections_.find(Lower(section));
  if (s == sections_.end()) return std::nullopt;
  const auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

bool DriverIni::HasSection(const std::string& section) const {
  return sections_.count(Lower(section)) != 0;
}

std::optional<std::string> DriverIni::Lookup(const std::string& section,
                                             const std::string& fallback,
                                             const std::string& key) const {
  // A key that is present but empty counts as found, so an empty value in the first section hides
  // the fallback's.
  if (auto value = Get(section, key)) return value;
  return Get(fallback, key);
}

std::string ThisLibraryPath(const char* fallback) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ThisLibraryPath), &info) != 0 && info.dli_fname != nullptr &&
      *info.dli_fname != '\0') {
    return info.dli_fname;
  }
  return fallback;
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string PathBeside(const std::string& iniPath, const std::string& value) {
  // With the settings file /etc/sim.ini, "state.bin" becomes /etc/state.bin.
  if (value.empty() || value[0] == '/') return value;
  return DirNameOf(iniPath) + value;
}

std::string DriverSettingsPath(const std::string& libraryPath, const char* environment,
                               const char* fileName) {
  const char* named = std::getenv(environment);
  if (named != nullptr && *named != '\0') return named;
  return DirNameOf(libraryPath) + fileName;
}
