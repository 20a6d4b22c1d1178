// Field codecs: one value of a fixed type that knows its compact bit-coded form
// and its plain little-endian byte form.
//
// A frame payload is a sequence of records, a record a fixed sequence of
// fields, and each field is carried by one codec object. Bit streams run most
// significant bit first: bit position p lies in byte p / 8 at bit 7 - (p % 8),
// and a field of n bits is stored with its top bit first, crossing bytes as
// needed. Writers OR bits into their buffer, so it must be zero-filled first.
//
// Family:
//   FieldCodec                 root: bound buffer, limit in bits, 16-byte value slot
//   ByteField ... FloatField   typed bases: Set/Get, plain ReadRaw/WriteRaw
//   Byte3Codec ... TimeCodec   concrete codecs: the compact Encode/Decode
// Every codec object has the root's size and layout (the typed value lives in
// the root's value slot), so codecs of mixed kinds can form one record layout.
// A layout is handed around as a span of FieldCodec pointers.
//
// Failures are returned, never thrown: Encode gives -1 when the buffer has no
// room, Decode -2 when the field runs past the valid bits. A failing Encode may
// leave the bits of a prefix already ORed into the buffer.
//
// Thread-safety: a codec object is used by one thread at a time. The bit
// primitives are pure functions of their arguments and the buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

static_assert(std::endian::native == std::endian::little, "raw field forms are little-endian");

namespace bits {

constexpr int kWriteFailed = -1;
constexpr int kReadFailed = -2;

// Big-endian 64-bit load and store of 8 bytes at p (no alignment needed).
inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// ORs the low n bits of v into buf from bit position pos, most significant
// first, and advances pos. Fails with -1 (nothing written) when n > 32 or
// pos + n >= limit: a writer never reaches the last bit of its buffer.
inline int PutBits(uint8_t* buf, uint32_t limit, uint32_t& pos, uint32_t n, uint32_t v) {
  if (n > 32 || uint64_t{pos} + n >= limit) return kWriteFailed;
  if (n == 0) return 1;
  uint64_t value = n == 32 ? v : (v & ((uint32_t{1} << n) - 1));
  uint32_t byte = pos >> 3;
  uint32_t shift = 64 - n - (pos & 7);  // 25..63
  if (byte + 8 <= (limit >> 3)) {
    StoreBE64(buf + byte, LoadBE64(buf + byte) | (value << shift));
  } else {
    // Close to the end of the buffer: byte by byte, touching only bytes that
    // hold bits of the field.
    uint32_t last = (pos + n - 1) >> 3;
    uint64_t field = value << shift;
    for (uint32_t b = byte; b <= last; ++b) {
      buf[b] |= static_cast<uint8_t>(field >> (56 - 8 * (b - byte)));
    }
  }
  pos += n;
  return 1;
}

// The 64 bits that start at bit position pos, left-aligned: the top 57 bits
// at least are stream bits. Reads no byte at or beyond (limit + 7) / 8; bits
// from there on read as 0. The caller checks how many bits it may use.
inline uint64_t PeekBits(const uint8_t* buf, uint32_t limit, uint32_t pos) {
  uint32_t byte = pos >> 3;
  uint32_t bytes = static_cast<uint32_t>((uint64_t{limit} + 7) >> 3);
  uint64_t w = 0;
  if (uint64_t{byte} + 8 <= bytes) {
    w = LoadBE64(buf + byte);
  } else {
    for (uint32_t b = byte, i = 0; b < bytes && i < 8; ++b, ++i) {
      w |= uint64_t{buf[b]} << (56 - 8 * i);
    }
  }
  return w << (pos & 7);
}

// n (1..32) bits of a window w after its first skip bits (skip + n <= 64).
inline uint32_t Take(uint64_t w, uint32_t skip, uint32_t n) {
  return static_cast<uint32_t>((w << skip) >> (64 - n));
}

// Byte i of a packed table of four widths (a shift is quicker than a load on
// the decoders' serial path).
constexpr uint32_t Width(uint32_t packed, uint32_t i) { return (packed >> (8 * i)) & 0xFF; }

// Reads n bits (at most 32) at bit position pos, most significant first, as an
// unsigned value into out and advances pos. Fails with -2 (nothing read) when
// n > 32 or pos + n > limit.
inline int GetBits(const uint8_t* buf, uint32_t limit, uint32_t& pos, uint32_t n, uint32_t& out) {
  if (n > 32 || uint64_t{pos} + n > limit) return kReadFailed;
  out = n == 0 ? 0 : static_cast<uint32_t>(PeekBits(buf, limit, pos) >> (64 - n));
  pos += n;
  return 1;
}

}  // namespace bits

