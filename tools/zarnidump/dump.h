// Dumping one file as rows: the options of a dump, the job handed to each
// file kind's dumper, and the report of damaged files.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "binary_file.h"
#include "file_kind.h"
#include "market_context.h"
#include "sink.h"

namespace zarnidump {

// An inclusive range of rows, slots or record indexes (--rows, --slots).
struct Range {
  int64_t first = 0;
  int64_t last = std::numeric_limits<int64_t>::max();
  bool given = false;
  bool Contains(int64_t value) const { return value >= first && value <= last; }
};

struct DumpOptions {
  bool scaled = false;        // prices divided by their category's magnification
  bool all = false;           // also all-zero slots and entries
  std::string code;           // --code: one instrument
  Range rows;                 // --rows
  Range slots;                // --slots
  std::string mavinfo;        // --mavinfo: the market information to use
  bool severalFiles = false;  // more than one file is dumped
};

// Messages about files on standard error, "zarnidump: FILE: text". A problem
// marks the run as failed (exit 1); a note does not.
class Reporter {
 public:
  void Problem(const std::string& file, const std::string& text);
  void Note(const std::string& file, const std::string& text);
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

struct DumpJob {
  std::string path;
  FileKind kind;
  const DumpOptions& options;
  MarketContext& context;
  Sink& sink;
  Reporter& report;

  // A price cell: scaled with --scaled when the magnification is known.
  std::string Price(int64_t value, uint32_t magnification);
  // Why a magnification of 0 leaves prices unscaled; a dumper may say more.
  std::string whyUnscaled;
  bool unscaledNoted = false;

  // Whole records of `recordSize` bytes in the file; reports a file that is
  // not `perInstrument` × the instrument count of mavinfo.kdt (when known).
  uint64_t WholeRecords(BinaryFile& file, uint64_t recordSize, uint64_t perInstrument);

  // The instrument row of --code (from mavnow.kdt beside the file): -1 when no
  // code is asked for; false after a problem when the code cannot be found.
  bool CodeRow(int* row);
  // --code and --rows together.
  bool RowWanted(int row, int codeRow) const {
    return (codeRow < 0 || row == codeRow) && options.rows.Contains(row);
  }
};

// Opens `path` and dumps it as `kind` into the sink; problems to the reporter.
void DumpFile(const std::string& path, FileKind kind, const DumpOptions& options, Sink& sink,
              Reporter& report);

// The dumpers of the file kinds; each opens the job's file itself.
void DumpMavinfo(DumpJob& job);
void DumpMavnow(DumpJob& job);
void DumpMavnowex(DumpJob& job);
void DumpMavhisn(DumpJob& job);
void DumpMavhisn2(DumpJob& job);
void DumpMavtl(DumpJob& job);
void DumpMavtran(DumpJob& job);
void DumpDcdinfo(DumpJob& job);
void DumpDayLines(DumpJob& job);
void DumpMinuteBars(DumpJob& job);  // .1mn and .nmn
void DumpCdp(DumpJob& job);
void DumpNametbl(DumpJob& job);
void DumpTLFile(DumpJob& job);
void DumpBackup(DumpJob& job);

// Opens the job's file; false after reporting the reason.
bool OpenJobFile(DumpJob& job, BinaryFile* file);

}  // namespace zarnidump
