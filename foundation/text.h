// Text helpers: bounded formatting, splitting at a sub-text, case-insensitive
// comparison and fixed-width field copies. Texts are byte strings; GBK and UTF-8
// pass through unchanged. All functions are thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error_code.h"

using MString = std::string;

// Formats into a text of `room` bytes: at most room − 1 characters survive.
std::string FormatTextV(std::size_t room, const char* format, va_list args);
std::string FormatTextN(std::size_t room, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The common case: a string of 256 bytes' room, cut at 255 characters.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Splits at the first occurrence of `separator`: 1 with the parts before and
// after it, kErrNoMatch when it is absent (the outputs are left unchanged).
int32_t SplitText(const std::string& text, const std::string& separator, std::string* before,
                  std::string* after);
// The part after the first occurrence of `separator`, or "" when it is absent.
std::string TextAfter(const std::string& text, const std::string& separator);

// ASCII letters fold, every other byte must be equal; at most `limit` bytes compared.
int CompareNoCase(const char* a, const char* b, std::size_t limit = 256);
bool EqualsNoCase(const std::string& a, const std::string& b);

// Copies at most `width` bytes of `src` into dst and zero-fills the rest; a text
// that fills the field has no NUL inside it.
void CopyField(char* dst, std::size_t width, const char* src);
// Copies at most width − 1 bytes and always terminates (a C string field).
void CopyTerminated(char* dst, std::size_t width, const char* src);
// A fixed field as a text: stops at the first NUL or after `width` bytes.
std::string FieldText(const char* field, std::size_t width);

// Decimal reading as C's atoi would, but saturating: leading blanks and a sign,
// digits up to the first non-digit, no digits give 0.
int32_t ReadDecimal(const char* text);
