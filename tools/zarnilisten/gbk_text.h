// GBK bytes of a fixed field as UTF-8 text (the unit's own conversion,
// foundation/gbk_text.h), and JSON string escaping. Bytes that are not valid
// GBK become U+FFFD. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace zarnilisten {

// The field up to its first NUL or `width` bytes, converted from GBK.
std::string GbkFieldToUtf8(const char* field, std::size_t width);
// The text inside double quotes, with ", \ and control characters escaped.
std::string JsonString(const std::string& text);

}  // namespace zarnilisten
