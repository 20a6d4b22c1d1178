/*
 * Collects capture records in memory and writes each batch in one piece at a tracked end of file.
 * Append stamps and queues records, and Flush decides when WritePending turns them into plain
 * bytes or a zstd block for WriteBytes. The tracked end moves only after a whole batch is written,
 * so the next batch overwrites whatever a failed one left. Dropped counts are carried from batch
 * to batch until a write succeeds. Without an open file, Append discards its record and Flush and
 * Close return true.
 */
#include "drivers/record/capture_file_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

namespace {

int64_t ClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The lost record holds 32-bit counts. A larger total is pinned at the maximum, as a plain cast
// would turn 5,000,000,000 into 705,032,704.
uint32_t Saturated(uint64_t value) {
  return static_cast<uint32_t>(value > 0xFFFFFFFFu ? 0xFFFFFFFFu : value);
}

}  // namespace

// Packs the fields as decimal digits, so 09:05:30 becomes 90530 without a leading zero. Both
// results are 0 when the conversion fails.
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

// The result of Close is lost here; a caller that must know whether the last batch was written
// calls Close itself.
CaptureFileWriter::~CaptureFileWriter() { Close(); }

bool CaptureFileWriter::Open(const std::string& path, bool compress, uint32_t blockBytes,
                             uint32_t flushMs, const std::string& driverFile, std::string& error) {
  // Writes out a file still open before the counters below are reset for the new one.
  Close();
  // Created new, never over an existing file; plain writes, one per batch.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  compress_ = compress;
  blockBytes_ = blockBytes;
  flushNs_ = static_cast<uint64_t>(flushMs) * 1000000u;
  whole_ = 0;
  failing_ = false;
  records_ = 0;
  bytes_ = 0;
  pendingRecords_ = 0;
  pendingPayload_ = 0;
  droppedRecords_ = 0;
  droppedBytes_ = 0;
  pending_.clear();

  CaptureFileHeader header{};
  std::memcpy(header.magic, kCaptureMagic, sizeof header.magic);
  header.version = kCaptureVersion;
  header.headerSize = sizeof header;
  header.compression = compress ? kCaptureZstdBlocks : kCaptureUncompressed;
  CaptureLocalTime(std::time(nullptr), header.localDate, header.localTime);
  // A name shorter than the field is padded with zeros from the cleared header; one that fills it
  // has no terminator.
  std::memcpy(
      header.driverFile, driverFile.data(),
      driverFile.size() < sizeof header.driverFile ? driverFile.size() : sizeof header.driverFile);
  header.crc = CaptureFileHeaderCrc(header);
  if (!WriteBytes(&header, sizeof header)) {
    // The reason is read before close and unlink, which can change errno.
    error = std::strerror(errno);
    close(fd_);
    fd_ = -1;
    unlink(path.c_str());  // no capture rather than one without its header
    return false;
  }
  return true;
}

void CaptureFileWriter::LocalStamp(int64_t wallNs, uint32_t& date, uint32_t& ms) {
  const int64_t second = wallNs / 1000000000;
  // Only a new second needs the calendar conversion. 09:30:15 arrives as 93015 and is kept as
  // 34215 seconds; 250 ms into it, ms is 34215250.
  if (second != stampSecond_) {
    int32_t d = 0;
    int32_t t = 0;
    CaptureLocalTime(static_cast<std::time_t>(second), d, t);
    stampSecond_ = second;
    stampDate_ = static_cast<uint32_t>(d);
    stampSecondOfDay_ = static_cast<uint32_t>(t / 10000 * 3600 + t / 100 % 100 * 60 + t % 100);
  }
  date = stampDate_;
  ms = stampSecondOfDay_ * 1000 + static_cast<uint32_t>(wallNs / 1000000 % 1000);
}

void CaptureFileWriter::Append(uint8_t kind, uint64_t monoNs, int64_t wallNs,
                               const uint8_t* payload, uint32_t length) {
  if (fd_ < 0) return;
  if (length > kCaptureMaxPayload) length = kCaptureMaxPayload;
  const size_t need = sizeof(CaptureRecordHeader) + length;
  // With a limit of 1000 bytes and 900 pending, a record needing 150 first sends the 900 off and
  // then opens the next block. Uncompressed batches have no limit here and grow until Flush.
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
  // memcpy must not be given a null pointer even for zero bytes.
  if (length > 0) std::memcpy(pending_.data() + at + sizeof header, payload, length);
  ++pendingRecords_;
  pendingPayload_ += length;
}

