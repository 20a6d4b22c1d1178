// ByteReader: takes a fuzz input apart front to back — small integers, byte
// runs and choices — so that hand-written seeds are easy to lay out. Reading
// past the end yields zeros and empty runs; Empty() tells when the input is
// used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  std::size_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }

  // Up to n bytes (fewer at the end of the input).
  std::vector<uint8_t> Bytes(std::size_t n) {
    const std::size_t take = n < Remaining() ? n : Remaining();
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return out;
  }
  // A run announced by a 16-bit length in front of it, at most `limit` bytes.
  std::vector<uint8_t> Run(std::size_t limit = 0xFFFF) {
    std::size_t n = U16();
    if (n > limit) n = limit;
    return Bytes(n);
  }
  // Copies up to `size` bytes into out; the rest of out is zero.
  void Fill(void* out, std::size_t size) {
    std::memset(out, 0, size);
    const std::size_t take = size < Remaining() ? size : Remaining();
    if (take > 0) std::memcpy(out, data_ + pos_, take);
    pos_ += take;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};
