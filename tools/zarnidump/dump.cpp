/*
 * Dumps one file by working out which directory holds its market data, loading that into a context
 * and passing both on to the dumper for the file's kind. The job built for this carries references
 * to the options, context, sink and reporter, so they must outlive the dumper's call. Dumpers come
 * back to the job's helpers to open the file, count its records, find the wanted row and format
 * prices. Damage goes to the reporter, and the record count still covers the whole records that
 * remain.
 */
#include "dump.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "text.h"

namespace zarnidump {

// The failed mark is never cleared, so one problem stays in force for whatever is dumped later
// with the same reporter.
void Reporter::Problem(const std::string& file, const std::string& text) {
  failed_ = true;
  std::cerr << "zarnidump: " << file << ": " << text << '\n';
}

void Reporter::Note(const std::string& file, const std::string& text) {
  std::cerr << "zarnidump: " << file << ": " << text << '\n';
}

// Without --scaled the stored integer is printed and the magnification plays no part. Otherwise a
// magnification of 0 means unknown and leads to a note, where a reason set by the dumper goes
// before the general ones.
std::string DumpJob::Price(int64_t value, uint32_t magnification) {
  if (!options.scaled) return std::to_string(value);
  if (magnification == 0 && !unscaledNoted) {
    // Set before the note is sent, so a job with thousands of unscaled prices explains itself
    // once.
    unscaledNoted = true;
    std::string why = whyUnscaled;
    if (why.empty()) {
      why = context.HasInfo() ? "no price magnification for their category in " + context.InfoPath()
                              : "no mavinfo.kdt beside the file (give one with --mavinfo)";
    }
    report.Note(path, "some prices are not scaled: " + why);
  }
  return PriceText(value, magnification);
}

// The two sizes differ when an instrument owns several records. With 40-byte records, 400 bytes
// per instrument and 3 instruments, 1200 bytes are needed; a file of 1210 is reported and yields
// 30 records. The result follows the file's size and not the instrument count, so callers must not
// take one for the other.
uint64_t DumpJob::WholeRecords(BinaryFile& file, uint64_t recordSize, uint64_t perInstrument) {
  const uint64_t size = file.Size();
  const uint64_t records = size / recordSize;
  const int instruments = context.InstrumentCount();
  // A negative count means unknown. It has to be ruled out before the cast to unsigned, which
  // would turn it into a huge number; the file is then only tested for whole instruments.
  if (instruments >= 0 && context.HasInfo() &&
      size != static_cast<uint64_t>(instruments) * perInstrument) {
    report.Problem(path, "is " + std::to_string(size) + " bytes, but the " +
                             std::to_string(instruments) + " instruments of " + context.InfoPath() +
                             " need " + std::to_string(instruments * perInstrument) +
                             "; showing the " + std::to_string(records) + " whole records");
  } else if (size % perInstrument != 0) {
    report.Problem(path, "is " + std::to_string(size) + " bytes, not a whole number of " +
                             std::to_string(perInstrument) + "-byte instruments; showing the " +
                             std::to_string(records) + " whole records");
  }
  return records;
}

// Returning true with row -1 means that all instruments are wanted, while false tells the dumper
// to stop because the reason has been reported.
bool DumpJob::CodeRow(int* row) {
  *row = -1;
  if (options.code.empty()) return true;
  if (!context.HasQuotes()) {
    report.Problem(path, "no mavnow.kdt beside it to find the row of " + options.code);
    return false;
  }
  *row = context.FindRow(options.code);
  if (*row < 0) {
    report.Problem(path, options.code + " is not in " + context.QuotesPath());
    return false;
  }
  return true;
}

bool OpenJobFile(DumpJob& job, BinaryFile* file) {
  std::string error;
  if (file->Open(job.path, &error)) return true;
  job.report.Problem(job.path, error);
  return false;
}

void DumpFile(const std::string& path, FileKind kind, const DumpOptions& options, Sink& sink,
              Reporter& report) {
  MarketContext context;
  // A failed load is reported but does not end the dump.
  if (!options.mavinfo.empty() && !context.LoadInfo(options.mavinfo)) {
    report.Problem(options.mavinfo, "cannot be read as mavinfo.kdt");
  }
  std::filesystem::path p(path);
  // A path ending in a separator has no file name; dropping the separator makes the parent below
  // the containing directory and not the path itself.
  if (!p.has_filename()) p = p.parent_path();
  const std::string directory = p.parent_path().empty() ? "." : p.parent_path().string();
  switch (kind) {
    case FileKind::kDay:
    case FileKind::kOneMinute:
    case FileKind::kNMinute:
      // Bar files lie one level down, so HISTORY/day/CODE.day must go up twice to reach HISTORY.
      context.LoadHistory(p.parent_path().parent_path().string());
      break;
    case FileKind::kCdp:
    case FileKind::kNametbl:
      context.LoadHistory(directory);
      break;
    case FileKind::kBackup:
      // A backup is itself the directory that holds the market files, so its own path is loaded
      // and not its parent.
      context.LoadRealtime(p.string());
      break;
    default:
      context.LoadRealtime(directory);
      break;
  }
  // A fresh job for each file starts with no reason and no note given, so each file can explain
  // its unscaled prices once.
  DumpJob job{path, kind, options, context, sink, report, std::string(), false};
  switch (kind) {
    case FileKind::kMavinfo:
      DumpMavinfo(job);
      break;
    case FileKind::kMavnow:
      DumpMavnow(job);
      break;
    case FileKind::kMavnowex:
      DumpMavnowex(job);
      break;
    case FileKind::kMavhisn:
      DumpMavhisn(job);
      break;
    case FileKind::kMavhisn2:
      DumpMavhisn2(job);
      break;
    case FileKind::kMavtl:
      DumpMavtl(job);
      break;
    case FileKind::kMavtran:
      DumpMavtran(job);
      break;
    case FileKind::kDcdinfo:
      DumpDcdinfo(job);
      break;
    case FileKind::kDay:
      DumpDayLines(job);
      break;
    case FileKind::kOneMinute:
    case FileKind::kNMinute:
      DumpMinuteBars(job);
      break;
    case FileKind::kCdp:
      DumpCdp(job);
      break;
    case FileKind::kNametbl:
      DumpNametbl(job);
      break;
    case FileKind::kTL:
      DumpTLFile(job);
      break;
    case FileKind::kBackup:
      DumpBackup(job);
      break;
    case FileKind::kUnknown: {
      std::error_code code;
      report.Problem(path, std::filesystem::is_directory(path, code)
                               ? "is a directory, not a day backup directory (YYYYMMDD.dat)"
                               : "unknown kind of file (name it with --type)");
      break;
    }
  }
}

}  // namespace zarnidump
