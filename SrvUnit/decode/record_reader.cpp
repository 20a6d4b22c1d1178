/*
 * Sets up a payload from its first byte, then decodes records by passing one shared position
 * through the codecs in turn. The first failure is kept in failure_ and ends reading until the
 * next Attach.
 */
#include "SrvUnit/decode/record_reader.h"

void RecordReader::Attach(const uint8_t* payload, uint32_t length) {
  failure_ = 0;
  payload_ = payload;
  if (payload == nullptr || length == 0 || length > kMaxLength) {
    // Nothing to read: every ReadRecord fails at once.
    payload_ = nullptr;
    mode_ = kModeBitCoded;
    length_ = 0;
    position_ = 8;
    pad_ = 0;
    limit_ = 0;
    return;
  }
  length_ = length;
  uint8_t first = payload[0];
  if (first == kPlainMark) {
    mode_ = kModePlain;
    position_ = 1;
    pad_ = 0;
  } else {
    mode_ = kModeBitCoded;
    position_ = 8;
    pad_ = first;
  }
  uint32_t bits = length * 8;
  // Ten bytes with a pad of 3 leave 80 - 3 = 77 valid bits.
  limit_ = pad_ < bits ? bits - pad_ : 0;
}

int RecordReader::ReadRecord(CodecSpan codecs) {
  if (failure_ != 0) return failure_;
  if (payload_ == nullptr) return failure_ = bits::kReadFailed;
  if (mode_ == kModeBitCoded) {
    for (FieldCodec* codec : codecs) {
      codec->SetBuffer(payload_, limit_);
      int r = codec->Decode(position_);
      // Codecs before the failing one already hold new values, so the record must be dropped
      // whole.
      if (r < 0) return failure_ = r;
    }
  } else {
    for (FieldCodec* codec : codecs) {
      codec->SetBuffer(payload_, limit_);
      if (codec->ReadRaw(position_) < 0) return failure_ = bits::kReadFailed;
    }
  }
  return static_cast<int>(position_);
}