// Root of the codec family. Binds a buffer (SetBuffer) and holds one value in
// its 16-byte slot. The root's Encode and Decode do nothing; its ReadRaw and
// WriteRaw do nothing and return 1.
class FieldCodec {
 public:
  static constexpr uint32_t kRawWriteEnd = 8192;  // plain writes end below this byte

  FieldCodec() = default;
  virtual ~FieldCodec() = default;

  // Writes the value at bit position pos of the bound buffer and advances
  // pos: 1, or -1 when the buffer has no room.
  virtual int Encode(uint32_t& pos) {
    (void)pos;
    return 1;
  }
  // Reads a value at bit position pos of the bound buffer and advances pos:
  // 1, or -2 when the field runs past the limit.
  virtual int Decode(uint32_t& pos) {
    (void)pos;
    return 1;
  }
  // Copies the raw little-endian value from byte position pos of the bound
  // buffer: 1, or -1 when pos + size exceeds limit / 8 (nothing read).
  virtual int ReadRaw(uint32_t& pos) {
    (void)pos;
    return 1;
  }
  // Copies the raw value into out at byte position pos: 1, or -1 unless
  // pos + size < 8192. The caller guarantees that out has room up to there
  // (RecordWriter checks its own capacity first).
  virtual int WriteRaw(uint8_t* out, uint32_t& pos) {
    (void)out;
    (void)pos;
    return 1;
  }
  // Size of the raw form in bytes (0 for the root).
  virtual uint32_t RawSize() const { return 0; }

  // Binds the codec to a buffer of limit bits; no check. Encode writes only
  // into a buffer bound through the writable overload.
  void SetBuffer(uint8_t* data, uint32_t limitBits) {
    data_ = data;
    limit_ = limitBits;
  }
  void SetBuffer(const uint8_t* data, uint32_t limitBits) {
    data_ = const_cast<uint8_t*>(data);
    limit_ = limitBits;
  }

 protected:
  int Put(uint32_t& pos, uint32_t n, uint32_t v) { return bits::PutBits(data_, limit_, pos, n, v); }
  uint64_t Peek(uint32_t pos) const { return bits::PeekBits(data_, limit_, pos); }
  // 1 when n bits from pos are inside the limit, else -2.
  int Fits(uint32_t pos, uint32_t n) const {
    return uint64_t{pos} + n > limit_ ? bits::kReadFailed : 1;
  }

  int ReadRawBytes(uint32_t& pos, void* dst, uint32_t size) const {
    if (uint64_t{pos} + size > limit_ / 8) return -1;
    std::memcpy(dst, data_ + pos, size);
    pos += size;
    return 1;
  }
  static int WriteRawBytes(uint8_t* out, uint32_t& pos, const void* src, uint32_t size) {
    if (uint64_t{pos} + size >= kRawWriteEnd) return -1;
    std::memcpy(out + pos, src, size);
    pos += size;
    return 1;
  }

  uint8_t* data_ = nullptr;
  uint32_t limit_ = 0;
  alignas(8) unsigned char value_[16] = {};  // the typed value, from byte 0
};

// Typed bases: the value's type, Set/Get and the plain form of that type.
template <typename T>
class TypedField : public FieldCodec {
  static_assert(sizeof(T) <= sizeof(value_));

 public:
  using ValueType = T;
  virtual void Set(T v) { Store(v); }
  virtual T Get() const { return Load(); }
  int ReadRaw(uint32_t& pos) override { return ReadRawBytes(pos, value_, sizeof(T)); }
  int WriteRaw(uint8_t* out, uint32_t& pos) override {
    return WriteRawBytes(out, pos, value_, sizeof(T));
  }
  uint32_t RawSize() const override { return sizeof(T); }

