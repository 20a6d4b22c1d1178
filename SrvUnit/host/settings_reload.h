// MSettingsSnapshot: the key lines of the settings file, for the console's
// "reload" (systemctl reload). The unit reads its settings once at start
// (MConfigIO); the host keeps a snapshot of the file taken then, and a reload
// reads the file again and names every key whose value changed, appeared or
// went away: each takes effect at the next start, but for [Monitor] and
// [NatsConfig], which a reload puts in force at once (live_settings.h). (The
// log level and detail are the service manager's and apply at once.)
//
// Keys are compared by section and name without regard to letter case, and
// values as written, trimmed of blanks. No lock: one snapshot per user.
#pragma once

#include <map>
#include <string>
#include <vector>

class MSettingsSnapshot {
 public:
  // The sections the unit reads, from the file at path; an empty snapshot
  // when the file cannot be read.
  static MSettingsSnapshot Read(const std::string& path);

  // "[Section] Key" of each key that differs from now, sorted by section and key.
  std::vector<std::string> ChangedKeys(const MSettingsSnapshot& now) const;

 private:
  std::map<std::string, std::pair<std::string, std::string>> values_;  // id -> (name, value)
};

// The snapshot taken at start (after the settings were loaded).
void RememberStartSettings();
const MSettingsSnapshot& StartSettings();
