// Bounded formatting and the small text operations the modules share.
#include "foundation/text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

// Formats printf-style text within a byte limit, and splits, compares, copies and parses byte
// strings without shared state. FormatTextN and FormatText pass their arguments to FormatTextV,
// which works on the stack up to 512 bytes and on the heap beyond that. CopyTerminated builds on
// CopyField, and EqualsNoCase on CompareNoCase. Limits count bytes, so a cut can fall inside a
// multibyte character.
std::string FormatTextV(std::size_t room, const char* format, va_list args) {
  if (room == 0) return std::string();
  char stackBuffer[512];
  std::vector<char> heapBuffer;
  char* buffer = stackBuffer;
  if (room > sizeof stackBuffer) {
    heapBuffer.resize(room);
    buffer = heapBuffer.data();
  }
  int written = std::vsnprintf(buffer, room, format, args);
  if (written < 0) return std::string();
  std::size_t length = static_cast<std::size_t>(written);
  // vsnprintf returns the length the full text would have had: 300 characters in a room of 256
  // return 300, but only 255 are in the buffer.
  if (length > room - 1) length = room - 1;
  return std::string(buffer, length);
}

std::string FormatTextN(std::size_t room, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(room, format, args);
  va_end(args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(256, format, args);
  va_end(args);
  return text;
}

int32_t SplitText(const std::string& text, const std::string& separator, std::string* before,
                  std::string* after) {
  std::size_t at = text.find(separator);
  if (at == std::string::npos) return kErrNoMatch;
  // `before` must not point to `text` itself, because `after` is still cut from it below.
  if (before != nullptr) *before = text.substr(0, at);
  if (after != nullptr) *after = text.substr(at + separator.size());
  return 1;
}

std::string TextAfter(const std::string& text, const std::string& separator) {
  std::size_t at = text.find(separator);
  if (at == std::string::npos) return std::string();
  return text.substr(at + separator.size());
}

// Bytes compare as unsigned, so those from 0x80 up order after ASCII whatever the signedness of
// char.
int CompareNoCase(const char* a, const char* b, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // The explicit limit replaces the default of 256, which would ignore differences further on in
  // long texts.
  return a.size() == b.size() && CompareNoCase(a.c_str(), b.c_str(), a.size() + 1) == 0;
}

void CopyField(char* dst, std::size_t width, const char* src) {
  std::size_t n = 0;
  if (src != nullptr) {
    while (n < width && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
  }
  std::memset(dst + n, 0, width - n);
}

void CopyTerminated(char* dst, std::size_t width, const char* src) {
  if (width == 0) return;
  // A width of 8 leaves 7 bytes for text and the last for the NUL.
  CopyField(dst, width - 1, src);
  dst[width - 1] = '\0';
}

std::string FieldText(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return std::string(field, n);
}

int32_t ReadDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    // Clamping at every digit keeps long input from overflowing. The cap is INT_MAX + 1 so that
    // "-2147483648" still gives INT_MIN, while the positive value is lowered to INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    ++p;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int32_t>(value);
}
