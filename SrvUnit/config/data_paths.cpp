// Every data file path under the data root, built in one place.
#include "SrvUnit/config/config_io.h"
#include "foundation/date_time.h"
#include "foundation/text.h"

// Joins the data root to fixed suffixes to give the paths of the data files. Paths that do not
// depend on a code go through RootPattern, which reads the root under lock_. The history paths of
// one code take a copy of the root from GetDataRoot and hand it to static builders, which end in
// CodePattern and need no lock. Suffixes start with '/' because the root is kept without a
// trailing one.
std::string MConfigIO::RootPattern(const char* suffix) {
  MAutoLock hold(&lock_);
  std::string root = FieldText(record_.dataRoot, sizeof record_.dataRoot);
  return FormatText("%s%s", root.c_str(), suffix);
}

std::string MConfigIO::GetDataRoot() {
  MAutoLock hold(&lock_);
  return FieldText(record_.dataRoot, sizeof record_.dataRoot);
}

std::string MConfigIO::CodePattern(const std::string& root, const char* pattern, const char* code) {
  // Instrument codes come from the drivers: a separator in one must not lead the
  // file out of its directory, so it is written as '_'.
  char shortCode[7] = {};
  // Six characters fit beside the terminator, so codes that share their first six name the same
  // file.
  CopyTerminated(shortCode, sizeof shortCode, code);
  for (char& c : shortCode) {
    if (c == '/' || c == '\\') c = '_';
  }
  // The pattern is itself the format string: it must hold two %s, root first, then code. With root
  // /data, code 60/519 gives /data/sysdata/history/zarni/day/60_519.day from the day pattern.
  return FormatText(pattern, root.c_str(), shortCode);
}

std::string MConfigIO::GetRootPath() { return RootPattern("/"); }
std::string MConfigIO::GetRealtimeDir() { return RootPattern("/sysdata/realtime/zarni/"); }
std::string MConfigIO::GetMavinfoPath() {
  return RootPattern("/sysdata/realtime/zarni/mavinfo.kdt");
}
std::string MConfigIO::GetNametblPath() {
  return RootPattern("/sysdata/history/zarni/nametbl.kdt");
}
std::string MConfigIO::GetMavnowPath() { return RootPattern("/sysdata/realtime/zarni/mavnow.kdt"); }
std::string MConfigIO::GetMavnowexPath() {
  return RootPattern("/sysdata/realtime/zarni/mavnowex.kdt");
}
std::string MConfigIO::GetMavhisnPath() {
  return RootPattern("/sysdata/realtime/zarni/mavhisn.kdt");
}
std::string MConfigIO::GetMavhisn2Path() {
  return RootPattern("/sysdata/realtime/zarni/mavhisn2.kdt");
}
std::string MConfigIO::GetMavtranPath() {
  return RootPattern("/sysdata/realtime/zarni/mavtran.kdt");
}
std::string MConfigIO::GetMavtlPath() { return RootPattern("/sysdata/realtime/zarni/mavtl.kdt"); }
std::string MConfigIO::GetDailyDataPath() {
  // The local date is read on each call, before RootPattern takes the lock; a path kept past
  // midnight still names the old day.
  return RootPattern(FormatText("/sysdata/realtime/zarni/%08d.dat", LocalDateNow()).c_str());
}
std::string MConfigIO::GetDayLinePath(const char* code) {
  return DayLinePathIn(GetDataRoot(), code);
}
std::string MConfigIO::GetOneMinutePath(const char* code) {
  return OneMinutePathIn(GetDataRoot(), code);
}
std::string MConfigIO::GetNMinutePath(const char* code) {
  return NMinutePathIn(GetDataRoot(), code);
}
std::string MConfigIO::DayLinePathIn(const std::string& dataRoot, const char* code) {
  return CodePattern(dataRoot, "%s/sysdata/history/zarni/day/%s.day", code);
}
std::string MConfigIO::OneMinutePathIn(const std::string& dataRoot, const char* code) {
  return CodePattern(dataRoot, "%s/sysdata/history/zarni/1mn/%s.1mn", code);
}
std::string MConfigIO::NMinutePathIn(const std::string& dataRoot, const char* code) {
  return CodePattern(dataRoot, "%s/sysdata/history/zarni/min/%s.nmn", code);
}
std::string MConfigIO::GetCdpPath() { return RootPattern("/sysdata/history/zarni/cdptbp.kdt"); }
std::string MConfigIO::GetInfoFilePath() { return RootPattern("/sysdata/realtime/dcdinfo.dat"); }
std::string MConfigIO::GetInfoTmpPath() { return RootPattern("/sysdata/realtime/dcdinfo.tmp"); }
