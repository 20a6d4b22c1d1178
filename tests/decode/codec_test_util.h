// Helpers shared by the decode tests: encode one codec value at a chosen bit
// offset and read it back with a limit that ends exactly after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zarni/field_codec.h"

struct CodedValue {
  uint32_t bits = 0;         // bits the encoder wrote
  std::vector<uint8_t> buf;  // the encoded bytes, field starting at the offset
};

template <typename Codec>
CodedValue EncodeOne(typename Codec::ValueType v, uint32_t offset = 0) {
  CodedValue out;
  out.buf.assign(16, 0);
  Codec c;
  c.Set(v);
  c.SetBuffer(out.buf.data(), static_cast<uint32_t>(out.buf.size() * 8));
  uint32_t pos = offset;
  EXPECT_EQ(c.Encode(pos), 1);
  out.bits = pos - offset;
  return out;
}

// Decodes the field at offset with the limit just behind it; checks that the
// decoder consumed exactly the bits written.
template <typename Codec>
typename Codec::ValueType DecodeOne(const CodedValue& coded, uint32_t offset = 0) {
  Codec c;
  c.SetBuffer(coded.buf.data(), offset + coded.bits);
  uint32_t pos = offset;
  EXPECT_EQ(c.Decode(pos), 1);
  EXPECT_EQ(pos, offset + coded.bits);
  return c.Get();
}

// Decoding with one bit less than the field needs must fail with -2.
template <typename Codec>
int DecodeShort(const CodedValue& coded, uint32_t offset = 0) {
  Codec c;
  c.SetBuffer(coded.buf.data(), offset + coded.bits - 1);
  uint32_t pos = offset;
  return c.Decode(pos);
}
