// zarnicap: lists and checks the capture files of the recording driver.
//
//   zarnicap [list] [--records] FILE   one line per record; --records adds
//                                      every decoded record of each frame
//   zarnicap check FILE                reads every record and sums them up
//
// After a damaged record (or block) the reading goes on at the next whole one;
// each damaged place is reported with the bytes skipped.
//
// Exit status: 0 the capture was read to its end and is whole; 1 it is torn
// (cut inside its last record or block) or damaged (CRC, length, layout,
// version) anywhere, or cannot be read; 2 a usage error.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "capture_list.h"
#include "drivers/replay/capture_reader.h"
#include "zarni_build/package_version.h"

namespace {

const char kUsage[] =
    "usage: zarnicap [list] [--records] FILE\n"
    "       zarnicap check FILE\n"
    "       zarnicap --help | --version\n"
    "\n"
    "Lists a capture of the recording driver (libzarnirecord.so), one line per\n"
    "record: local date and time, seconds since the first record, driver, kind,\n"
    "payload length and what the record holds; --records adds each decoded quote,\n"
    "clock and name-table record. check reads the whole capture and reports how\n"
    "many records of each kind it holds and whether it is whole, torn or damaged.\n";

// The name may fill its array without a NUL, so the length is bounded by the array.
std::string Driver(const CaptureFileHeader& h) {
  return std::string(h.driverFile, strnlen(h.driverFile, sizeof h.driverFile));
}

// Reports a damaged place the reader has just passed over, once.
void NoteSkip(const CaptureReader& reader, const CaptureRecord& next, const std::string& path,
              uint64_t* seen) {
  if (reader.Skips() == *seen) return;
  *seen = reader.Skips();
  const CaptureSkip& skip = reader.LastSkip();
  std::fprintf(stderr,
               "zarnicap: %s: damaged at offset %" PRIu64 ": %s; %" PRIu64
               " bytes skipped, reading on at offset %" PRIu64 "\n",
               path.c_str(), skip.offset, skip.reason.c_str(), skip.bytes, next.offset);
}

// Prints where and why the reading stopped; the exit status.
int Finish(const CaptureReader& reader, const std::string& path) {
  if (reader.Skips() > 0) {
    std::fprintf(stderr, "zarnicap: %s: damaged in %" PRIu64 " places, %" PRIu64 " bytes skipped\n",
                 path.c_str(), reader.Skips(), reader.SkippedBytes());
  }
  if (reader.Stop() == CaptureStop::kClean) return reader.Skips() > 0 ? 1 : 0;
  std::fprintf(stderr,
               "zarnicap: %s: %s at offset %" PRIu64 ": %s (%" PRIu64 " whole records before it)\n",
               path.c_str(), CaptureStopName(reader.Stop()), reader.StopOffset(),
               reader.StopReason().c_str(), reader.Records());
  return 1;
}

int List(const std::string& path, const ListOptions& options) {
  CaptureReader reader;
  std::string error;
  if (!reader.Open(path, error)) {
    std::fprintf(stderr, "zarnicap: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  const std::string driver = Driver(reader.Header());
  CaptureRecord record;
  uint64_t first = 0;
  bool any = false;
  uint64_t skips = 0;
  while (reader.Next(record)) {
    NoteSkip(reader, record, path, &skips);
    if (!any) first = record.header.monoNs;
    any = true;
    ListRecord(std::cout, record, driver, first, options);
  }
  std::cout.flush();
  return Finish(reader, path);
}

int Check(const std::string& path) {
  CaptureReader reader;
  std::string error;
  if (!reader.Open(path, error)) {
    std::fprintf(stderr, "zarnicap: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  const CaptureFileHeader& h = reader.Header();
  std::map<uint8_t, uint64_t> kinds;
  uint64_t lost = 0;
  bool ended = false;
  CaptureRecord record;
  uint64_t firstMono = 0, lastMono = 0;
  uint64_t skips = 0;
  while (reader.Next(record)) {
    NoteSkip(reader, record, path, &skips);
    if (reader.Records() == 1) firstMono = record.header.monoNs;
    lastMono = record.header.monoNs;
    ++kinds[record.header.kind];
    if (record.header.kind == static_cast<uint8_t>(CaptureKind::kLost)) {
      CaptureLost note;
      std::memcpy(&note, record.payload, sizeof note);
      lost += note.records;
    }
    ended = record.header.kind == static_cast<uint8_t>(CaptureKind::kEnd);
  }
  std::printf("%s: capture version %u, %s, driver %s, opened %08d %06d\n", path.c_str(), h.version,
              h.compression == kCaptureZstdBlocks ? "zstd blocks" : "uncompressed",
              Driver(h).c_str(), h.localDate, h.localTime);
  std::printf("%" PRIu64 " records over %.3f s:", reader.Records(),
              lastMono > firstMono ? static_cast<double>(lastMono - firstMono) / 1e9 : 0.0);
  for (const auto& [kind, count] : kinds) std::printf(" %s %" PRIu64, CaptureKindName(kind), count);
  std::printf("\n%s%s%s\n", CaptureStopName(reader.Stop()),
              reader.Skips() > 0 ? ", with damaged places skipped" : "",
              ended ? "" : ", no end record (the recording did not end with EndWork)");
  if (lost > 0) {
    std::printf("%" PRIu64 " records were not recorded (buffer full or a failed write)\n", lost);
  }
  return Finish(reader, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (PrintVersionOption(argc, argv, "zarnicap")) return 0;
  std::string command = "list";
  ListOptions options;
  std::string path;
  int at = 1;
  if (at < argc && (std::strcmp(argv[at], "list") == 0 || std::strcmp(argv[at], "check") == 0)) {
    command = argv[at++];
  }
  for (; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--records" && command == "list") {
      options.records = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return command == "check" ? Check(path) : List(path, options);
}
