// The kinds of file zarnidump reads, their names for --type, and the
// recognition of a kind from a file name.
#pragma once

#include <string>

namespace zarnidump {

enum class FileKind {
  kUnknown,
  kMavinfo,    // mavinfo.kdt
  kMavnow,     // mavnow.kdt
  kMavnowex,   // mavnowex.kdt
  kMavhisn,    // mavhisn.kdt, its backup copy mavhis.kdt
  kMavhisn2,   // mavhisn2.kdt
  kMavtl,      // mavtl.kdt
  kMavtran,    // mavtran.kdt, its backup copy mavtra.kdt
  kDcdinfo,    // dcdinfo.dat (dcdinfo.tmp while the day initialises)
  kDay,        // day/CODE.day
  kOneMinute,  // 1mn/CODE.1mn
  kNMinute,    // min/CODE.nmn
  kCdp,        // cdptbp.kdt
  kNametbl,    // nametbl.kdt
  kTL,         // the TL file ([TLData] TlDataFilePath; tldata.dat in the demo)
  kBackup,     // a day backup directory YYYYMMDD.dat
};

// From the file name (and, for a backup directory, that it is a directory).
FileKind RecogniseKind(const std::string& path);
// From a --type value; kUnknown when it names no kind.
FileKind KindFromName(const std::string& name);
const char* KindName(FileKind kind);
// Every --type value, for the usage text.
const char* KindNames();

}  // namespace zarnidump
