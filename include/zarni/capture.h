// The capture file: everything that crossed one driver's interface, as the
// recording driver (libzarnirecord.so) writes it and the replay driver
// (libzarnireplay.so) and zarnicap read it. docs/capture.md describes the
// format for readers of other programs.
//
// A capture is a 64-byte CaptureFileHeader followed by records. Uncompressed,
// the records follow the header back to back. Block-compressed (zstd), the
// header is followed by blocks: a CaptureBlockHeader and the compressed bytes
// of a whole number of records. Every record is a CaptureRecordHeader and its
// payload; the CRC-32C of the record covers the header from `kind` on and
// the payload, so a reader detects a damaged record, and a record cut short
// by a killed process (a torn tail) is seen by its length.
//
// All records are packed little-endian; the payloads of the kinds are the
// structs below, most followed by bytes as the comment says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zarni/driver_api.h"

constexpr char kCaptureMagic[8] = {'Z', 'A', 'R', 'N', 'I', 'C', 'A', 'P'};
constexpr uint16_t kCaptureVersion = 1;
constexpr uint8_t kCaptureUncompressed = 0;
constexpr uint8_t kCaptureZstdBlocks = 1;
constexpr uint32_t kCaptureBlockMagic = 0x4B4C425A;  // "ZBLK"
// Largest payload of one record and largest uncompressed block: anything
// larger is damage.
constexpr uint32_t kCaptureMaxPayload = 1u << 20;
constexpr uint32_t kCaptureMaxBlock = 4u << 20;

enum class CaptureKind : uint8_t {
  kBegin = 1,        // CaptureBegin + the real driver's path (text, no NUL)
  kEnd = 2,          // CaptureEnd
  kMarketInfo = 3,   // CaptureMarketInfo + `categories` CategoryInfo entries
  kFrameCount = 4,   // CaptureFrameCount
  kPulledFrame = 5,  // CapturePulledFrame + the frame bytes (result bytes when 0 < result <= size)
  kPushedFrame = 6,  // CapturePushedFrame + the frame bytes as given to the data callback
  kStatus = 7,       // CaptureStatus
  kDriverInfo = 8,   // CaptureDriverInfo
  kVersion = 9,      // CaptureVersion
  kUnitCode = 10,    // CaptureUnitCode
  kLost = 11,        // CaptureLost: records the recorder could not keep (buffer full)
};
constexpr uint8_t kCaptureKindFirst = 1;
constexpr uint8_t kCaptureKindLast = 11;

#pragma pack(push, 1)

struct CaptureFileHeader {
  char magic[8];          // "ZARNICAP"
  uint16_t version;       // kCaptureVersion
  uint16_t headerSize;    // 64
  uint8_t compression;    // kCaptureUncompressed or kCaptureZstdBlocks
  uint8_t reserved13[3];  // 0
  int32_t localDate;      // yyyymmdd when the capture was opened (local time)
  int32_t localTime;      // hhmmss
  char driverFile[36];    // file name of the recorded driver library, NUL-padded
  uint32_t crc;           // CRC-32C of bytes 0..59
};
static_assert(sizeof(CaptureFileHeader) == 64);
static_assert(offsetof(CaptureFileHeader, compression) == 12);
static_assert(offsetof(CaptureFileHeader, localDate) == 16);
static_assert(offsetof(CaptureFileHeader, driverFile) == 24);
static_assert(offsetof(CaptureFileHeader, crc) == 60);

struct CaptureRecordHeader {
  uint32_t length;    // payload bytes after this header
  uint32_t crc;       // CRC-32C of bytes 8..27 of this header and of the payload
  uint8_t kind;       // CaptureKind
  uint8_t reserved9;  // 0
  uint16_t reserved10;
  uint64_t monoNs;     // monotonic clock (CLOCK_MONOTONIC) of the call, nanoseconds
  uint32_t localDate;  // local date of the call, yyyymmdd
  uint32_t localMs;    // local time of the call, milliseconds after midnight
};
static_assert(sizeof(CaptureRecordHeader) == 28);
static_assert(offsetof(CaptureRecordHeader, kind) == 8);
static_assert(offsetof(CaptureRecordHeader, monoNs) == 12);
static_assert(offsetof(CaptureRecordHeader, localDate) == 20);
static_assert(offsetof(CaptureRecordHeader, localMs) == 24);

struct CaptureBlockHeader {
  uint32_t magic;         // kCaptureBlockMagic
  uint32_t storedLength;  // compressed bytes after this header
  uint32_t rawLength;     // bytes of whole records once decompressed
  uint32_t crc;           // CRC-32C of bytes 0..11 of this header and of the stored bytes
};
static_assert(sizeof(CaptureBlockHeader) == 16);

