/*
 * Turns the settings file into a map of its key lines and tells two such maps apart. Read fills a
 * snapshot section by section, RememberStartSettings stores one for the life of the process, and
 * ChangedKeys compares a stored snapshot with a later one. RememberStartSettings must run before
 * StartSettings is useful; until then that snapshot is empty and every key would look new.
 */
#include "SrvUnit/host/settings_reload.h"

#include <cctype>

#include "SrvUnit/config/config_io.h"
#include "foundation/ini_file.h"

namespace {

// Every section of zarnidcd.ini the unit reads.
constexpr const char* kSections[] = {
    "DriverConfig", "MarketConfig", "servermanger", "KovoConfig", "BroadCastConfig",
    "TLData",       "Monitor",      "BuySellNum",   "NatsConfig", "Recovery"};

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of non-ASCII text can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

MSettingsSnapshot& StartSnapshot() {
  static MSettingsSnapshot snapshot;
  return snapshot;
}

}  // namespace

MSettingsSnapshot MSettingsSnapshot::Read(const std::string& path) {
  MSettingsSnapshot snapshot;
  for (const char* section : kSections) {
    for (const std::string& line : ReadIniSectionLines(path, section)) {
      // The first '=' splits the line, so a value may itself contain '='.
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = Trimmed(line.substr(0, equals));
      if (key.empty()) continue;
      const std::string name = std::string("[") + section + "] " + key;
      // A key written twice: the first is kept.
      snapshot.values_.emplace(Lower(name), std::make_pair(name, Trimmed(line.substr(equals + 1))));
    }
  }
  return snapshot;
}

// Lists keys that changed or went away first, then those that appeared, each group in the order of
// the lowercased ids. Names are given as written in the snapshot they come from.
std::vector<std::string> MSettingsSnapshot::ChangedKeys(const MSettingsSnapshot& now) const {
  std::vector<std::string> changed;
  for (const auto& [id, entry] : values_) {
    const auto there = now.values_.find(id);
    if (there == now.values_.end() || there->second.second != entry.second) {
      changed.push_back(entry.first);
    }
  }
  for (const auto& [id, entry] : now.values_) {
    if (values_.find(id) == values_.end()) changed.push_back(entry.first);
  }
  return changed;
}

void RememberStartSettings() {
  StartSnapshot() = MSettingsSnapshot::Read(MConfigIO::SettingsPath());
}

const MSettingsSnapshot& StartSettings() { return StartSnapshot(); }
