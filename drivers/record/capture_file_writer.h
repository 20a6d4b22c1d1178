// CaptureFileWriter: writes one capture file (zarni/capture.h): the header at
// Open, then each appended record, stamped with its local date and time and
// its CRC.
//
// Uncompressed, Flush writes the pending records with one write, so that
// what the writer thread has seen reaches the file within one pass; a kill
// then loses at most the record being written. Block-compressed, records
// collect into a block of at most BlockBytes (a larger single record makes a
// block of its own) that is compressed with zstd and written as one piece
// when it is full, when it has been open for FlushMs, or at Close; a kill
// loses at most the block being written and the records not yet in a block.
// Records never span blocks. The file is created new: an existing file is
// never overwritten.
//
// Thread-safety: none; the recorder's writer thread owns it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "zarni/capture.h"

class CaptureFileWriter {
 public:
  CaptureFileWriter() = default;
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // Creates the file (never replacing one) and writes its header; false with
  // the reason in `error`.
  bool Open(const std::string& path, bool compress, uint32_t blockBytes, uint32_t flushMs,
            const std::string& driverFile, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }

  // Adds one record to the pending bytes (a payload above kCaptureMaxPayload
  // is cut to it; the cut is the caller's to avoid).
  void Append(uint8_t kind, uint64_t monoNs, int64_t wallNs, const uint8_t* payload,
              uint32_t length);
  // Writes what is due (see above); false when a write failed.
  bool Flush(uint64_t nowMonoNs);
  // Writes everything pending and closes the file; false when a write failed.
  bool Close();

  uint64_t RecordsWritten() const { return records_; }
  uint64_t BytesWritten() const { return bytes_; }

 private:
  bool WritePending();
  bool WriteBytes(const void* data, size_t length);
  void LocalStamp(int64_t wallNs, uint32_t& date, uint32_t& ms);

  std::FILE* file_ = nullptr;
  bool compress_ = false;
  uint32_t blockBytes_ = 0;
  uint64_t flushNs_ = 0;
  uint64_t blockOpenedNs_ = 0;  // monotonic time of the oldest pending record
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> packed_;
  uint64_t records_ = 0;
  uint64_t bytes_ = 0;
  bool failed_ = false;
  // Local-time conversion of the last whole second.
  int64_t stampSecond_ = -1;
  uint32_t stampDate_ = 0;
  uint32_t stampSecondOfDay_ = 0;
};

// Local date yyyymmdd and time hhmmss of a moment in seconds since the epoch.
void CaptureLocalTime(std::time_t seconds, int32_t& date, int32_t& hhmmss);
