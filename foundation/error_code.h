// Error codes of the unit and their texts.
//
// A code is a signed 32-bit integer. Read as unsigned: 0xA0000000 and up are
// foundation codes from the table (the small module codes -1 … -9999 fall there
// too and miss it), 0x80000000 + errno wraps a system error, anything
// non-negative is not an error. GetText never fails. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kErrNoMemory = static_cast<int32_t>(0xA0000001u);
constexpr int32_t kErrStringRange = static_cast<int32_t>(0xA0000002u);
constexpr int32_t kErrNoMatch = static_cast<int32_t>(0xA0000003u);
constexpr int32_t kErrBadDateTime = static_cast<int32_t>(0xA0000004u);
constexpr int32_t kErrEventTimeout = static_cast<int32_t>(0xA0000005u);
constexpr int32_t kErrIniState = static_cast<int32_t>(0xA0000018u);
constexpr int32_t kErrIniNoMemory = static_cast<int32_t>(0xA0000019u);

class MErrorCode {
 public:
  // 0x80000000 + the current errno.
  static int32_t FromLastError();
  // 0x80000000 + err.
  static int32_t FromErrno(int err);
  // The errno a system-error code wraps; 0 for any other code.
  static int ToErrno(int32_t code);
  // The text shown between square brackets in messages, at most 255 bytes.
  static std::string GetText(int32_t code);
};
