// Encoders of the field codecs (the decoders are inline in the header, on the
// hot path of frame decoding).
//
// Encoders write a prefix and then the payload bits with PutBits, each write
// checked for room on its own.
#include "zarni/field_codec.h"

#include <bit>

int Byte3Codec::Encode(uint32_t& pos) {
  uint8_t v = Load();
  if (v < 8) {
    if (Put(pos, 1, 0) < 0) return -1;
    return Put(pos, 3, v);
  }
  if (Put(pos, 1, 1) < 0) return -1;
  return Put(pos, 8, v);
}

int Byte4Codec::Encode(uint32_t& pos) {
  uint8_t v = Load();
  if (v < 16) {
    if (Put(pos, 1, 0) < 0) return -1;
    return Put(pos, 4, v);
  }
  if (Put(pos, 1, 1) < 0) return -1;
  return Put(pos, 8, v);
}

int WordCodec::Encode(uint32_t& pos) {
  uint16_t v = Load();
  if (v < 512) {
    if (Put(pos, 1, 0) < 0) return -1;
    return Put(pos, 9, v);
  }
  if (v < 2048) {
    if (Put(pos, 2, 0b10) < 0) return -1;
    return Put(pos, 11, v);
  }
  if (Put(pos, 2, 0b11) < 0) return -1;
  return Put(pos, 16, v);
}

int UIntCodec::Encode(uint32_t& pos) {
  uint32_t v = Load();
  uint32_t prefix, n;
  if (v < 1024) {
    prefix = 0, n = 10;
  } else if (v < 16384) {
    prefix = 1, n = 14;
  } else if (v < 4194304) {
    prefix = 2, n = 22;
  } else {
    prefix = 3, n = 32;
  }
  if (Put(pos, 2, prefix) < 0) return -1;
  return Put(pos, n, v);
}

int SIntCodec::Encode(uint32_t& pos) {
  int32_t v = Load();
  uint32_t sign = v < 0 ? 1 : 0;
  // Magnitude in unsigned arithmetic: INT32_MIN becomes 2147483648.
  uint32_t m = sign ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  uint32_t prefix, n;
  if (m < 8) {
    prefix = 0, n = 3;
  } else if (m < 256) {
    prefix = 1, n = 8;
  } else if (m < 65536) {
    prefix = 2, n = 16;
  } else {
    prefix = 3, n = 32;
  }
  if (Put(pos, 1, sign) < 0) return -1;
  if (Put(pos, 2, prefix) < 0) return -1;
  return Put(pos, n, m);
}

int CountCodec::Encode(uint32_t& pos) {
  // Round half up; negative and NaN give 0. The widest form holds 40 bits, so
  // larger counts are held at its top instead of losing their high bits.
  double t = Load() + 0.5;
  uint64_t n = 0;
  if (t >= 1.0) n = t >= static_cast<double>(kMaxCount) ? kMaxCount : static_cast<uint64_t>(t);
  uint32_t lo = static_cast<uint32_t>(n);
  if (n < 262144) {
    uint32_t prefix = n < 1024 ? 0 : n < 16384 ? 1 : 2;
    static constexpr uint8_t kWidth[3] = {10, 14, 18};
    if (Put(pos, 2, prefix) < 0) return -1;
    return Put(pos, kWidth[prefix], lo);
  }
  uint32_t prefix, width;
  if (n < 4194304) {
    prefix = 0b1100, width = 22;
  } else if (n < 67108864) {
    prefix = 0b1101, width = 26;
  } else if (n < 1073741824) {
    prefix = 0b1110, width = 30;
  } else {
    prefix = 0b1111, width = 40;
  }
  if (Put(pos, 4, prefix) < 0) return -1;
  if (width < 40) return Put(pos, width, lo);
  if (Put(pos, 32, lo) < 0) return -1;
  return Put(pos, 8, static_cast<uint32_t>(n >> 32));
}

int AmountCodec::Encode(uint32_t& pos) {
  float c = Load();
  if (c < 0.0f) c = 0.0f;
  if (c < 128.0f) {
    if (Put(pos, 2, 0) < 0) return -1;
    return Put(pos, 7, static_cast<uint32_t>(c));
  }
  float d = c * 0.01f;
  if (d < 1024.0f) {
    if (Put(pos, 2, 1) < 0) return -1;
    return Put(pos, 10, static_cast<uint32_t>(d));
  }
  if (d < 131072.0f) {
    if (Put(pos, 2, 2) < 0) return -1;
    return Put(pos, 17, static_cast<uint32_t>(d));
  }
  if (Put(pos, 2, 3) < 0) return -1;
  return Put(pos, 32, std::bit_cast<uint32_t>(c));
}

int DateCodec::Encode(uint32_t& pos) {
  uint32_t v = Load();
  if (v == 0) return Put(pos, 2, 0);
  uint32_t month = (v % 10000) / 100;
  uint32_t day = v % 100;
  if (month == 0 || month > 12) month = 1;
  if (day == 0 || day > 31) day = 1;
  uint32_t year = v / 10000;
  uint32_t direction, years;
  if (v < 20000000) {
    direction = 0b10, years = 2000 - year;
  } else {
    direction = 0b01, years = year - 2000;
  }
  uint32_t r = 372 * years + 31 * (month - 1) + (day - 1);
  uint32_t prefix, n;
  if (r <= 4095) {
    prefix = 0, n = 12;
  } else if (r <= 65535) {
    prefix = 1, n = 16;
  } else if (r <= 1048575) {
    prefix = 2, n = 20;
  } else {
    prefix = 3, n = 32;
  }
  if (Put(pos, 2, direction) < 0) return -1;
  if (Put(pos, 2, prefix) < 0) return -1;
  return Put(pos, n, r);
}

int TimeCodec::Encode(uint32_t& pos) {
  uint32_t v = Load();
  uint32_t h = v / 10000;
  uint32_t m = (v % 10000) / 100;
  uint32_t s = v % 100;
  if (h > 23) h = 0;
  if (m >= 60) m = 0;
  if (s >= 60) s = 0;
  // The half day follows the clamped hour, so an impossible hour becomes
  // midnight rather than a negative distance from noon.
  uint32_t morning = h < 12 ? 1 : 0;
  uint32_t g = (morning ? 12 - h : h - 12) * 3600 + 60 * m + s;
  uint32_t wide = g > 16383 ? 1 : 0;
  if (Put(pos, 1, morning) < 0) return -1;
  if (Put(pos, 1, wide) < 0) return -1;
  return Put(pos, wide ? 16 : 14, g);
}
