// The capture reader (and zarnicap's record descriptions) on arbitrary input.
//
// Input: a mode byte, then
//   mode 0  the file as it stands;
//   mode 1  the rest after a valid uncompressed header;
//   mode 2  the rest after a valid zstd-block header;
//   mode 3  a compression byte, then records {u8 kind, u16 length, bytes}
//           written with valid CRCs (compressed: all in one valid block),
//           so that the payload layouts are reached.
// Checked besides memory safety:
//  - every record handed out has a known kind and a payload that fits it;
//  - the reader ends with a stop reason; uncompressed, after at most one
//    record per 28 bytes of file;
//  - in mode 3, when every payload fits its kind, the reading ends whole
//    after exactly all records; else the records before the first that does
//    not fit come first, at least one damaged place is passed over, and
//    compressed (all in one block) nothing after that record is read.
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/replay/capture_reader.h"
#include "fuzz/support/byte_reader.h"
#include "tools/zarnicap/capture_list.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

std::vector<uint8_t> Header(uint8_t compression) {
  CaptureFileHeader h{};
  std::memcpy(h.magic, kCaptureMagic, sizeof h.magic);
  h.version = kCaptureVersion;
  h.headerSize = sizeof h;
  h.compression = compression;
  h.localDate = 20270115;
  h.localTime = 93000;
  std::memcpy(h.driverFile, "libzarnisim.so", 14);
  h.crc = CaptureFileHeaderCrc(h);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
  return std::vector<uint8_t>(p, p + sizeof h);
}

void Append(std::vector<uint8_t>& out, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  const uint8_t mode = in.U8() % 4;
  std::vector<uint8_t> file;
  size_t expected = 0;
  bool allFit = true;
  if (mode == 0) {
    file = in.Bytes(in.Remaining());
  } else if (mode == 1 || mode == 2) {
    file = Header(mode == 1 ? kCaptureUncompressed : kCaptureZstdBlocks);
    const std::vector<uint8_t> rest = in.Bytes(in.Remaining());
    file.insert(file.end(), rest.begin(), rest.end());
  } else {
    const bool zstd = (in.U8() & 1) != 0;
    file = Header(zstd ? kCaptureZstdBlocks : kCaptureUncompressed);
    std::vector<uint8_t> records;
    uint64_t mono = 1000;
    while (!in.Empty()) {
      CaptureRecordHeader h{};
      h.kind = in.U8();
      const std::vector<uint8_t> payload = in.Run(2048);
      h.length = static_cast<uint32_t>(payload.size());
      h.monoNs = mono += 1000;
      h.localDate = 20270115;
      h.localMs = 34200000;
      h.crc = CaptureRecordCrc(h, payload.data());
      Append(records, &h, sizeof h);
      Append(records, payload.data(), payload.size());
      if (allFit && CapturePayloadFits(h.kind, payload.data(), h.length)) {
        ++expected;
      } else {
        allFit = false;
      }
    }
    if (!zstd) {
      file.insert(file.end(), records.begin(), records.end());
    } else if (!records.empty()) {
      std::vector<uint8_t> stored(ZSTD_compressBound(records.size()));
      const size_t n =
          ZSTD_compress(stored.data(), stored.size(), records.data(), records.size(), 1);
      Check(ZSTD_isError(n) == 0, "zstd compresses");
      CaptureBlockHeader b{kCaptureBlockMagic, static_cast<uint32_t>(n),
                           static_cast<uint32_t>(records.size()), 0};
      b.crc = CaptureBlockCrc(b, stored.data());
      Append(file, &b, sizeof b);
      Append(file, stored.data(), n);
    }
  }

  std::FILE* stream = fmemopen(file.empty() ? nullptr : file.data(), file.size(), "rb");
  if (stream == nullptr) return 0;  // glibc refuses an empty buffer
  CaptureReader reader;
  std::string error;
  if (!reader.Open(stream, error)) {
    Check(mode == 0, "a valid header opens");
    Check(!error.empty(), "a refused header has a reason");
    return 0;
  }
  CaptureRecord record;
  size_t count = 0;
  size_t total = 0;  // mode 3: records written
  if (mode == 3) {
    for (size_t at = sizeof(CaptureFileHeader); at < file.size();) {
      if (reader.Header().compression != kCaptureUncompressed) break;
      CaptureRecordHeader h;
      std::memcpy(&h, file.data() + at, sizeof h);
      at += sizeof h + h.length;
      ++total;
    }
  }
  std::vector<uint64_t> monos;
  while (reader.Next(record)) {
    ++count;
    const uint64_t mono = record.header.monoNs;
    monos.push_back(mono);
    Check(record.header.kind >= kCaptureKindFirst && record.header.kind <= kCaptureKindLast,
          "known kind");
    Check(CapturePayloadFits(record.header.kind, record.payload, record.header.length),
          "payload fits its kind");
    const std::string text = DescribePayload(record);
    (void)text;
  }
  Check(reader.Stop() != CaptureStop::kNone, "a stop reason");
  if (reader.Header().compression == kCaptureUncompressed) {
    Check(count <= file.size() / sizeof(CaptureRecordHeader), "at most one record per 28 bytes");
  }
  if (mode == 3) {
    Check(count >= expected, "the records before the first that does not fit are read");
    for (size_t i = 0; i < expected; ++i) {
      Check(monos[i] == 1000 + 1000 * (i + 1), "first the records before the first misfit");
    }
    if (allFit) {
      Check(reader.Stop() == CaptureStop::kClean && reader.Skips() == 0, "whole when all fit");
      if (reader.Header().compression == kCaptureUncompressed) {
        Check(count == total, "every record when all fit");
      }
    } else {
      Check(reader.Skips() > 0 || reader.Stop() == CaptureStop::kDamaged,
            "a misfit is damage passed over or where the reading stops");
      if (reader.Header().compression != kCaptureUncompressed) {
        Check(count == expected, "compressed, the rest of the block is skipped");
      }
    }
  }
  return 0;
}
