#include "servicemgr/utf8_text.h"

#include <iconv.h>

namespace zarni::svc {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

unsigned char At(std::string_view text, size_t pos) {
  return static_cast<unsigned char>(text[pos]);
}

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence that starts at pos, 0 when none does.
// *cut: the bytes up to the end of the text are a valid beginning of one.
size_t Utf8At(std::string_view text, size_t pos, bool* cut) {
  *cut = false;
  const unsigned char lead = At(text, pos);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (pos + k >= text.size()) {
      *cut = true;
      return 0;
    }
    const unsigned char byte = At(text, pos + k);
    if (k == 1 ? !InRange(byte, low, high) : !InRange(byte, 0x80, 0xBF)) return 0;
  }
  return length;
}

// The length (2 or 4) of a character of GB18030's shape at pos, 0 when none.
// *cut: the end of the text cuts off a character that fits the shape so far.
size_t GbAt(std::string_view text, size_t pos, bool* cut) {
  *cut = false;
  const size_t left = text.size() - pos;
  if (!InRange(At(text, pos), 0x81, 0xFE)) return 0;
  if (left < 2) {
    *cut = true;
    return 0;
  }
  const unsigned char second = At(text, pos + 1);
  if (InRange(second, 0x40, 0x7E) || InRange(second, 0x80, 0xFE)) return 2;
  if (!InRange(second, 0x30, 0x39)) return 0;
  if (left >= 3 && !InRange(At(text, pos + 2), 0x81, 0xFE)) return 0;
  if (left < 4) {
    *cut = true;
    return 0;
  }
  return InRange(At(text, pos + 3), 0x30, 0x39) ? 4 : 0;
}

// GB18030 to UTF-8 through an iconv descriptor of its own. One thread.
class GbConverter {
 public:
  GbConverter() : cd_(iconv_open("UTF-8", "GB18030")) {}
  ~GbConverter() {
    if (cd_ != kNone) iconv_close(cd_);
  }
  GbConverter(const GbConverter&) = delete;
  GbConverter& operator=(const GbConverter&) = delete;

  // Appends the conversion of all of `in` to *out; false (and *out unchanged)
  // when any of it does not convert.
  bool Convert(std::string_view in, std::string* out) {
    if (cd_ == kNone) return false;
    std::string buffer(in.size() * 2 + 4, '\0');  // 2 bytes give at most 3, 4 give 4
    char* from = const_cast<char*>(in.data());
    size_t fromLeft = in.size();
    char* to = buffer.data();
    size_t toLeft = buffer.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1) || fromLeft != 0) {
      return false;
    }
    out->append(buffer.data(), buffer.size() - toLeft);
    return true;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  const iconv_t cd_;
};

// Step 1: the run [start, end) of high bytes as UTF-8. True when it is kept
// (with U+FFFD for a sequence cut off by the end of the text).
bool TakeUtf8Run(std::string_view text, size_t start, size_t end, std::string* out) {
  size_t pos = start;
  bool cut = false;
  while (pos < end) {
    const size_t length = Utf8At(text, pos, &cut);
    if (length == 0) break;
    pos += length;
  }
  if (pos == end) {
    out->append(text.substr(start, end - start));
    return true;
  }
  if (!cut) return false;
  out->append(text.substr(start, pos - start));
  out->append(kReplacement);
  return true;
}

// Step 2: the run from start as GB18030; *next is where it ends.
bool TakeGbRun(GbConverter& converter, std::string_view text, size_t start, std::string* out,
               size_t* next) {
  size_t pos = start;
  bool cut = false;
  while (pos < text.size() && At(text, pos) >= 0x80) {
    const size_t length = GbAt(text, pos, &cut);
    if (length == 0) {
      if (!cut) return false;
      break;
    }
    pos += length;
  }
  std::string converted;
  if (!converter.Convert(text.substr(start, pos - start), &converted)) return false;
  out->append(converted);
  if (cut) {
    out->append(kReplacement);
    pos = text.size();
  }
  *next = pos;
  return true;
}

// Step 3: one character at a time; returns where the run ends.
size_t TakeMixedRun(GbConverter& converter, std::string_view text, size_t start, std::string* out) {
  size_t pos = start;
  bool cut = false;
  while (pos < text.size() && At(text, pos) >= 0x80) {
    size_t length = Utf8At(text, pos, &cut);
    if (length > 0) {
      out->append(text.substr(pos, length));
      pos += length;
      continue;
    }
    length = GbAt(text, pos, &cut);
    if (length > 0 && converter.Convert(text.substr(pos, length), out)) {
      pos += length;
      continue;
    }
    out->append(kReplacement);
    ++pos;
  }
  return pos;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  bool cut = false;
  size_t pos = 0;
  while (pos < text.size()) {
    if (At(text, pos) < 0x80) {
      ++pos;
      continue;
    }
    const size_t length = Utf8At(text, pos, &cut);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  GbConverter converter;  // opened per text: no state shared between threads
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  size_t pos = 0;
  while (pos < text.size()) {
    if (At(text, pos) < 0x80) {
      size_t end = pos;
      while (end < text.size() && At(text, end) < 0x80) ++end;
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && At(text, end) >= 0x80) ++end;
    if (TakeUtf8Run(text, pos, end, &out)) {
      pos = end;
    } else if (!TakeGbRun(converter, text, pos, &out, &pos)) {
      pos = TakeMixedRun(converter, text, pos, &out);
    }
  }
  return out;
}

}  // namespace zarni::svc
