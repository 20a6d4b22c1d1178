/*
 * Turns the text of the ini file into a ReplaySettings value that is usable whatever the file
 * holds: each field starts from its default, a good value replaces it, and a bad number or time
 * leaves a note instead of an error.
 */
#include "drivers/replay/replay_settings.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "drivers/support/driver_ini.h"

std::string ReplaySettingsPath(const std::string& libraryPath) {
  return DriverSettingsPath(libraryPath, "ZARNIREPLAY_INI", "zarnireplay.ini");
}

ReplaySettings LoadReplaySettings(const std::string& iniPath, const std::string& libraryPath) {
  ReplaySettings s;
  s.iniPath = iniPath;
  DriverIni ini;
  s.iniFound = ini.Load(iniPath);
  const std::string section = BaseNameOf(libraryPath);
  auto raw = [&](const char* key) { return ini.Lookup(section, "Replay", key); };
  if (auto v = raw("CaptureFile"); v && !v->empty()) {
    s.capturePath = PathBeside(iniPath, *v);
  }
  if (auto v = raw("Speed")) {
    if (strcasecmp(v->c_str(), "max") == 0) {
      s.asFastAsPossible = true;
    } else {
      // strtod sets errno on overflow but does not clear it on success, so an old error would
      // reject a good number.
      errno = 0;
      char* end = nullptr;
      const double speed = std::strtod(v->c_str(), &end);
      // An empty value needs its own test because end then points at the terminator too; isfinite
      // rejects "inf" and "nan", which strtod accepts.
      if (v->empty() || errno != 0 || *end != '\0' || !std::isfinite(speed)) {
        s.notes.push_back("setting Speed=" + *v + " is neither a number nor max, 1 used");
      } else if (speed < 1 || speed > 600) {
        s.speed = speed < 1 ? 1 : 600;
        s.notes.push_back("setting Speed=" + *v + " is outside 1..600, " +
                          std::to_string(static_cast<int>(s.speed)) + " used");
      } else {
        s.speed = speed;
      }
    }
  }
  if (auto v = raw("StartTime")) {
    errno = 0;
    char* end = nullptr;
    const long t = std::strtol(v->c_str(), &end, 10);
    // The divisions pick out minutes and seconds: 126000 gives 126000 / 100 % 100 = 60 and is
    // refused.
    const bool valid = !v->empty() && errno == 0 && *end == '\0' && t >= 0 && t <= 235959 &&
                       t / 100 % 100 < 60 && t % 100 < 60;
    if (valid) {
      s.startTime = static_cast<int32_t>(t);
    } else {
      s.notes.push_back("setting StartTime=" + *v + " is not a time HHMMSS, 0 used");
    }
  }
  return s;
}
