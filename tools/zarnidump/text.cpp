/*
 * Turns raw record fields and numbers into printable text. A name field is cut at its first NUL,
 * decoded through one shared iconv handle and then stripped of control characters, in that order,
 * because the stripping step expects valid UTF-8. Prices are split with integer arithmetic where
 * the magnification is a power of ten and otherwise go through the double formatter. The width
 * function measures the finished UTF-8 for table alignment.
 */
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zarnidump {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The C library's GBK decoder, opened once. GB18030 is the superset of GBK
// that glibc knows under a stable name; GBK is the fallback.
class GbkDecoder {
 public:
  GbkDecoder() {
    handle_ = iconv_open("UTF-8", "GB18030");
    if (handle_ == reinterpret_cast<iconv_t>(-1)) handle_ = iconv_open("UTF-8", "GBK");
  }
  ~GbkDecoder() {
    if (Usable()) iconv_close(handle_);
  }
  bool Usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts; every byte that does not start a valid sequence becomes U+FFFD.
  std::string Convert(const char* bytes, std::size_t length) {
    std::string out;
    // The handle is shared by all calls, so its conversion state is reset before each text.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = length;
    while (inLeft > 0) {
      char buffer[64];
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
      // The output is saved before the result is examined, since iconv may have converted several
      // characters before it stopped.
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      if (result != static_cast<std::size_t>(-1)) break;
      // A full buffer is no error: iconv has advanced the input pointer, and the next round goes
      // on from there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a sequence cut off by the field's end): skip one byte.
      out += kReplacement;
      // Skipping a single byte lets decoding resume at the next possible start. A name cut after a
      // lone lead byte ends in one U+FFFD.
      ++in;
      --inLeft;
      iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t handle_;
};

// The decoder is built on first use and kept until the program ends, so iconv_open is not repeated
// for each field.
GbkDecoder& Decoder() {
  static GbkDecoder decoder;
  return decoder;
}

// Replaces control characters (C0, DEL, C1) of a valid UTF-8 text.
std::string WithoutControls(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += kReplacement;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += kReplacement;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Works by code point ranges: U+4E2D is wide, while the half-width U+FF71 falls between two ranges
// and is narrow.
bool IsWide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
         (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

std::string FieldText(const char* bytes, std::size_t width) {
  std::size_t length = 0;
  while (length < width && bytes[length] != '\0') ++length;
  GbkDecoder& decoder = Decoder();
  if (decoder.Usable()) return WithoutControls(decoder.Convert(bytes, length));
  // No converter: ASCII passes, everything else is replaced.
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += kReplacement;
    }
  }
  return out;
}

std::string FieldBytes(const char* bytes, std::size_t width) {
  std::size_t length = 0;
  while (length < width && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    std::size_t length = 1;
    // The lead byte gives the sequence length and the first bits of the code point. E4 B8 AD
    // starts with 4, gains six bits from each following byte and ends as U+4E2D, two columns.
    if (c >= 0xF0) {
      cp = c & 0x07u;
      length = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0Fu;
      length = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1Fu;
      length = 2;
    }
    // The second bound stops a sequence cut off at the end of the string from reading past it.
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    width += IsWide(cp) ? 2 : 1;
    i += length;
  }
  return width;
}

std::string CountText(uint32_t word) {
  // The top bit means that the other 31 bits count hundreds: 0x80000005 gives 500. The product is
  // formed in 64 bits because it can exceed 32.
  if ((word & 0x80000000u) != 0)
    return std::to_string(static_cast<uint64_t>(word & 0x7FFFFFFFu) * 100);
  return std::to_string(word);
}

std::string PriceText(int64_t value, uint32_t magnification) {
  // Covers 0 as well, the answer for an unknown magnification, so the division further down never
  // sees it.
  if (magnification <= 1) return std::to_string(value);
  int decimals = 0;
  uint32_t power = 1;
  // Finds the first power of ten not below the magnification. The limit of 9 keeps power within 32
  // bits, as 10^10 would not fit.
  while (power < magnification && decimals < 9) {
    power *= 10;
    ++decimals;
  }
  if (power == magnification) {
    const bool negative = value < 0;
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    std::string fraction = std::to_string(magnitude % power);
    // Leading zeros of the fraction are restored: 12305 at 100 splits into 123 and 5 and prints as
    // 123.05. The sign is kept apart so that -5 gives -0.05.
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / power);
    text += '.';
    text += fraction;
    return text;
  }
  // Other magnifications have no fixed number of decimals: 5 at 4 gives 1.25.
  return DoubleText(static_cast<double>(value) / magnification);
}

bool IsDate(int64_t yyyymmdd) {
  const int64_t year = yyyymmdd / 10000, month = yyyymmdd / 100 % 100, day = yyyymmdd % 100;
  // Checks ranges only, not the length of the month, so 20230231 counts as a date.
  return year >= 1900 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string DateText(int64_t yyyymmdd) {
  if (!IsDate(yyyymmdd)) return std::to_string(yyyymmdd);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(yyyymmdd / 10000),
                static_cast<int>(yyyymmdd / 100 % 100), static_cast<int>(yyyymmdd % 100));
  return text;
}

std::string MinuteText(int minuteOfDay) {
  char text[16];
  // Hours are not wrapped at 24: 1500 prints as 25:00.
  std::snprintf(text, sizeof text, "%02d:%02d", minuteOfDay / 60, minuteOfDay % 60);
  return text;
}

std::string FloatText(float value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  char text[64];
  // The float overload matters: 0.1f prints as 0.1, whereas widened to double it would print as
  // 0.10000000149011612. Fixed notation also avoids exponents, which JsonSink would quote.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return DoubleText(value);
  return std::string(text, result.ptr);
}

std::string DoubleText(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  char text[512];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (result.ec != std::errc()) result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string HexText(const uint8_t* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace zarnidump
