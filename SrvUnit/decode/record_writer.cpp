/*
 * Appends records to a caller's buffer by running each codec at a shared position. If a codec
 * fails midway, the bytes or bits written since the record's start are zeroed and the position
 * goes back, so a record is kept whole or not at all.
 */
#include <cstring>

#include "SrvUnit/decode/record_reader.h"
#include "zarni/frames.h"

int RecordWriter::Begin(uint8_t* buffer, uint32_t capacity, Mode mode) {
  mode_ = mode;
  records_ = 0;
  position_ = 0;
  if (buffer == nullptr || capacity == 0 || capacity > RecordReader::kMaxLength) {
    buffer_ = nullptr;
    capacity_ = 0;
    return -1;
  }
  buffer_ = buffer;
  capacity_ = capacity;
  std::memset(buffer_, 0, capacity_);
  if (mode_ == Mode::kPlain) {
    buffer_[0] = RecordReader::kPlainMark;
    position_ = 1;
  } else {
    position_ = 8;
  }
  return 1;
}

int RecordWriter::WriteRecord(CodecSpan codecs) {
  if (buffer_ == nullptr) return -1;
  uint32_t start = position_;
  if (mode_ == Mode::kBitCoded) {
    for (FieldCodec* codec : codecs) {
      codec->SetBuffer(buffer_, capacity_ * 8);
      if (codec->Encode(position_) < 0) {
        // Erase needs the position the failed codec reached, so the reset must come after it.
        Erase(start, position_);
        position_ = start;
        return -1;
      }
    }
  } else {
    for (FieldCodec* codec : codecs) {
      // WriteRaw knows only its own 8192-byte bound; the buffer's is ours.
      if (uint64_t{position_} + codec->RawSize() > capacity_ ||
          codec->WriteRaw(buffer_, position_) < 0) {
        Erase(start, position_);
        position_ = start;
        return -1;
      }
    }
  }
  ++records_;
  return static_cast<int>(position_);
}

void RecordWriter::Erase(uint32_t from, uint32_t to) {
  if (to <= from) return;
  if (mode_ == Mode::kPlain) {
    std::memset(buffer_ + from, 0, to - from);
    return;
  }
  // Bits [from, to): the partial first byte keeps its bits above 'from'.
  uint32_t first = from >> 3;
  if (from & 7) {
    // From bit 19, three bits of the byte belong to the previous record: 0xFF00 >> 3 ends in 0xE0,
    // which keeps just those.
    buffer_[first] &= static_cast<uint8_t>(0xFF00u >> (from & 7));
    ++first;
  }
  uint32_t end = (to + 7) >> 3;
  if (end > first) std::memset(buffer_ + first, 0, end - first);
}

uint32_t RecordWriter::Length() const {
  if (buffer_ == nullptr) return 0;
  return mode_ == Mode::kPlain ? position_ : (position_ + 7) >> 3;
}

uint32_t RecordWriter::Finish() {
  if (buffer_ == nullptr) return 0;
  // Position 77 gives 8 - 5 = 3 unused bits; at 80 the outer mask turns 8 into 0. The result never
  // exceeds 7, so it can't be mistaken for kPlainMark.
  if (mode_ == Mode::kBitCoded) buffer_[0] = static_cast<uint8_t>((8 - (position_ & 7)) & 7);
  return Length();
}
