#include "drivers/replay/capture_reader.h"

#include <zstd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Number(uint64_t v) { return std::to_string(v); }

// Bytes read at a time while scanning for a header after damage.
constexpr size_t kScanWindow = 1u << 20;

// The payload lengths a record of `kind` may have (0, 0 for an unknown kind).
void KindBounds(uint8_t kind, uint32_t* least, uint32_t* most) {
  *least = 0;
  *most = 0;
  switch (static_cast<CaptureKind>(kind)) {
    case CaptureKind::kBegin:
      *least = sizeof(CaptureBegin);
      *most = kCaptureMaxPayload;
      break;
    case CaptureKind::kEnd:
      *least = *most = sizeof(CaptureEnd);
      break;
    case CaptureKind::kMarketInfo:
      *least = sizeof(CaptureMarketInfo);
      *most = sizeof(CaptureMarketInfo) + 255 * sizeof(CategoryInfo);
      break;
    case CaptureKind::kFrameCount:
      *least = *most = sizeof(CaptureFrameCount);
      break;
    case CaptureKind::kPulledFrame:
      *least = sizeof(CapturePulledFrame);
      *most = kCaptureMaxPayload;
      break;
    case CaptureKind::kPushedFrame:  // the data callback's length is 16 bits
      *least = sizeof(CapturePushedFrame);
      *most = sizeof(CapturePushedFrame) + 0xFFFF;
      break;
    case CaptureKind::kStatus:
      *least = *most = sizeof(CaptureStatus);
      break;
    case CaptureKind::kDriverInfo:
      *least = *most = sizeof(CaptureDriverInfo);
      break;
    case CaptureKind::kVersion:
      *least = *most = sizeof(CaptureVersion);
      break;
    case CaptureKind::kUnitCode:
      *least = *most = sizeof(CaptureUnitCode);
      break;
    case CaptureKind::kLost:
      *least = *most = sizeof(CaptureLost);
      break;
  }
}

// A record header worth checking: a known kind, zero reserved bytes, a
// length within its kind's bounds.
bool PlausibleRecord(const uint8_t* p) {
  CaptureRecordHeader h;
  std::memcpy(&h, p, sizeof h);
  uint32_t least = 0;
  uint32_t most = 0;
  KindBounds(h.kind, &least, &most);
  return most > 0 && h.reserved9 == 0 && h.reserved10 == 0 && h.length >= least && h.length <= most;
}

bool PlausibleBlock(const uint8_t* p) {
  CaptureBlockHeader b;
  std::memcpy(&b, p, sizeof b);
  return b.magic == kCaptureBlockMagic && b.rawLength > 0 && b.rawLength <= kCaptureMaxBlock &&
         b.storedLength > 0 && b.storedLength <= ZSTD_compressBound(kCaptureMaxBlock);
}

}  // namespace

const char* CaptureStopName(CaptureStop stop) {
  switch (stop) {
    case CaptureStop::kNone:
      return "reading";
    case CaptureStop::kClean:
      return "whole";
    case CaptureStop::kTorn:
      return "torn tail";
    case CaptureStop::kDamaged:
      return "damaged";
  }
  return "?";
}

CaptureReader::~CaptureReader() { Close(); }

// Clearing the pointer makes a second Close harmless and makes Next return false. The stop reason
// and the record count stay readable.
void CaptureReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool CaptureReader::Open(const std::string& path, std::string& error) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    error = std::string("cannot open: ") + std::strerror(errno);
    // The stream overload is not reached on this path, so a file left from an earlier Open must be
    // closed here.
    Close();
    return false;
  }
  return Open(stream, error);
}

bool CaptureReader::Open(std::FILE* stream, std::string& error) {
  Close();
  file_ = stream;
  position_ = 0;
  records_ = 0;
  skips_ = 0;
  skippedBytes_ = 0;
  lastSkip_ = CaptureSkip{};
  window_.clear();
  stop_ = CaptureStop::kNone;
  reason_.clear();
  block_.clear();
  blockAt_ = 0;
  size_t got = 0;
  if (!ReadExactly(&header_, sizeof header_, &got)) {
    error = "file shorter than its " + Number(sizeof header_) + "-byte header (" + Number(got) +
            " bytes)";
  } else if (std::memcmp(header_.magic, kCaptureMagic, sizeof header_.magic) != 0) {
    error = "not a capture file (no ZARNICAP magic)";
  } else if (header_.version != kCaptureVersion) {
    error = "capture version " + Number(header_.version) +
            " is not supported (this reader: " + Number(kCaptureVersion) + ")";
  } else if (header_.headerSize != sizeof header_) {
    error = "header size " + Number(header_.headerSize) + " is not " + Number(sizeof header_);
  } else if (header_.crc != CaptureFileHeaderCrc(header_)) {
    error = "header CRC mismatch";
  } else if (header_.compression != kCaptureUncompressed &&
             header_.compression != kCaptureZstdBlocks) {
    error = "unknown compression " + Number(header_.compression);
  } else {
    return true;
  }
  Close();
  return false;
}

