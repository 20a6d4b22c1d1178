/*
 * Converts fixed-width GBK fields through a fresh MGbkText per call and builds JSON string
 * literals byte by byte, so neither function keeps state between calls.
 */
#include "gbk_text.h"

#include <cstdio>
#include <cstring>

#include "foundation/gbk_text.h"

namespace zarnilisten {

std::string GbkFieldToUtf8(const char* field, std::size_t width) {
  MGbkText text;
  return text.ToUtf8(field, width);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Taken as unsigned because a UTF-8 byte such as 0xE4 is negative in a signed char and would
    // pass the test c < 0x20.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zarnilisten
