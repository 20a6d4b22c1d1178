#include "gbk_text.h"

#include <iconv.h>

#include <cstdio>
#include <cstring>

namespace zarnilisten {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// ASCII passes through; anything else is converted one character at a time,
// so that one bad byte costs one replacement character.
std::string Convert(const std::string& in) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    bool converted = false;
    if (cd != reinterpret_cast<iconv_t>(-1) && i + 1 < in.size()) {
      char source[2] = {in[i], in[i + 1]};
      char target[8];
      char* from = source;
      char* to = target;
      std::size_t fromLeft = 2;
      std::size_t toLeft = sizeof target;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
          fromLeft == 0) {
        out.append(target, sizeof target - toLeft);
        i += 2;
        converted = true;
      }
    }
    if (!converted) {
      out += kReplacement;
      ++i;
    }
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return out;
}

}  // namespace

std::string GbkFieldToUtf8(const char* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  return Convert(std::string(field, length));
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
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
