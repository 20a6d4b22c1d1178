// Turning the bytes of ZarniDCD's records into text: GBK names to UTF-8,
// count-encoded words, scaled prices, dates, minutes and floats.
//
// Every function returns valid UTF-8 without control characters, whatever the
// input bytes, so that damaged records still print as one clean cell. The GBK
// converter is process-wide and not thread-safe; zarnidump is single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarnidump {

// A NUL-padded text field of `width` bytes (GBK), cut at the first NUL.
// Bytes that are not GBK and control characters become U+FFFD.
std::string FieldText(const char* bytes, std::size_t width);

// The bytes of a NUL-padded field up to the first NUL, unconverted.
std::string FieldBytes(const char* bytes, std::size_t width);

// Columns a UTF-8 text takes on a terminal (East Asian wide characters count 2).
std::size_t DisplayWidth(const std::string& utf8);

// A count-encoded word (volumes, open interest) decoded, as a whole number.
std::string CountText(uint32_t word);

// A price: the stored integer, or divided by the magnification when it is
// above 1 (a power of ten gives exactly that many decimals).
std::string PriceText(int64_t value, uint32_t magnification);

// yyyymmdd as YYYY-MM-DD; a value that is no date prints as the number itself.
bool IsDate(int64_t yyyymmdd);
std::string DateText(int64_t yyyymmdd);

// A minute of the day as HH:MM.
std::string MinuteText(int minuteOfDay);

// The shortest text that reads back as the same float or double.
std::string FloatText(float value);
std::string DoubleText(double value);

std::string HexText(const uint8_t* bytes, std::size_t length);

}  // namespace zarnidump
