// RecordWriter: builds one frame payload in a caller's buffer, the encoder
// side of RecordReader.
//
// Bit-coded: Begin zero-fills the buffer and reserves byte 0; each WriteRecord
// encodes one record with the codecs' compact forms from bit 8 on; Finish
// stores the number of unused low bits of the last byte in byte 0 and gives
// the payload length. Plain: byte 0 is 0xFF and each field follows as its raw
// little-endian value.
//
// A record that does not fit leaves no trace: WriteRecord returns -1 and the
// payload is exactly as before the call, so a producer can Finish this frame
// and start the next one with the same record. A bit-coded writer never uses
// the last bit of its buffer; a plain one ends below byte 8192.
//
// Thread-safety: one writer per thread; the buffer belongs to the writer
// between Begin and Finish.
#pragma once

#include <cstdint>

#include "SrvUnit/decode/field_codec.h"

class RecordWriter {
 public:
  enum class Mode { kBitCoded, kPlain };

  // Starts a payload in buffer[0, capacity). 1, or -1 when there is no buffer
  // or no room for byte 0 (the writer then refuses every record).
  int Begin(uint8_t* buffer, uint32_t capacity, Mode mode = Mode::kBitCoded);

  // Appends one record: the position after it (bits when bit-coded, bytes when
  // plain; > 0), or -1 when it does not fit (nothing of it is kept).
  int WriteRecord(CodecSpan codecs);

  // Completes the payload (pad count into byte 0 when bit-coded) and returns
  // its length in bytes; 0 without a successful Begin. Records may still be
  // appended afterwards, followed by another Finish.
  uint32_t Finish();

  // Payload length in bytes so far (byte 0 included).
  uint32_t Length() const;
  uint32_t RecordCount() const { return records_; }
  Mode GetMode() const { return mode_; }

 private:
  void Erase(uint32_t from, uint32_t to);  // zeroes what a failed record wrote

  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  Mode mode_ = Mode::kBitCoded;
  uint32_t position_ = 0;  // bits when bit-coded, bytes when plain
  uint32_t records_ = 0;
};