bool CaptureReader::ReadExactly(void* target, size_t n, size_t* got) {
  // An empty vector may return a null data pointer, so a read of zero bytes does not reach fread.
  // A short read still advances position_ by what was read.
  const size_t read = n == 0 ? 0 : std::fread(target, 1, n, file_);
  position_ += read;
  if (got != nullptr) *got = read;
  return read == n;
}

// Returns false in every case, so that callers can record the stop and leave in one statement.
bool CaptureReader::Halt(CaptureStop stop, uint64_t offset, const std::string& reason) {
  stop_ = stop;
  stopOffset_ = offset;
  reason_ = reason;
  return false;
}

bool CaptureReader::CheckRecord(const CaptureRecordHeader& header, const uint8_t* payload,
                                std::string* why) {
  if (CaptureRecordCrc(header, payload) != header.crc) {
    *why = "record CRC mismatch";
    return false;
  }
  if (!CapturePayloadFits(header.kind, payload, header.length)) {
    *why = "record of kind " + Number(header.kind) + " has a payload of " + Number(header.length) +
           " bytes that does not fit its layout";
    return false;
  }
  return true;
}

bool CaptureReader::Seek(uint64_t offset) {
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  position_ = offset;
  return true;
}

// Reads the record (block) at `at` whole and checks it as Next would.
bool CaptureReader::IsWholeAt(uint64_t at) {
  if (!Seek(at)) return false;
  std::string why;
  if (header_.compression == kCaptureZstdBlocks) {
    CaptureBlockHeader block{};
    if (!ReadExactly(&block, sizeof block, nullptr) ||
        !PlausibleBlock(reinterpret_cast<const uint8_t*>(&block))) {
      return false;
    }
    stored_.resize(block.storedLength);
    return ReadExactly(stored_.data(), block.storedLength, nullptr) &&
           CaptureBlockCrc(block, stored_.data()) == block.crc;
  }
  CaptureRecordHeader header{};
  if (!ReadExactly(&header, sizeof header, nullptr) ||
      !PlausibleRecord(reinterpret_cast<const uint8_t*>(&header))) {
    return false;
  }
  payload_.resize(header.length);
  return ReadExactly(payload_.data(), header.length, nullptr) &&
         CheckRecord(header, payload_.data(), &why);
}

bool CaptureReader::FindWhole(uint64_t from, uint64_t* found) {
  const bool blocks = header_.compression == kCaptureZstdBlocks;
  const size_t headSize = blocks ? sizeof(CaptureBlockHeader) : sizeof(CaptureRecordHeader);
  window_.clear();
  windowBase_ = from;
  for (uint64_t at = from;; ++at) {
    if (at + headSize > windowBase_ + window_.size()) {
      // Refill from `at`; the file ends where fewer than a header's bytes are left.
      if (!Seek(at)) return false;
      window_.resize(kScanWindow);
      size_t got = 0;
      ReadExactly(window_.data(), window_.size(), &got);
      window_.resize(got);
      windowBase_ = at;
      if (got < headSize) return false;
    }
    const uint8_t* p = window_.data() + (at - windowBase_);
    if (blocks ? !PlausibleBlock(p) : !PlausibleRecord(p)) continue;
    if (IsWholeAt(at)) {
      *found = at;
      return true;
    }
  }
}

bool CaptureReader::Resync(uint64_t offset, const std::string& reason, bool torn) {
  uint64_t next = 0;
  if (!FindWhole(offset + 1, &next)) {
    window_.clear();
    window_.shrink_to_fit();
    return Halt(torn ? CaptureStop::kTorn : CaptureStop::kDamaged, offset, reason);
  }
  Seek(next);
  ++skips_;
  skippedBytes_ += next - offset;
  lastSkip_.offset = offset;
  lastSkip_.bytes = next - offset;
  lastSkip_.reason = reason;
  return false;  // Next reads on from there
}

