/*
 * Turns the INI file into a RecordSettings and expands the capture file name pattern.
 * LoadRecordSettings starts from the defaults in the struct and lets a Reader overwrite them key
 * by key, so a missing file or key leaves the default in place. Problems never stop the loading;
 * they are collected as notes in the result for the caller to log.
 */
#include "drivers/record/record_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "drivers/support/driver_ini.h"

namespace {

// Holds references to the INI and to the notes list, so it must not outlive either of them.
class Reader {
 public:
  Reader(const DriverIni& ini, const std::string& section, std::vector<std::string>& notes)
      : ini_(ini), section_(section), notes_(notes) {}

  std::optional<std::string> Raw(const char* key) const {
    return ini_.Lookup(section_, "Record", key);
  }

  // On entry out holds the default, and it stays untouched when the key is missing or not a
  // number. A number outside lo..hi is moved to the nearer bound: BlockKB=8 with the range
  // 16..4096 gives 16 and a note.
  void Number(const char* key, uint32_t& out, uint32_t lo, uint32_t hi) {
    const auto raw = Raw(key);
    if (!raw) return;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(raw->c_str(), &end, 10);
    // An empty value needs its own test, because end then already points at the terminating zero.
    // The test of *end refuses trailing text such as "64k".
    if (raw->empty() || errno != 0 || *end != '\0') {
      notes_.push_back(std::string("setting ") + key + "=" + *raw + " is not a number, default " +
                       std::to_string(out) + " used");
      return;
    }
    const long long c = v < lo ? lo : (v > hi ? hi : v);
    if (c != v) {
      notes_.push_back(std::string("setting ") + key + "=" + *raw + " is outside " +
                       std::to_string(lo) + ".." + std::to_string(hi) + ", " + std::to_string(c) +
                       " used");
    }
    out = static_cast<uint32_t>(c);
  }

 private:
  const DriverIni& ini_;
  std::string section_;
  std::vector<std::string>& notes_;
};

}  // namespace

std::string RecordSettingsPath(const std::string& libraryPath) {
  return DriverSettingsPath(libraryPath, "ZARNIRECORD_INI", "zarnirecord.ini");
}

RecordSettings LoadRecordSettings(const std::string& iniPath, const std::string& libraryPath) {
  RecordSettings s;
  s.iniPath = iniPath;
  DriverIni ini;
  s.iniFound = ini.Load(iniPath);
  Reader r(ini, BaseNameOf(libraryPath), s.notes);
  if (auto v = r.Raw("Driver")) s.driverPath = PathBeside(iniPath, *v);
  s.capturePath = PathBeside(iniPath, r.Raw("CaptureFile").value_or("%L-%D-%T.zcap"));
  uint32_t compress = 0;
  r.Number("Compress", compress, 0, 1);
  s.compress = compress != 0;
  // The file gives kilobytes and the struct holds bytes: the default of 64 MiB becomes 65536 here.
  // The upper bound of 1u << 20 KB shifts back to 2^30 bytes, which still fits 32 bits.
  uint32_t bufferKb = s.bufferBytes >> 10;
  r.Number("BufferKB", bufferKb, 4, 1u << 20);
  s.bufferBytes = bufferKb << 10;
  uint32_t blockKb = s.blockBytes >> 10;
  r.Number("BlockKB", blockKb, 16, 4096);
  s.blockBytes = blockKb << 10;
  r.Number("FlushMs", s.flushMs, 10, 60000);
  return s;
}

// The pattern "%L-%T.zcap" with time 93005 and driver feed.so gives "feed-093005.zcap". The zero
// padding keeps names of equal length, so they sort by time.
std::string ExpandCapturePath(const std::string& pattern, int32_t date, int32_t time,
                              const std::string& driverPath) {
  std::string stem = BaseNameOf(driverPath);
  // The size test keeps a file named just ".so" from ending up with an empty stem.
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".so") == 0) stem.resize(stem.size() - 3);
  char number[16];
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A '%' at the very end has no letter after it and is copied as it stands.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    const char c = pattern[++i];
    if (c == 'D') {
      std::snprintf(number, sizeof number, "%08d", date);
      out += number;
    } else if (c == 'T') {
      std::snprintf(number, sizeof number, "%06d", time);
      out += number;
    } else if (c == 'L') {
      out += stem;
    } else {
      // An unknown letter keeps its '%', so "%%" stays two characters and is not an escape.
      out += '%';
      out += c;
    }
  }
  return out;
}