bool CaptureFileWriter::Flush(uint64_t nowMonoNs) {
  if (fd_ < 0) return true;
  // Dropped records keep an empty batch going, so the lost record can be written without waiting
  // for new data.
  if (pending_.empty() && droppedRecords_ == 0) return !failing_;
  // The subtraction is unsigned: a time earlier than the block's opening wraps to a huge age and
  // makes the block due at once.
  if (compress_ && pending_.size() < blockBytes_ && nowMonoNs - blockOpenedNs_ < flushNs_) {
    return !failing_;
  }
  return WritePending();
}

void CaptureFileWriter::PrependLost() {
  const CaptureLost note{Saturated(droppedRecords_), Saturated(droppedBytes_)};
  CaptureRecordHeader header{};
  header.length = sizeof note;
  header.kind = static_cast<uint8_t>(CaptureKind::kLost);
  header.monoNs = static_cast<uint64_t>(ClockNs(CLOCK_MONOTONIC));
  LocalStamp(ClockNs(CLOCK_REALTIME), header.localDate, header.localMs);
  header.crc = CaptureRecordCrc(header, &note);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(&header);
  const uint8_t* n = reinterpret_cast<const uint8_t*>(&note);
  // The payload goes in first and the header then lands in front of it.
  pending_.insert(pending_.begin(), n, n + sizeof note);
  pending_.insert(pending_.begin(), h, h + sizeof header);
  ++pendingRecords_;
  pendingPayload_ += sizeof note;
}

bool CaptureFileWriter::WritePending() {
  const bool reportLost = droppedRecords_ > 0;
  if (pending_.empty() && !reportLost) return !failing_;
  if (reportLost) PrependLost();
  bool ok;
  if (compress_) {
    packed_.resize(sizeof(CaptureBlockHeader) + ZSTD_compressBound(pending_.size()));
    const size_t stored = ZSTD_compress(packed_.data() + sizeof(CaptureBlockHeader),
                                        packed_.size() - sizeof(CaptureBlockHeader),
                                        pending_.data(), pending_.size(), 3);
    ok = ZSTD_isError(stored) == 0;
    if (ok) {
      CaptureBlockHeader block{};
      block.magic = kCaptureBlockMagic;
      block.storedLength = static_cast<uint32_t>(stored);
      block.rawLength = static_cast<uint32_t>(pending_.size());
      block.crc = CaptureBlockCrc(block, packed_.data() + sizeof block);
      std::memcpy(packed_.data(), &block, sizeof block);
      // Header and bytes in one write, so a kill leaves a block whole or cut.
      ok = WriteBytes(packed_.data(), sizeof block + stored);
    }
  } else {
    ok = WriteBytes(pending_.data(), pending_.size());
  }
  if (ok) {
    records_ += pendingRecords_;
    droppedRecords_ = 0;
    droppedBytes_ = 0;
  } else {
    // The lost record put in front goes with the batch; the dropped counts
    // already hold what it reported.
    droppedRecords_ += pendingRecords_ - (reportLost ? 1 : 0);
    droppedBytes_ += pendingPayload_ - (reportLost ? sizeof(CaptureLost) : 0);
  }
  failing_ = !ok;
  // A failed batch is discarded too, so memory does not pile up while writes keep failing.
  pending_.clear();
  pendingRecords_ = 0;
  pendingPayload_ = 0;
  return ok;
}

// One batch at the end of the whole part of the file; a failed or short
// write is cut off again, so the file never holds part of a batch.
bool CaptureFileWriter::WriteBytes(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd_, p + done, length - done, static_cast<off_t>(whole_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so a full disk is reported in its place.
      const int error = n < 0 ? errno : ENOSPC;
      if (done > 0 && ftruncate(fd_, static_cast<off_t>(whole_)) != 0) {
        // The cut part stays; the next batch overwrites it from the same end.
      }
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  whole_ += length;
  bytes_ += length;
  return true;
}

bool CaptureFileWriter::Close() {
  if (fd_ < 0) return true;
  // An earlier failure that a later batch recovered from does not make the result false.
  const bool ok = WritePending() && !failing_;
  // A batch cut short and not overwritten since is cut off for good.
  if (ftruncate(fd_, static_cast<off_t>(whole_)) != 0) {
    // Nothing more can be done; the reader sees a torn tail.
  }
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  return ok && closed;
}
