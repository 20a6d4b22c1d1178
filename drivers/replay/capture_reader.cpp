/*
 * Delivers the records of a capture one at a time. Open resets all state and validates the file
 * header; each Next then takes a record either straight from the file or from the current
 * decompressed block, as the header's compression says. Both paths finish in CheckRecord, and each
 * stop goes through Halt, whose state makes further Next calls return false until another Open.
 * Offsets in the stop report come from position_, which ReadExactly advances.
 */
#include "drivers/replay/capture_reader.h"

#include <zstd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Number(uint64_t v) { return std::to_string(v); }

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

// Ownership passes at once: the stream is closed here even when the header is refused.
bool CaptureReader::Open(std::FILE* stream, std::string& error) {
  Close();
  file_ = stream;
  position_ = 0;
  records_ = 0;
  stop_ = CaptureStop::kNone;
  reason_.clear();
  // With an empty block and a zero cursor the first NextFromBlock reads a new block instead of
  // serving leftovers of the previous file.
  block_.clear();
  blockAt_ = 0;
  size_t got = 0;
  // The order decides which reason is reported: a file of another type fails on its magic, not on
  // a CRC. Compression is judged after the CRC, so an unknown value there is not just a corrupted
  // byte.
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
                                uint64_t offset) {
  if (CaptureRecordCrc(header, payload) != header.crc) {
    return Halt(CaptureStop::kDamaged, offset, "record CRC mismatch");
  }
  // Consumers copy fixed structs out of the payload without testing its length, so they depend on
  // this check.
  if (!CapturePayloadFits(header.kind, payload, header.length)) {
    return Halt(CaptureStop::kDamaged, offset,
                "record of kind " + Number(header.kind) + " has a payload of " +
                    Number(header.length) + " bytes that does not fit its layout");
  }
  return true;
}

bool CaptureReader::Next(CaptureRecord& out) {
  if (file_ == nullptr || stop_ != CaptureStop::kNone) return false;
  const bool got = header_.compression == kCaptureZstdBlocks ? NextFromBlock(out) : NextPlain(out);
  if (got) ++records_;
  return got;
}

bool CaptureReader::NextPlain(CaptureRecord& out) {
  const uint64_t offset = position_;
  size_t got = 0;
  if (!ReadExactly(&out.header, sizeof out.header, &got)) {
    // No bytes at all means the file ended at a boundary; a single byte of a header already counts
    // as torn.
    if (got == 0) return Halt(CaptureStop::kClean, offset, "end of file");
    return Halt(CaptureStop::kTorn, offset, "record header cut after " + Number(got) + " bytes");
  }
  // The CRC can only be checked once the payload is read, so the length is still unproven here and
  // must be bounded before it sizes the buffer.
  if (out.header.length > kCaptureMaxPayload) {
    return Halt(CaptureStop::kDamaged, offset,
                "record length " + Number(out.header.length) + " above the limit");
  }
  // The buffer is reused, which is why the payload pointer of the previous record ends here.
  payload_.resize(out.header.length);
  if (!ReadExactly(payload_.data(), out.header.length, &got)) {
    return Halt(
        CaptureStop::kTorn, offset,
        "record cut after " + Number(got) + " of " + Number(out.header.length) + " payload bytes");
  }
  if (!CheckRecord(out.header, payload_.data(), offset)) return false;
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
    return Halt(CaptureStop::kTorn, offset, "block header cut after " + Number(got) + " bytes");
  }
  if (block.magic != kCaptureBlockMagic) {
    return Halt(CaptureStop::kDamaged, offset, "no block magic");
  }
  // A raw length of zero would leave nothing for NextFromBlock to parse. The stored length may
  // exceed the raw limit a little, since zstd output can grow on incompressible data;
  // ZSTD_compressBound gives that worst case.
  if (block.rawLength == 0 || block.rawLength > kCaptureMaxBlock || block.storedLength == 0 ||
      block.storedLength > ZSTD_compressBound(kCaptureMaxBlock)) {
    return Halt(CaptureStop::kDamaged, offset,
                "block lengths " + Number(block.storedLength) + "/" + Number(block.rawLength) +
                    " outside the limits");
  }
  stored_.resize(block.storedLength);
  if (!ReadExactly(stored_.data(), block.storedLength, &got)) {
    return Halt(CaptureStop::kTorn, offset,
                "block cut after " + Number(got) + " of " + Number(block.storedLength) + " bytes");
  }
  if (CaptureBlockCrc(block, stored_.data()) != block.crc) {
    return Halt(CaptureStop::kDamaged, offset, "block CRC mismatch");
  }
  block_.resize(block.rawLength);
  // The target has exactly the announced size, so longer output makes zstd report an error, and
  // shorter output fails the comparison with rawLength.
  const size_t raw = ZSTD_decompress(block_.data(), block_.size(), stored_.data(), stored_.size());
  if (ZSTD_isError(raw) != 0 || raw != block.rawLength) {
    return Halt(CaptureStop::kDamaged, offset, "block does not decompress to its length");
  }
  blockAt_ = 0;
  blockOffset_ = offset;
  return true;
}

bool CaptureReader::NextFromBlock(CaptureRecord& out) {
  if (blockAt_ >= block_.size() && !ReadBlock()) return false;
  const size_t left = block_.size() - blockAt_;
  // Records do not span blocks. The block has already passed its CRC, so a cut record inside it is
  // damage and not a torn tail.
  if (left < sizeof out.header) {
    return Halt(CaptureStop::kDamaged, blockOffset_, "block ends inside a record header");
  }
  std::memcpy(&out.header, block_.data() + blockAt_, sizeof out.header);
  // The test above ensures that left covers the header, so this subtraction cannot wrap, whereas
  // adding to an unchecked length might.
  if (out.header.length > left - sizeof out.header) {
    return Halt(CaptureStop::kDamaged, blockOffset_,
                "record length " + Number(out.header.length) + " runs past its block");
  }
  const uint8_t* payload = block_.data() + blockAt_ + sizeof out.header;
  if (!CheckRecord(out.header, payload, blockOffset_)) return false;
  // The payload is not copied: it points into block_, which stays as it is until a later Next
  // needs another block.
  blockAt_ += sizeof out.header + out.header.length;
  out.payload = payload;
  out.offset = blockOffset_;
  return true;
}
