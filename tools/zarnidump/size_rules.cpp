#include "size_rules.h"

#include "zarni/records.h"

namespace zarnidump {

uint64_t BytesPerInstrument(FileKind kind) {
  switch (kind) {
    case FileKind::kMavinfo:
      return sizeof(MarketFileHeader);
    case FileKind::kMavnow:
      return sizeof(QuoteRecord);
    case FileKind::kMavnowex:
      return sizeof(QuoteExRecord);
    case FileKind::kMavhisn:
      return kTrendBytesPerRow;
    case FileKind::kMavhisn2:
      return kTrendExBytesPerRow;
    case FileKind::kMavtl:
      return kTLBytesPerRow;
    case FileKind::kMavtran:
      return sizeof(TickPage);
    default:
      return 0;
  }
}

std::string SizeProblem(FileKind kind, uint64_t size, int instruments) {
  const uint64_t per = BytesPerInstrument(kind);
  const std::string is = "is " + std::to_string(size) + " bytes";
  if (kind == FileKind::kMavinfo) {
    return size == per ? std::string() : is + "; mavinfo.kdt is " + std::to_string(per);
  }
  const uint64_t n = instruments < 0 ? 0 : static_cast<uint64_t>(instruments);
  const std::string need = std::to_string(n) + " instruments need " + std::to_string(n * per) +
                           " (" + std::to_string(n) + " × " + std::to_string(per) + ")";
  if (kind == FileKind::kMavtran) {
    if (size % per != 0) return is + ", not a whole number of 28006-byte pages";
    if (size < n * per) return is + ", shorter than the first pages: " + need;
    return std::string();
  }
  if (size != n * per) return is + "; " + need;
  return std::string();
}

}  // namespace zarnidump