bool CaptureReader::Next(CaptureRecord& out) {
  if (file_ == nullptr || stop_ != CaptureStop::kNone) return false;
  const bool blocks = header_.compression == kCaptureZstdBlocks;
  // Each damaged place passes over at least one byte, so this ends.
  for (;;) {
    const uint64_t skips = skips_;
    const bool got = blocks ? NextFromBlock(out) : NextPlain(out);
    if (got) {
      ++records_;
      return true;
    }
    if (stop_ != CaptureStop::kNone || skips_ == skips) return false;
  }
}

bool CaptureReader::NextPlain(CaptureRecord& out) {
  const uint64_t offset = position_;
  size_t got = 0;
  if (!ReadExactly(&out.header, sizeof out.header, &got)) {
    if (got == 0) return Halt(CaptureStop::kClean, offset, "end of file");
    return Resync(offset, "record header cut after " + Number(got) + " bytes", true);
  }
  if (out.header.length > kCaptureMaxPayload) {
    return Resync(offset, "record length " + Number(out.header.length) + " above the limit");
  }
  payload_.resize(out.header.length);
  if (!ReadExactly(payload_.data(), out.header.length, &got)) {
    return Resync(
        offset,
        "record cut after " + Number(got) + " of " + Number(out.header.length) + " payload bytes",
        true);
  }
  std::string why;
  if (!CheckRecord(out.header, payload_.data(), &why)) return Resync(offset, why);
  out.payload = payload_.data();
  out.offset = offset;
  return true;
}

bool CaptureReader::ReadBlock() {
  const uint64_t offset = position_;
  CaptureBlockHeader block{};
  size_t got = 0;
  if (!ReadExactly(&block, sizeof block, &got)) {
    if (got == 0) return Halt(CaptureStop::kClean, offset, "end of file");
    return Resync(offset, "block header cut after " + Number(got) + " bytes", true);
  }
  if (block.magic != kCaptureBlockMagic) return Resync(offset, "no block magic");
  if (block.rawLength == 0 || block.rawLength > kCaptureMaxBlock || block.storedLength == 0 ||
      block.storedLength > ZSTD_compressBound(kCaptureMaxBlock)) {
    return Resync(offset, "block lengths " + Number(block.storedLength) + "/" +
                              Number(block.rawLength) + " outside the limits");
  }
  stored_.resize(block.storedLength);
  if (!ReadExactly(stored_.data(), block.storedLength, &got)) {
    return Resync(offset,
                  "block cut after " + Number(got) + " of " + Number(block.storedLength) + " bytes",
                  true);
  }
  if (CaptureBlockCrc(block, stored_.data()) != block.crc) {
    return Resync(offset, "block CRC mismatch");
  }
  block_.resize(block.rawLength);
  const size_t raw = ZSTD_decompress(block_.data(), block_.size(), stored_.data(), stored_.size());
  if (ZSTD_isError(raw) != 0 || raw != block.rawLength) {
    block_.clear();
    return Resync(offset, "block does not decompress to its length");
  }
  blockAt_ = 0;
  blockOffset_ = offset;
  return true;
}

bool CaptureReader::NextFromBlock(CaptureRecord& out) {
  if (blockAt_ >= block_.size() && !ReadBlock()) return false;
  const size_t left = block_.size() - blockAt_;
  std::string why;
  if (left < sizeof out.header) {
    why = "block ends inside a record header";
  } else {
    std::memcpy(&out.header, block_.data() + blockAt_, sizeof out.header);
    if (out.header.length > left - sizeof out.header) {
      why = "record length " + Number(out.header.length) + " runs past its block";
    } else if (CheckRecord(out.header, block_.data() + blockAt_ + sizeof out.header, &why)) {
      const uint8_t* payload = block_.data() + blockAt_ + sizeof out.header;
      blockAt_ += sizeof out.header + out.header.length;
      out.payload = payload;
      out.offset = blockOffset_;
      return true;
    }
  }
  // The rest of this block is passed over; the file is at the next block.
  ++skips_;
  skippedBytes_ += left;
  lastSkip_.offset = blockOffset_;
  lastSkip_.bytes = left;
  lastSkip_.reason = why + " (the rest of the block, " + Number(left) + " bytes, skipped)";
  blockAt_ = block_.size();
  return false;
}
