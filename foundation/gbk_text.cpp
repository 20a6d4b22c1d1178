// GBK to UTF-8 through the C library's iconv.
#include "foundation/gbk_text.h"

#include <iconv.h>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
// iconv_open reports failure with this value, not with null.
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

MGbkText::MGbkText() : descriptor_(iconv_open("UTF-8", "GBK")) {}

MGbkText::~MGbkText() {
  if (static_cast<iconv_t>(descriptor_) != kNoDescriptor) iconv_close(descriptor_);
}

std::string MGbkText::ToUtf8(const char* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  const iconv_t cd = static_cast<iconv_t>(descriptor_);
  std::string out;
  std::size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    bool converted = false;
    // A high byte at the end of the field has no partner and is replaced. Without a descriptor
    // every high byte is, so a two-byte character gives two replacements.
    if (cd != kNoDescriptor && i + 1 < length) {
      char source[2] = {field[i], field[i + 1]};
      char target[8];
      char* from = source;
      char* to = target;
      std::size_t fromLeft = sizeof source;
      std::size_t toLeft = sizeof target;
      // Puts the descriptor back in its initial state, so a pair that failed earlier cannot affect
      // this one.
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
      // Steps over one byte only, so the second is read afresh: 0x81 0x20 gives U+FFFD and then a
      // space.
      ++i;
    }
  }
  return out;
}
