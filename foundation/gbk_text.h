// MGbkText: GBK text (the market's instrument names) as UTF-8. ASCII passes
// through; each GBK character is converted on its own, so a byte that is not
// GBK costs one replacement character (U+FFFD) and nothing after it. A fixed
// field ends at its first NUL byte or its width.
//
// Thread-safety: one object per thread (it holds one iconv descriptor); make
// one for a batch of conversions.
#pragma once

#include <cstddef>
#include <string>

class MGbkText {
 public:
  MGbkText();
  ~MGbkText();
  MGbkText(const MGbkText&) = delete;
  MGbkText& operator=(const MGbkText&) = delete;

  std::string ToUtf8(const char* field, std::size_t width);

 private:
  void* descriptor_;  // iconv_t; (void*)-1 when GBK is not available
};
