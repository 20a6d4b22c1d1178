/*
 * Checks a real-time file's size against the shared list of file layouts. An entry is found by
 * kind, then judged by one of three rules: a fixed size, an exact number of rows, or whole pages
 * with a minimum.
 */
#include "size_rules.h"

#include "SrvUnit/store/realtime_files.h"

namespace zarnidump {

const RealtimeFileEntry* RealtimeEntry(FileKind kind) {
  for (const RealtimeFileEntry& entry : kRealtimeFiles) {
    if (KindFromName(entry.kind) == kind) return &entry;
  }
  return nullptr;
}

uint64_t BytesPerInstrument(FileKind kind) {
  const RealtimeFileEntry* entry = RealtimeEntry(kind);
  if (entry == nullptr) return 0;
  // Zero bytes per row marks a file of fixed size.
  return entry->bytesPerRow != 0 ? entry->bytesPerRow : entry->headerBytes;
}

std::string SizeProblem(FileKind kind, uint64_t size, int instruments) {
  const RealtimeFileEntry* entry = RealtimeEntry(kind);
  if (entry == nullptr) return std::string();
  const std::string is = "is " + std::to_string(size) + " bytes";
  if (entry->bytesPerRow == 0) {
    return size == entry->headerBytes
               ? std::string()
               : is + "; " + entry->name + " is " + std::to_string(entry->headerBytes);
  }
  const uint64_t per = entry->bytesPerRow;
  // A negative, unknown count becomes 0, so a paged file then faces only the whole-page test.
  const uint64_t n = instruments < 0 ? 0 : static_cast<uint64_t>(instruments);
  const std::string need = std::to_string(n) + " instruments need " + std::to_string(n * per) +
                           " (" + std::to_string(n) + " × " + std::to_string(per) + ")";
  if (entry->pages) {
    if (size % per != 0) {
      return is + ", not a whole number of " + std::to_string(per) + "-byte pages";
    }
    // Growth is allowed here: with 2 instruments and 28006-byte pages, 56012 is the minimum and
    // 84018 also passes.
    if (size < n * per) return is + ", shorter than the first pages: " + need;
    return std::string();
  }
  if (size != n * per) return is + "; " + need;
  return std::string();
}

}  // namespace zarnidump
