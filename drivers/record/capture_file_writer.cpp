/*
 * Turns records into file bytes in two stages: Append frames each one with a header and CRC and
 * leaves it in pending_, and WritePending moves the pending bytes to the file, packed or as they
 * are. Flush decides whether they are due, while Close writes them regardless. A failed write sets
 * failed_, which stays set until the next Open, so Append can return nothing and later Flush and
 * Close calls still report the failure. Nothing is retried: pending_ is emptied even when its
 * write failed.
 */
#include "drivers/record/capture_file_writer.h"

#include <zstd.h>

#include <cerrno>
#include <cstring>

void CaptureLocalTime(std::time_t seconds, int32_t& date, int32_t& hhmmss) {
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) {
    date = 0;
    hhmmss = 0;
    return;
  }
  date = (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
  hhmmss = parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec;
}

CaptureFileWriter::~CaptureFileWriter() { Close(); }

bool CaptureFileWriter::Open(const std::string& path, bool compress, uint32_t blockBytes,
                             uint32_t flushMs, const std::string& driverFile, std::string& error) {
  Close();
  // The x makes creation exclusive: if the name exists by now, fopen fails and the reason comes
  // back through errno.
  file_ = std::fopen(path.c_str(), "wbx");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  // Unbuffered: every piece handed to fwrite goes to the file in one write.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  compress_ = compress;
  blockBytes_ = blockBytes;
  flushNs_ = static_cast<uint64_t>(flushMs) * 1000000u;
  failed_ = false;
  records_ = 0;
  bytes_ = 0;
  pending_.clear();

  CaptureFileHeader header{};
  std::memcpy(header.magic, kCaptureMagic, sizeof header.magic);
  header.version = kCaptureVersion;
  header.headerSize = sizeof header;
  header.compression = compress ? kCaptureZstdBlocks : kCaptureUncompressed;
  CaptureLocalTime(std::time(nullptr), header.localDate, header.localTime);
  // A longer name is cut to the field; a shorter one is followed by the zeros from header{}. A
  // name that fills the field has no terminating zero.
  std::memcpy(
      header.driverFile, driverFile.data(),
      driverFile.size() < sizeof header.driverFile ? driverFile.size() : sizeof header.driverFile);
  // Computed last, from the filled header; a field changed after this would no longer match it.
  header.crc = CaptureFileHeaderCrc(header);
  if (!WriteBytes(&header, sizeof header) || std::fflush(file_) != 0) {
    error = std::strerror(errno);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

void CaptureFileWriter::LocalStamp(int64_t wallNs, uint32_t& date, uint32_t& ms) {
  const int64_t second = wallNs / 1000000000;
  // Records come many to a second, so the calendar conversion runs only when the second changes.
  if (second != stampSecond_) {
    int32_t d = 0;
    int32_t t = 0;
    CaptureLocalTime(static_cast<std::time_t>(second), d, t);
    stampSecond_ = second;
    stampDate_ = static_cast<uint32_t>(d);
    // Unpacks hhmmss: 91530 gives 9 * 3600 + 15 * 60 + 30 = 33330 seconds, and a moment 250 ms
    // into that second gets ms = 33330250.
    stampSecondOfDay_ = static_cast<uint32_t>(t / 10000 * 3600 + t / 100 % 100 * 60 + t % 100);
  }
  date = stampDate_;
  ms = stampSecondOfDay_ * 1000 + static_cast<uint32_t>(wallNs / 1000000 % 1000);
}

void CaptureFileWriter::Append(uint8_t kind, uint64_t monoNs, int64_t wallNs,
                               const uint8_t* payload, uint32_t length) {
  if (file_ == nullptr) return;
  if (length > kCaptureMaxPayload) length = kCaptureMaxPayload;
  const size_t need = sizeof(CaptureRecordHeader) + length;
  // The open block is written before a record that would overfill it: with a limit of 65536, 60000
  // bytes pending and 8000 needed, the 60000 go out and the record starts the next block.
  if (compress_ && !pending_.empty() && pending_.size() + need > blockBytes_) WritePending();
  CaptureRecordHeader header{};
  header.length = length;
  header.kind = kind;
  header.monoNs = monoNs;
  LocalStamp(wallNs, header.localDate, header.localMs);
  header.crc = CaptureRecordCrc(header, payload);
  if (pending_.empty()) blockOpenedNs_ = monoNs;
  const size_t at = pending_.size();
  pending_.resize(at + need);
  std::memcpy(pending_.data() + at, &header, sizeof header);
  if (length > 0) std::memcpy(pending_.data() + at + sizeof header, payload, length);
  ++records_;
}

bool CaptureFileWriter::Flush(uint64_t nowMonoNs) {
  if (file_ == nullptr || pending_.empty()) return !failed_;
  // An uncompressed file skips this test and writes on each call. The age counts from the block's
  // first record, so a steady trickle of records cannot postpone the write.
  if (compress_ && pending_.size() < blockBytes_ && nowMonoNs - blockOpenedNs_ < flushNs_) {
    return !failed_;
  }
  return WritePending();
}

bool CaptureFileWriter::WritePending() {
  if (pending_.empty()) return !failed_;
  bool ok;
  if (compress_) {
    // Sized for the worst case, so compression cannot run out of room; the vector therefore ends
    // in slack beyond the stored bytes.
    packed_.resize(ZSTD_compressBound(pending_.size()));
    const size_t stored =
        ZSTD_compress(packed_.data(), packed_.size(), pending_.data(), pending_.size(), 3);
    if (ZSTD_isError(stored) != 0) {
      failed_ = true;
      pending_.clear();
      return false;
    }
    CaptureBlockHeader block{};
    block.magic = kCaptureBlockMagic;
    block.storedLength = static_cast<uint32_t>(stored);
    block.rawLength = static_cast<uint32_t>(pending_.size());
    block.crc = CaptureBlockCrc(block, packed_.data());
    // Header and bytes in one write, so a kill leaves a block whole or cut.
    std::vector<uint8_t>& out = packed_;
    out.insert(out.begin(), reinterpret_cast<const uint8_t*>(&block),
               reinterpret_cast<const uint8_t*>(&block) + sizeof block);
    // The length is given explicitly because out still carries the unused part of the bound behind
    // the compressed bytes.
    ok = WriteBytes(out.data(), sizeof block + stored);
  } else {
    ok = WriteBytes(pending_.data(), pending_.size());
  }
  pending_.clear();
  if (ok && std::fflush(file_) != 0) ok = false;
  if (!ok) failed_ = true;
  return ok;
}

bool CaptureFileWriter::WriteBytes(const void* data, size_t length) {
  if (std::fwrite(data, 1, length, file_) != length) return false;
  bytes_ += length;
  return true;
}

bool CaptureFileWriter::Close() {
  if (file_ == nullptr) return true;
  // The file is closed even when this last write fails; ok carries the failure to the result.
  bool ok = WritePending();
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  return ok && !failed_;
}
