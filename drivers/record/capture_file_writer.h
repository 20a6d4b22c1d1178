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
// A write that fails (a full disk) or is cut short is taken back: the file is
// cut to the end of the last whole batch (block), and the records of the
// failed batch are counted as dropped. The writes go on at that end; the
// first batch that is written again begins with a `lost` record that says
// what was dropped, so the capture stays readable to its end and a reader
// sees the gap.
//
// Thread-safety: none; the recorder's writer thread owns it.
#pragma once

#include <cstdint>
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
  bool IsOpen() const { return fd_ >= 0; }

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
  // True from a failed write until a write succeeds again.
  bool Failing() const { return failing_; }
  // Records (and their payload bytes) of failed writes not yet reported by a
  // `lost` record in the file.
  uint64_t DroppedRecords() const { return droppedRecords_; }
  uint64_t DroppedBytes() const { return droppedBytes_; }

 private:
  bool WritePending();
  // Puts the `lost` record of the dropped records in front of the pending ones.
  void PrependLost();
  bool WriteBytes(const void* data, size_t length);
  void LocalStamp(int64_t wallNs, uint32_t& date, uint32_t& ms);

  int fd_ = -1;
  uint64_t whole_ = 0;  // file size up to the end of the last batch written whole
  bool compress_ = false;
  uint32_t blockBytes_ = 0;
  uint64_t flushNs_ = 0;
  uint64_t blockOpenedNs_ = 0;  // monotonic time of the oldest pending record
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> packed_;
  uint64_t records_ = 0;
  uint64_t bytes_ = 0;
  uint64_t pendingRecords_ = 0;
  uint64_t pendingPayload_ = 0;
  uint64_t droppedRecords_ = 0;
  uint64_t droppedBytes_ = 0;
  bool failing_ = false;
  // Local-time conversion of the last whole second.
  int64_t stampSecond_ = -1;
  uint32_t stampDate_ = 0;
  uint32_t stampSecondOfDay_ = 0;
};

// Local date yyyymmdd and time hhmmss of a moment in seconds since the epoch.
void CaptureLocalTime(std::time_t seconds, int32_t& date, int32_t& hhmmss);