struct CaptureBegin {
  int32_t result;  // BeginWork's result
};
struct CaptureEnd {
  int32_t result;  // EndWork's result
};
struct CaptureMarketInfo {
  uint32_t count;      // categories the caller asked for
  int32_t result;      // GetMarketInfo's result
  uint8_t categories;  // CategoryInfo entries that follow (the caller's, after the call)
  MarketInfo info;     // the caller's MarketInfo after the call
};
static_assert(sizeof(CaptureMarketInfo) == 27);
struct CaptureFrameCount {
  uint32_t cls, kind, arg3, arg4;
  int32_t result;
};
static_assert(sizeof(CaptureFrameCount) == 20);
struct CapturePulledFrame {
  uint32_t cls, kind, arg3, arg4, index, size;
  int32_t result;
};
static_assert(sizeof(CapturePulledFrame) == 28);
struct CapturePushedFrame {
  uint8_t cls, kind, extra, reserved;
};
static_assert(sizeof(CapturePushedFrame) == 4);
struct CaptureStatus {
  int32_t result;
  DriverStatusRecord status;
};
static_assert(sizeof(CaptureStatus) == 49);
struct CaptureDriverInfo {
  int32_t result;
  DriverInfo info;
};
static_assert(sizeof(CaptureDriverInfo) == 176);
struct CaptureVersion {
  uint32_t version;
};
struct CaptureUnitCode {
  uint32_t subUnitId;
  int32_t result;
};
struct CaptureLost {
  uint32_t records;  // records dropped since the last CaptureLost
  uint32_t bytes;    // their payload bytes (saturating)
};

#pragma pack(pop)

// Short lower-case name of a kind ("pushed", "snapshot" is a pulled frame of
// kind 18, …) for listings; "unknown" outside the known kinds.
inline const char* CaptureKindName(uint8_t kind) {
  static constexpr const char* kNames[] = {"unknown", "begin",   "end",      "marketinfo",
                                           "count",   "pulled",  "pushed",   "status",
                                           "drvinfo", "version", "unitcode", "lost"};
  return kind >= kCaptureKindFirst && kind <= kCaptureKindLast ? kNames[kind] : kNames[0];
}

// CRC-32C (Castagnoli, reflected, init and final xor 0xFFFFFFFF), computed
// with a table built at compile time. Crc32c(data, n, Crc32c(a, m)) continues
// a CRC over a second piece.
namespace capture_detail {
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

#if defined(__x86_64__)
// The same CRC with the SSE 4.2 instruction, eight bytes a step.
__attribute__((target("sse4.2"))) inline uint32_t Crc32cSse42(const uint8_t* p, size_t n,
                                                              uint32_t c) {
  uint64_t wide = c;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    __builtin_memcpy(&word, p, sizeof word);
    wide = __builtin_ia32_crc32di(wide, word);
  }
  c = static_cast<uint32_t>(wide);
  for (; n > 0; --n, ++p) c = __builtin_ia32_crc32qi(c, *p);
  return c;
}
#endif
}  // namespace capture_detail

inline uint32_t Crc32c(const void* data, size_t length, uint32_t previous = 0) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~previous;
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return ~capture_detail::Crc32cSse42(p, length, c);
#endif
  for (size_t i = 0; i < length; ++i) c = capture_detail::kCrcTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  return ~c;
}

// The CRC of a record: header bytes 8..27, then the payload.
inline uint32_t CaptureRecordCrc(const CaptureRecordHeader& header, const void* payload) {
  const uint32_t head = Crc32c(reinterpret_cast<const uint8_t*>(&header) + 8, sizeof header - 8);
  return Crc32c(payload, header.length, head);
}

inline uint32_t CaptureFileHeaderCrc(const CaptureFileHeader& header) {
  return Crc32c(&header, offsetof(CaptureFileHeader, crc));
}

inline uint32_t CaptureBlockCrc(const CaptureBlockHeader& header, const void* stored) {
  return Crc32c(stored, header.storedLength, Crc32c(&header, 12));
}

// True when a payload of `length` bytes has the layout of its kind: at least
// the kind's struct, and for market information exactly the categories it
// announces. A reader treats any other record as damage.
inline bool CapturePayloadFits(uint8_t kind, const uint8_t* payload, uint32_t length) {
  switch (static_cast<CaptureKind>(kind)) {
    case CaptureKind::kBegin:
      return length >= sizeof(CaptureBegin);
    case CaptureKind::kEnd:
      return length == sizeof(CaptureEnd);
    case CaptureKind::kMarketInfo:
      return length >= sizeof(CaptureMarketInfo) &&
             length == sizeof(CaptureMarketInfo) +
                           static_cast<uint32_t>(payload[offsetof(CaptureMarketInfo, categories)]) *
                               sizeof(CategoryInfo);
    case CaptureKind::kFrameCount:
      return length == sizeof(CaptureFrameCount);
    case CaptureKind::kPulledFrame:
      return length >= sizeof(CapturePulledFrame);
    case CaptureKind::kPushedFrame:
      return length >= sizeof(CapturePushedFrame);
    case CaptureKind::kStatus:
      return length == sizeof(CaptureStatus);
    case CaptureKind::kDriverInfo:
      return length == sizeof(CaptureDriverInfo);
    case CaptureKind::kVersion:
      return length == sizeof(CaptureVersion);
    case CaptureKind::kUnitCode:
      return length == sizeof(CaptureUnitCode);
    case CaptureKind::kLost:
      return length == sizeof(CaptureLost);
  }
  return false;
}
