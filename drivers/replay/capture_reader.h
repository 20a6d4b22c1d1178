// CaptureReader: reads a capture file (zarni/capture.h) record by record and
// checks everything it reads: the header (magic, version, size, CRC,
// compression), each block (magic, lengths, CRC, zstd), each record (length,
// CRC, kind, payload layout). Next hands out only whole, checked records.
//
// After a damaged record the reader resynchronises: it scans forward, byte
// by byte, for the next record header whose kind is known, whose length is
// within its kind's bound and whose CRC matches (compressed: for the next
// block whose header and CRC check out; damage inside a block skips the rest
// of that block), and reads on from there. Each such skip is counted, with
// where it began, why, and how many bytes it passed over (LastSkip). The
// reading stops at the end of the file, and says how:
//
//   kClean    the file ended at a record (or block) boundary;
//   kTorn     the file ends inside the last record (or block): the tail a
//             killed process leaves; everything before it was read;
//   kDamaged  a record or block is wrong and no whole record follows it.
//
// Lengths are checked against the format's limits before anything is
// allocated or copied, so no input makes the reader read past a buffer or
// allocate more than a few MiB. Nothing is thrown.
//
// Thread-safety: none; one reader per thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zarni/capture.h"

enum class CaptureStop { kNone, kClean, kTorn, kDamaged };

// One stretch of the file passed over after damage.
struct CaptureSkip {
  uint64_t offset = 0;  // of the damaged record or block
  uint64_t bytes = 0;   // passed over (inside a block: its record bytes)
  std::string reason;
};

struct CaptureRecord {
  CaptureRecordHeader header{};
  const uint8_t* payload = nullptr;  // header.length bytes, valid until the next Next
  uint64_t offset = 0;               // file offset of the record (of its block when compressed)
};

class CaptureReader {
 public:
  CaptureReader() = default;
  ~CaptureReader();
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Opens the file and checks its header; false with the reason in `error`
  // (the reader is then closed).
  bool Open(const std::string& path, std::string& error);
  // The same for an open stream, which the reader then owns and closes.
  bool Open(std::FILE* stream, std::string& error);
  void Close();

  const CaptureFileHeader& Header() const { return header_; }

  // The next whole, checked record; false once the reading stopped (Stop).
  bool Next(CaptureRecord& out);

  CaptureStop Stop() const { return stop_; }
  const std::string& StopReason() const { return reason_; }
  uint64_t StopOffset() const { return stopOffset_; }
  uint64_t Records() const { return records_; }
  // Damaged places passed over so far, their bytes, and the last of them.
  uint64_t Skips() const { return skips_; }
  uint64_t SkippedBytes() const { return skippedBytes_; }
  const CaptureSkip& LastSkip() const { return lastSkip_; }

 private:
  bool NextPlain(CaptureRecord& out);
  bool NextFromBlock(CaptureRecord& out);
  bool ReadBlock();
  // Reads exactly n bytes; false (with *got set) when the file ends first.
  bool ReadExactly(void* target, size_t n, size_t* got);
  bool Halt(CaptureStop stop, uint64_t offset, const std::string& reason);
  // Damage at `offset`: when a whole record (block) follows it, the file is
  // positioned there and the skip noted; else the reading stops. False.
  // `torn`: the damage is a record (block) the end of the file cuts, which is
  // a torn tail unless a whole record follows it.
  bool Resync(uint64_t offset, const std::string& reason, bool torn = false);
  // The offset of the first whole record (block) in [from, end of file), or
  // false.
  bool FindWhole(uint64_t from, uint64_t* found);
  bool IsWholeAt(uint64_t at);
  bool Seek(uint64_t offset);
  bool CheckRecord(const CaptureRecordHeader& header, const uint8_t* payload, std::string* why);

  std::FILE* file_ = nullptr;
  CaptureFileHeader header_{};
  uint64_t position_ = 0;  // file offset of the next byte to read
  std::vector<uint8_t> payload_;
  std::vector<uint8_t> stored_;  // a compressed block as read
  std::vector<uint8_t> block_;   // its records
  size_t blockAt_ = 0;
  uint64_t blockOffset_ = 0;
  CaptureStop stop_ = CaptureStop::kNone;
  std::string reason_;
  uint64_t stopOffset_ = 0;
  uint64_t records_ = 0;
  uint64_t skips_ = 0;
  uint64_t skippedBytes_ = 0;
  CaptureSkip lastSkip_;
  std::vector<uint8_t> window_;  // bytes scanned for a header, from windowBase_
  uint64_t windowBase_ = 0;
};

const char* CaptureStopName(CaptureStop stop);
