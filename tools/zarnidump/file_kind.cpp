/*
 * Translates between a path, a kind of file and the kind's type name. A path is judged by its last
 * component alone, apart from a check on disk for whether it is a directory; file contents are not
 * read. Real-time files go through the shared table of real-time files, whose kind names are then
 * looked up in the table here, so the two must spell them alike.
 */
#include "file_kind.h"

#include <filesystem>
#include <system_error>

#include "SrvUnit/store/realtime_files.h"

namespace zarnidump {
namespace {

struct KindEntry {
  FileKind kind;
  const char* name;
};

// Serves lookups in both directions. A new kind also has to be added by hand to KindNames and to
// the usage text in main.cpp.
const KindEntry kKinds[] = {
    {FileKind::kMavinfo, "mavinfo"},   {FileKind::kMavnow, "mavnow"},
    {FileKind::kMavnowex, "mavnowex"}, {FileKind::kMavhisn, "mavhisn"},
    {FileKind::kMavhisn2, "mavhisn2"}, {FileKind::kMavtl, "mavtl"},
    {FileKind::kMavtran, "mavtran"},   {FileKind::kDcdinfo, "dcdinfo"},
    {FileKind::kDay, "day"},           {FileKind::kOneMinute, "1mn"},
    {FileKind::kNMinute, "nmn"},       {FileKind::kCdp, "cdp"},
    {FileKind::kNametbl, "nametbl"},   {FileKind::kTL, "tl"},
    {FileKind::kBackup, "backup"},
};

// The text must be longer than the tail, so a file called just ".day" is not taken for a day file.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

FileKind RecogniseKind(const std::string& path) {
  std::filesystem::path p(path);
  // A trailing slash leaves the path without a file name, and the tests on the name below would
  // then fail.
  if (!p.has_filename()) p = p.parent_path();  // "…/20260105.dat/"
  const std::string name = p.filename().string();
  std::error_code ignored;
  // Directories are settled first, so one named like a data file is never read as a file. Only the
  // ".dat" ending is tested, not the date before it.
  if (std::filesystem::is_directory(p, ignored)) {
    return EndsWith(name, ".dat") ? FileKind::kBackup : FileKind::kUnknown;
  }
  // A real-time file or its copy in a day backup directory.
  if (const RealtimeFileEntry* entry = FindRealtimeFile(name.c_str())) {
    return KindFromName(entry->kind);
  }
  if (name == "dcdinfo.dat" || name == "dcdinfo.tmp") return FileKind::kDcdinfo;
  if (name == "cdptbp.kdt") return FileKind::kCdp;
  if (name == "nametbl.kdt") return FileKind::kNametbl;
  if (name == "tldata.dat") return FileKind::kTL;
  if (EndsWith(name, ".day")) return FileKind::kDay;
  if (EndsWith(name, ".1mn")) return FileKind::kOneMinute;
  if (EndsWith(name, ".nmn")) return FileKind::kNMinute;
  return FileKind::kUnknown;
}

FileKind KindFromName(const std::string& name) {
  for (const KindEntry& entry : kKinds) {
    if (name == entry.name) return entry.kind;
  }
  // The stem of cdptbp.kdt is accepted as a second spelling of "cdp", though KindNames doesn't
  // list it.
  if (name == "cdptbp") return FileKind::kCdp;
  return FileKind::kUnknown;
}

const char* KindName(FileKind kind) {
  for (const KindEntry& entry : kKinds) {
    if (entry.kind == kind) return entry.name;
  }
  return "unknown";
}

const char* KindNames() {
  return "mavinfo mavnow mavnowex mavhisn mavhisn2 mavtl mavtran dcdinfo day 1mn nmn cdp "
         "nametbl tl backup";
}

}  // namespace zarnidump