 protected:
  T Load() const {
    T v;
    std::memcpy(&v, value_, sizeof v);
    return v;
  }
  void Store(T v) { std::memcpy(value_, &v, sizeof v); }
};

class ByteField : public TypedField<uint8_t> {};
class WordField : public TypedField<uint16_t> {};
class UIntField : public TypedField<uint32_t> {};
class SIntField : public TypedField<int32_t> {};
class DoubleField : public TypedField<double> {};
class FloatField : public TypedField<float> {};

// "0"+3 bits for 0..7, else "1"+8 bits.
class Byte3Codec final : public ByteField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// "0"+4 bits for 0..15, else "1"+8 bits.
class Byte4Codec final : public ByteField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// "0"+9 below 512, "10"+11 below 2048, else "11"+16.
class WordCodec final : public WordField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// Absolute prices: "00"+10 below 1024, "01"+14 below 16384, "10"+22 below
// 4194304, else "11"+32.
class UIntCodec final : public UIntField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// Price differences: sign bit, then the magnitude as "00"+3 below 8, "01"+8
// below 256, "10"+16 below 65536, else "11"+32 (INT32_MIN as 2147483648).
class SIntCodec final : public SIntField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// Non-negative counts, rounded to the nearest integer: "00"+10, "01"+14,
// "10"+18, "1100"+22, "1101"+26, "1110"+30, "1111"+40 (the 40 bits as the low
// 32 bits, then the high 8). Negative values encode as 0; values of 2^40 and
// above as 2^40 - 1.
class CountCodec final : public DoubleField {
 public:
  static constexpr uint64_t kMaxCount = (uint64_t{1} << 40) - 1;
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// Non-negative amounts: "00"+7 below 128, "01"+10 or "10"+17 hundreds below
// 102400 or 13107200, else "11" and the IEEE single. Negatives encode as 0.
class AmountCodec final : public FloatField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// Dates YYYYMMDD as days from 2000-01-01 in a 372-day year of 31-day months:
// direction "00" (date 0), "01" (2000 or later) or "10" (before), then "00"+12,
// "01"+16, "10"+20 or "11"+32. Months and days of 0 or out of range become 1.
class DateCodec final : public UIntField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// Times HHMMSS as seconds from noon: half-day bit (1 before noon), length bit,
// then 14 or 16 bits. Hours above 23 and minutes or seconds of 60 and more
// become 0.
class TimeCodec final : public UIntField {
 public:
  int Encode(uint32_t& pos) override;
  int Decode(uint32_t& pos) override;
};

// Decoders. Each takes one 64-bit window at the read position, picks the prefix
// and the payload out of it, and accepts the field only when all of its bits
// lie inside the limit; the position then moves past the field. Every form is
// at most 44 bits long, inside the 57 bits a window always holds. Inline, so
// that a reader walking a layout of known codecs keeps the position in a
// register.
inline int Byte3Codec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t n = (w >> 63) ? 8 : 3;
  if (Fits(pos, 1 + n) < 0) return bits::kReadFailed;
  Store(static_cast<uint8_t>(bits::Take(w, 1, n)));
  pos += 1 + n;
  return 1;
}

inline int Byte4Codec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t n = (w >> 63) ? 8 : 4;
  if (Fits(pos, 1 + n) < 0) return bits::kReadFailed;
  Store(static_cast<uint8_t>(bits::Take(w, 1, n)));
  pos += 1 + n;
  return 1;
}

inline int WordCodec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t prefix, n;
  if ((w >> 63) == 0) {
    prefix = 1, n = 9;
  } else {
    prefix = 2, n = ((w >> 62) & 1) ? 16 : 11;
  }
  if (Fits(pos, prefix + n) < 0) return bits::kReadFailed;
  Store(static_cast<uint16_t>(bits::Take(w, prefix, n)));
  pos += prefix + n;
  return 1;
}

inline int UIntCodec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t n = bits::Width(0x20160E0A, static_cast<uint32_t>(w >> 62));  // 10, 14, 22, 32
  if (Fits(pos, 2 + n) < 0) return bits::kReadFailed;
  Store(bits::Take(w, 2, n));
  pos += 2 + n;
  return 1;
}

