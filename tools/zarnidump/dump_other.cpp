// Dumpers of the TL file and of a day backup directory (a list of its copies).
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "dump.h"
#include "size_rules.h"
#include "text.h"
#include "zarni/tl.h"

namespace zarnidump {
namespace {

// One character comes out per input byte, so the text column lines up with the hex beside it.
// Bytes outside 0x20 to 0x7E, including those of multi-byte characters, each become a dot: 41 00
// 42 gives "A.B".
std::string AsciiText(const uint8_t* bytes, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  }
  return text;
}

// Both names point at strings held by kRealtimeFiles and are not owned here. The kind is that of
// the original file, so a copy is measured by the original's size rules.
struct BackupCopy {
  const char* name;
  const char* copyOf;
  FileKind kind;
};

// The copies the close-of-day job makes, in its order.
std::vector<BackupCopy> Copies() {
  std::vector<BackupCopy> copies;
  for (const RealtimeFileEntry& entry : kRealtimeFiles) {
    // A null backupName means the file has no copy; letting it through would put a null pointer
    // into the path and name comparisons below.
    if (entry.backupName != nullptr) {
      copies.push_back({entry.backupName, entry.name, KindFromName(entry.kind)});
    }
  }
  return copies;
}

}  // namespace

void DumpTLFile(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  TLFile tl{};
  // A wrong size is reported but does not stop the dump. The got count decides which records
  // really came from the file, since the rest of tl is only the zeros it started with.
  const std::size_t got = file.ReadAt(0, &tl, sizeof tl);
  if (file.Size() != sizeof tl) {
    job.report.Problem(job.path, "is " + std::to_string(file.Size()) +
                                     " bytes; the TL file is 6632 (a 32-byte header and 300 "
                                     "22-byte entries)");
  }
  job.sink.Begin(job.path, "TL file", {{"record"}, {"offset", true}, {"hex"}, {"text"}});
  auto emit = [&](const std::string& record, std::size_t offset, const uint8_t* bytes,
                  std::size_t length) {
    if (!job.options.all && std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; })) {
      return;
    }
    job.sink.Row(
        {record, std::to_string(offset), HexText(bytes, length), AsciiText(bytes, length)});
  };
  // The header is not subject to --rows, which numbers the entries only.
  if (got >= sizeof tl.header) emit("header", 0, tl.header.bytes, sizeof tl.header);
  for (int e = 0; e < kTLEntryCount; ++e) {
    const std::size_t offset = offsetof(TLFile, entries) + e * sizeof(TLFileEntry);
    // Entry e starts at 32 + 22e, so the last one, 299, starts at 6610 and ends at 6632. An entry
    // cut by the end of the file is not shown: 100 bytes hold entries 0 to 2, as entry 3 would
    // need 120.
    if (offset + sizeof(TLFileEntry) > got) break;
    if (!job.options.rows.Contains(e)) continue;
    emit(std::to_string(e), offset, tl.entries[e].bytes, sizeof(TLFileEntry));
  }
  job.sink.End();
}

void DumpBackup(DumpJob& job) {
  std::error_code code;
  if (!std::filesystem::is_directory(job.path, code)) {
    job.report.Problem(job.path, "is not a directory");
    return;
  }
  // With -1 the copies are still listed, but the expected column stays blank and sizes go
  // unchecked.
  const int instruments = job.context.HasInfo() ? job.context.Info().instrumentCount : -1;
  job.sink.Begin(
      job.path, "day backup directory",
      {{"file"}, {"copy_of"}, {"size", true}, {"records", true}, {"expected"}, {"status"}});
  const std::vector<BackupCopy> copies = Copies();
  for (const BackupCopy& copy : copies) {
    const std::filesystem::path path = std::filesystem::path(job.path) / copy.name;
    // This is the divisor of the records column below, so it must not be zero for a kind listed in
    // kRealtimeFiles.
    const uint64_t per = BytesPerInstrument(copy.kind);
    std::string expected;
    if (instruments >= 0) {
      const RealtimeFileEntry& entry = *RealtimeEntry(copy.kind);
      // A file with no bytes per row has one fixed size whatever the instrument count. A paged
      // file can grow beyond its first pages, so only a minimum is given for it.
      expected = entry.bytesPerRow == 0 ? std::to_string(per)
                 : entry.pages          ? ">= " + std::to_string(per * instruments)
                                        : std::to_string(per * instruments);
    }
    if (!std::filesystem::is_regular_file(path, code)) {
      // A missing copy shows only in its row; nothing goes to the report for it.
      job.sink.Row({copy.name, copy.copyOf, "", "", expected, "missing"});
      continue;
    }
    const uint64_t size = std::filesystem::file_size(path, code);
    std::string status = "ok";
    if (instruments < 0) {
      status = "size unchecked: no readable mavinfo.kdt";
    } else {
      const std::string problem = SizeProblem(copy.kind, size, instruments);
      if (!problem.empty()) {
        status = problem;
        job.report.Problem(path.string(), problem);
      }
    }
    job.sink.Row({copy.name, copy.copyOf, std::to_string(size), std::to_string(size / per),
                  expected, status});
  }
  // Anything else in the directory.
  std::vector<std::string> others;
  // If the directory can't be opened, the error code overload yields an empty range, so no extra
  // rows appear. The iteration order is unspecified, hence the sort afterwards.
  for (const auto& entry : std::filesystem::directory_iterator(job.path, code)) {
    const std::string name = entry.path().filename().string();
    if (std::none_of(copies.begin(), copies.end(),
                     [&](const BackupCopy& c) { return name == c.name; })) {
      others.push_back(name);
    }
  }
  std::sort(others.begin(), others.end());
  for (const std::string& name : others) {
    // An entry whose size can't be obtained still gets its row, with the size cell left empty.
    std::error_code sizeCode;
    const uint64_t size =
        std::filesystem::file_size(std::filesystem::path(job.path) / name, sizeCode);
    job.sink.Row({name, "", sizeCode ? "" : std::to_string(size), "", "",
                  "not a copy of the close-of-day job"});
  }
  job.sink.End();
}

}  // namespace zarnidump
