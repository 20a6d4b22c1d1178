/*
 * Turns the text values of a parsed INI file into a SimSettings that starts out with its defaults,
 * so a missing file or key leaves the default in place. LoadSimSettings loads the DriverIni and
 * sets the section name, then pulls its keys through Reader, which appends refusals and clamps to
 * the notes list inside the same settings. A bad value does not stop the load; the remaining keys
 * are still read. DescribeSimSettings turns the result back into text.
 */
#include "drivers/sim/sim_settings.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "drivers/support/driver_ini.h"

namespace {

// Accepts the text only if strtod consumes it to the end: "2.5x" fails at the x. The finite check
// refuses "inf" and "nan", which strtod takes, so Number compares and clamps ordinary numbers. On
// failure out is untouched.
bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool ParseInt(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 10 is fixed so that a leading zero does not mean octal: 091400 reads as 91400.
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  out = v;
  return true;
}

// The upper bound limits the hour to 23; the two remainders check minutes and seconds, so 96000
// (minute 60) is refused although it is below 235959.
bool ValidTime(int64_t t) { return t >= 0 && t <= 235959 && (t / 100) % 100 < 60 && t % 100 < 60; }

bool ValidDate(int64_t d) {
  int64_t y = d / 10000, m = (d / 100) % 100, day = d % 100;
  return y >= 2000 && y <= 2099 && m >= 1 && m <= 12 && day >= 1 && day <= 31;
}

// Holds references, not copies, to the ini, the section name and the notes list, so those must
// outlive it.
class Reader {
 public:
  Reader(const DriverIni& ini, const std::string& section, std::vector<std::string>& notes)
      : ini_(ini), section_(section), notes_(notes) {}

  std::optional<std::string> Raw(const char* key) const {
    return ini_.Lookup(section_, "Sim", key);
  }

  void Note(const char* key, const std::string& value, const std::string& what) {
    notes_.push_back(std::string("setting ") + key + "=" + value + " " + what);
  }

  // Reads a number into out; out keeps its default when the key is missing or
  // the value does not parse; values outside [lo, hi] are clamped.
  void Number(const char* key, double& out, double lo, double hi) {
    auto raw = Raw(key);
    if (!raw) return;
    double v;
    if (!ParseDouble(*raw, v)) {
      Note(key, *raw, "is not a number, default " + Format(out) + " used");
      return;
    }
    if (v < lo || v > hi) {
      double c = v < lo ? lo : hi;
      Note(key, *raw, "is outside " + Format(lo) + ".." + Format(hi) + ", " + Format(c) + " used");
      v = c;
    }
    out = v;
  }

  // Works like Number. The bounds must fit int32_t, since the clamp is what lets the narrowing
  // cast keep the value: Months=5000000000 parses in 64 bits and is clamped to 12. Text beyond 64
  // bits counts as no integer and leaves the default.
  void Integer(const char* key, int32_t& out, int64_t lo, int64_t hi) {
    auto raw = Raw(key);
    if (!raw) return;
    int64_t v;
    if (!ParseInt(*raw, v)) {
      Note(key, *raw, "is not an integer, default " + std::to_string(out) + " used");
      return;
    }
    if (v < lo || v > hi) {
      int64_t c = v < lo ? lo : hi;
      Note(key, *raw,
           "is outside " + std::to_string(lo) + ".." + std::to_string(hi) + ", " +
               std::to_string(c) + " used");
      v = c;
    }
    out = static_cast<int32_t>(v);
  }

  // %g keeps six significant digits, so the bound 10000000 shows as 1e+07 in a note.
  static std::string Format(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }

 private:
  const DriverIni& ini_;
  const std::string& section_;
  std::vector<std::string>& notes_;
};

}  // namespace

std::string SimSettingsPath(const std::string& libraryPath) {
  return DriverSettingsPath(libraryPath, "ZARNISIM_INI", "zarnisim.ini");
}

