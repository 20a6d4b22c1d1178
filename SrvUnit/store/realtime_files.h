// The day's real-time files under sysdata/realtime/zarni/, in one list: the
// file name, the bytes of its fixed header and of each instrument's row, the
// name of its copy in the day's backup directory, the table that writes it and
// how the same-day start checks it. The market table's create/delete/check
// code, the close-of-day copies and zarnidump all read this list; a new kind of
// real-time file is one row here plus the table that writes it.
//
// Pure data on the record layouts of include/zarni: readers outside the unit
// (zarnidump) include it without linking the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zarni/records.h"

// One row of the list; the order of the enumerators is the order of kRealtimeFiles.
enum class RealtimeFile { kMavinfo, kMavnow, kMavnowex, kMavhisn, kMavhisn2, kMavtl, kMavtran };

// The table that writes a real-time file (and copies it at the close of day).
enum class RealtimeWriter { kMarketTable, kBaseData, kTrendData, kTickData };

// What the same-day start checks of a file before it reloads its table.
enum class SameDayCheck {
  kHeader,  // read as the market header (mavinfo.kdt), checked apart
  kRows,    // must exist; its table reads the rows it holds and rebuilds the rest
  kPages,   // must exist and hold a first page for every row, else the day starts afresh
};

struct RealtimeFileEntry {
  RealtimeFile file;
  const char* name;        // e.g. "mavhisn.kdt"
  const char* kind;        // zarnidump's --type name, e.g. "mavhisn"
  uint32_t headerBytes;    // the fixed part ahead of the rows (0: none)
  uint32_t bytesPerRow;    // per instrument (a page chain file: its first page)
  bool pages;              // a page chain: whole pages, at least one per instrument
  const char* backupName;  // its copy in the day's backup directory, nullptr: none
  RealtimeWriter writer;
  SameDayCheck sameDay;
};

// In the order of the market file, the row tables and the page chain: the
// order the same-day sizes are checked, the copies are made and zarnidump
// reports them.
inline constexpr RealtimeFileEntry kRealtimeFiles[] = {
    {RealtimeFile::kMavinfo, "mavinfo.kdt", "mavinfo", sizeof(MarketFileHeader), 0, false,
     "mavinfo.kdt", RealtimeWriter::kMarketTable, SameDayCheck::kHeader},
    {RealtimeFile::kMavnow, "mavnow.kdt", "mavnow", 0, sizeof(QuoteRecord), false, "mavnow.kdt",
     RealtimeWriter::kBaseData, SameDayCheck::kRows},
    {RealtimeFile::kMavnowex, "mavnowex.kdt", "mavnowex", 0, sizeof(QuoteExRecord), false,
     "mavnowex.kdt", RealtimeWriter::kBaseData, SameDayCheck::kRows},
    {RealtimeFile::kMavhisn, "mavhisn.kdt", "mavhisn", 0, kTrendBytesPerRow, false, "mavhis.kdt",
     RealtimeWriter::kTrendData, SameDayCheck::kRows},
    {RealtimeFile::kMavhisn2, "mavhisn2.kdt", "mavhisn2", 0, kTrendExBytesPerRow, false, nullptr,
     RealtimeWriter::kTrendData, SameDayCheck::kRows},
    {RealtimeFile::kMavtl, "mavtl.kdt", "mavtl", 0, kTLBytesPerRow, false, nullptr,
     RealtimeWriter::kTrendData, SameDayCheck::kRows},
    {RealtimeFile::kMavtran, "mavtran.kdt", "mavtran", 0, sizeof(TickPage), true, "mavtra.kdt",
     RealtimeWriter::kTickData, SameDayCheck::kPages},
};

constexpr const RealtimeFileEntry& RealtimeFileOf(RealtimeFile file) {
  return kRealtimeFiles[static_cast<std::size_t>(file)];
}

// The entry whose file name or backup copy name is `name`; nullptr for none.
inline const RealtimeFileEntry* FindRealtimeFile(const char* name) {
  for (const RealtimeFileEntry& entry : kRealtimeFiles) {
    if (std::strcmp(name, entry.name) == 0) return &entry;
    if (entry.backupName != nullptr && std::strcmp(name, entry.backupName) == 0) return &entry;
  }
  return nullptr;
}

// In the unit (defined in realtime_files.cpp, links the store): the file's
// path in the real-time directory realtimeDir (or that of the settings), and
// its copy into the day's backup directory (false when the copy failed,
// logged; a file without a copy: true).
std::string RealtimeFilePath(const std::string& realtimeDir, const RealtimeFileEntry& entry);
std::string RealtimeFilePath(const RealtimeFileEntry& entry);
bool BackupRealtimeFile(const std::string& realtimeDir, RealtimeFile file,
                        const std::string& backupDirectory);

namespace realtime_files_detail {
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < sizeof kRealtimeFiles / sizeof kRealtimeFiles[0]; ++i) {
    if (static_cast<std::size_t>(kRealtimeFiles[i].file) != i) return false;
  }
  return true;
}
}  // namespace realtime_files_detail
static_assert(realtime_files_detail::InEnumOrder(), "kRealtimeFiles follows RealtimeFile");