inline int SIntCodec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t n = bits::Width(0x20100803, static_cast<uint32_t>(w >> 61) & 3);  // 3, 8, 16, 32
  if (Fits(pos, 3 + n) < 0) return bits::kReadFailed;
  uint32_t m = bits::Take(w, 3, n);
  Store(static_cast<int32_t>((w >> 63) ? 0u - m : m));
  pos += 3 + n;
  return 1;
}

inline int CountCodec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t p = static_cast<uint32_t>(w >> 62);
  uint64_t n;
  uint32_t used;
  if (p < 3) {
    uint32_t width = bits::Width(0x120E0A, p);  // 10, 14, 18
    used = 2 + width;
    n = bits::Take(w, 2, width);
  } else {
    uint32_t width = bits::Width(0x281E1A16, static_cast<uint32_t>(w >> 60) & 3);  // 22 .. 40
    used = 4 + width;
    if (width < 40) {
      n = bits::Take(w, 4, width);
    } else {
      n = bits::Take(w, 4, 32) | (uint64_t{bits::Take(w, 36, 8)} << 32);
    }
  }
  if (Fits(pos, used) < 0) return bits::kReadFailed;
  Store(static_cast<double>(n));
  pos += used;
  return 1;
}

inline int AmountCodec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t p = static_cast<uint32_t>(w >> 62);
  uint32_t n = bits::Width(0x20110A07, p);  // 7, 10, 17, 32
  if (Fits(pos, 2 + n) < 0) return bits::kReadFailed;
  uint32_t v = bits::Take(w, 2, n);
  float f;
  if (p == 0) {
    f = static_cast<float>(v);
  } else if (p < 3) {
    f = static_cast<float>(v) * 100.0f;
  } else {
    f = std::bit_cast<float>(v);
  }
  Store(f);
  pos += 2 + n;
  return 1;
}

inline int DateCodec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t direction = static_cast<uint32_t>(w >> 62);
  if (direction == 0) {
    if (Fits(pos, 2) < 0) return bits::kReadFailed;
    Store(0);
    pos += 2;
    return 1;
  }
  uint32_t n = bits::Width(0x2014100C, static_cast<uint32_t>(w >> 60) & 3);  // 12, 16, 20, 32
  if (Fits(pos, 4 + n) < 0) return bits::kReadFailed;
  uint32_t r = bits::Take(w, 4, n);
  uint32_t day = r % 31 + 1;
  uint32_t month = (r % 372) / 31 + 1;
  uint32_t k = r / 372;
  // Unsigned arithmetic: corrupt input wraps instead of overflowing.
  uint32_t year = direction == 1 ? 2000 + k : 2000 - k;
  Store(year * 10000 + month * 100 + day);
  pos += 4 + n;
  return 1;
}

inline int TimeCodec::Decode(uint32_t& pos) {
  uint64_t w = Peek(pos);
  uint32_t n = ((w >> 62) & 1) ? 16 : 14;
  if (Fits(pos, 2 + n) < 0) return bits::kReadFailed;
  uint32_t g = bits::Take(w, 2, n);
  uint32_t rest = (g % 60) + ((g % 3600) / 60) * 100 + 120000;
  uint32_t hours = (g / 3600) * 10000;
  Store((w >> 63) ? rest - hours : rest + hours);
  pos += 2 + n;
  return 1;
}

static_assert(sizeof(Byte3Codec) == sizeof(FieldCodec));
static_assert(sizeof(Byte4Codec) == sizeof(FieldCodec));
static_assert(sizeof(WordCodec) == sizeof(FieldCodec));
static_assert(sizeof(UIntCodec) == sizeof(FieldCodec));
static_assert(sizeof(SIntCodec) == sizeof(FieldCodec));
static_assert(sizeof(CountCodec) == sizeof(FieldCodec));
static_assert(sizeof(AmountCodec) == sizeof(FieldCodec));
static_assert(sizeof(DateCodec) == sizeof(FieldCodec));
static_assert(sizeof(TimeCodec) == sizeof(FieldCodec));

// A record layout: the record's codecs in field order.
using CodecSpan = std::span<FieldCodec* const>;