SimSettings LoadSimSettings(const std::string& iniPath, const std::string& libraryPath) {
  SimSettings s;
  s.iniPath = iniPath;
  s.section = BaseNameOf(libraryPath);
  DriverIni ini;
  s.fileFound = ini.Load(iniPath);
  Reader r(ini, s.section, s.notes);

  if (auto market = r.Raw("Market")) {
    if (strcasecmp(market->c_str(), "index") == 0) {
      s.market = SimMarketKind::kIndex;
    } else if (strcasecmp(market->c_str(), "commodity") == 0) {
      s.market = SimMarketKind::kCommodity;
    } else {
      r.Note("Market", *market, "is neither index nor commodity, index used");
    }
  }
  if (auto seed = r.Raw("Seed")) {
    int64_t v;
    if (ParseInt(*seed, v)) {
      // A negative seed wraps to its unsigned counterpart: -1 becomes 18446744073709551615.
      s.seed = static_cast<uint64_t>(v);
    } else {
      r.Note("Seed", *seed, "is not an integer, default 1 used");
    }
  }
  if (auto start = r.Raw("StartTime")) {
    int64_t v;
    if (strcasecmp(start->c_str(), "now") == 0) {
      // -1 marks "now". ValidTime refuses negative numbers, so the word is the one way to get it
      // from the file; DescribeSimSettings tests for it.
      s.startTime = -1;
    } else if (ParseInt(*start, v) && ValidTime(v)) {
      s.startTime = static_cast<int32_t>(v);
    } else {
      r.Note("StartTime", *start, "is neither a time HHMMSS nor now, default 091400 used");
    }
  }
  r.Number("Speed", s.speed, 1.0, 600.0);
  r.Number("UpdatesPerSecond", s.updatesPerSecond, 0.0, 100.0);
  r.Number("MaxRate", s.maxRate, 1.0, 10000000.0);
  r.Number("TotalRate", s.totalRate, 0.0, 10000000.0);
  // Integer works on an int32_t, so the flag passes through 0 or 1 and back.
  int32_t flat = s.flatOut ? 1 : 0;
  r.Integer("FlatOut", flat, 0, 1);
  s.flatOut = flat != 0;
  r.Number("StartDelaySeconds", s.startDelaySeconds, 0.0, 3600.0);
  if (auto date = r.Raw("MarketDate")) {
    int64_t v;
    if (ParseInt(*date, v) && (v == 0 || ValidDate(v))) {
      s.marketDate = static_cast<int32_t>(v);
    } else {
      r.Note("MarketDate", *date, "is not 0 or a date YYYYMMDD of 2000..2099, today used");
    }
  }
  r.Integer("Products", s.products, 0, 1000);
  r.Integer("Months", s.months, 1, 12);
  r.Integer("NeverTradeEvery", s.neverTradeEvery, 0, 65535);
  r.Integer("LimitChangeEvery", s.limitChangeEvery, 0, 1000000000);
  r.Integer("TimeZone", s.timeZone, -12, 14);
  // Paths are taken relative to the settings file's directory.
  auto path = [&](const char* key) { return PathBeside(iniPath, r.Raw(key).value_or("")); };
  s.stateFile = path("StateFile");
  s.pushLog = path("PushLog");
  return s;
}

std::string DescribeSimSettings(const SimSettings& s) {
  char start[16];
  if (s.startTime < 0) {
    std::snprintf(start, sizeof start, "now");
  } else {
    std::snprintf(start, sizeof start, "%06d", s.startTime);
  }
  // snprintf cuts a longer line at 1535 characters and still terminates it; the paths come last,
  // so they are what gets cut.
  char text[1536];
  std::snprintf(text, sizeof text,
                "Market=%s Seed=%llu StartTime=%s Speed=%g UpdatesPerSecond=%g MaxRate=%g "
                "TotalRate=%g FlatOut=%d StartDelaySeconds=%g MarketDate=%d Products=%d "
                "Months=%d NeverTradeEvery=%d LimitChangeEvery=%d TimeZone=%d StateFile=%s "
                "PushLog=%s",
                s.market == SimMarketKind::kIndex ? "index" : "commodity",
                static_cast<unsigned long long>(s.seed), start, s.speed, s.updatesPerSecond,
                s.maxRate, s.totalRate, s.flatOut ? 1 : 0, s.startDelaySeconds, s.marketDate,
                s.products, s.months, s.neverTradeEvery, s.limitChangeEvery, s.timeZone,
                s.stateFile.c_str(), s.pushLog.c_str());
  return text;
}
