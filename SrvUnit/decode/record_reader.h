// RecordReader: walks one frame payload and fills the codecs of one record at
// a time.
//
// Payload: byte 0 is 0xFF for a plain payload (raw little-endian values from
// byte 1) or, in a bit-coded payload, the number of unused low bits of the
// last byte; bit-coded records start at bit 8. Records follow back to back
// with no count: the caller calls ReadRecord until it returns a value <= 0 and
// drops the record that failed. After a failure the reader is finished with
// the payload and every further call returns the same code.
//
// The reader never reads outside [payload, payload + length): a null or empty
// payload holds nothing, and a pad count at or above the payload's bits leaves
// no valid bits instead of wrapping the limit around.
//
// Thread-safety: one reader per thread; the payload must stay unchanged and
// alive while records are read.
#pragma once

#include <cstdint>

#include "zarni/field_codec.h"

class RecordReader {
 public:
  static constexpr uint8_t kPlainMark = 0xFF;
  static constexpr uint8_t kModePlain = 0;
  static constexpr uint8_t kModeBitCoded = 1;
  // Longest payload accepted: bit positions stay positive 32-bit values.
  static constexpr uint32_t kMaxLength = 0x0FFFFFFF;

  RecordReader() = default;
  virtual ~RecordReader() = default;

  // Inspects byte 0 and sets the mode, the position and the pad count. A null
  // payload, a length of 0 or a length above kMaxLength holds no records.
  void Attach(const uint8_t* payload, uint32_t length);

  // Fills the codecs in order with the next record. Returns the position after
  // the record (bits when bit-coded, bytes when plain; always > 0), or -2 when
  // the record runs past the valid bits or bytes.
  int ReadRecord(CodecSpan codecs);

  // ReadRecord for a layout whose codec types are known at compile time:
  // layout.ForEachCodec(f) calls f on each concrete codec in field order and
  // stops when f returns false. Same results as ReadRecord over the same
  // codecs, with the codecs called directly instead of through their virtual
  // table, so that the read position stays in a register.
  template <typename Layout>
  int ReadLayout(Layout& layout);

  uint8_t Mode() const { return mode_; }
  uint32_t Position() const { return position_; }
  uint32_t Pad() const { return pad_; }
  // Valid bits of the payload (length * 8 - pad, never below 0).
  uint32_t LimitBits() const { return limit_; }

 private:
  const uint8_t* payload_ = nullptr;
  uint8_t mode_ = kModeBitCoded;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  uint32_t pad_ = 0;
  uint32_t limit_ = 0;
  int failure_ = 0;  // the code of the failed record, once there was one
};

template <typename Layout>
int RecordReader::ReadLayout(Layout& layout) {
  if (failure_ != 0) return failure_;
  if (payload_ == nullptr) return failure_ = bits::kReadFailed;
  const uint8_t* payload = payload_;
  uint32_t limit = limit_;
  uint32_t pos = position_;
  int result = 1;
  if (mode_ == kModeBitCoded) {
    layout.ForEachCodec([&](auto& codec) {
      codec.SetBuffer(payload, limit);
      result = codec.Decode(pos);
      return result > 0;
    });
  } else {
    layout.ForEachCodec([&](auto& codec) {
      codec.SetBuffer(payload, limit);
      if (codec.ReadRaw(pos) >= 0) return true;
      result = bits::kReadFailed;
      return false;
    });
  }
  position_ = pos;
  if (result < 0) return failure_ = result;
  return static_cast<int>(pos);
}
