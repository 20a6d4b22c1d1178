// Shown text as valid UTF-8: the unit's UTF-8 kept, GBK names converted,
// anything else replaced, and the log lines built from them.
#include "servicemgr/utf8_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "servicemgr/log_format.h"

namespace zarni::svc {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kHuShenGbk = "\xBB\xA6\xC9\xEE";  // 沪深 in GBK

TEST(Utf8TextTest, KeepsUtf8ConvertsGbkAndReplacesTheRest) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "plain text 123", "plain text 123"},
      {"utf-8", "<DataIO>商品代码", "<DataIO>商品代码"},
      {"utf-8, four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"gbk", kHuShenGbk, "沪深"},
      {"gbk in a utf-8 message", "<DataIO>[" + kHuShenGbk + "300]变更涨停",
       "<DataIO>[沪深300]变更涨停"},
      {"gbk with an ascii second byte", "\x81\x40\x81\x40", "丂丂"},
      {"gb18030 four bytes", "\x81\x30\x81\x30", "\xC2\x80"},
      // 驴 is C2 BF in GBK, a valid UTF-8 sequence on its own: the run is read whole.
      {"gbk holding a utf-8 sequence", "\xBB\xA6\xC2\xBF", "沪驴"},
      {"gbk cut at the end", "\xBB\xA6\xC9", "沪" + kFffd},
      {"gbk lead at the end", "code \x81", "code " + kFffd},
      {"utf-8 cut at the end", "商\xE5\x93", "商" + kFffd},
      {"lone 0x80", "a\x80z", "a" + kFffd + "z"},
      {"lone 0xFF", "a\xFF z", "a" + kFffd + " z"},
      {"lead without a second byte", "\xA1 x", kFffd + " x"},
      {"utf-8 against a bad byte", "商\xFF", "商" + kFffd},
      {"utf-8 against gbk, not gbk as a whole", "名\xBB\xA6\xFF", "名沪" + kFffd},
      {"surrogate", "\xED\xA0\x80", "頎" + kFffd},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    const std::string out = ToValidUtf8(c.in);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_TRUE(IsValidUtf8(out)) << c.what;
  }
}

TEST(Utf8TextTest, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"abc", true},
      {"\xC2\x80", true},
      {"\xE4\xB8\xAD", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xB8", false},  // cut
      {"\xBF", false},      // continuation byte alone
      {kHuShenGbk, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

// Whatever arrives, the result is valid UTF-8: every pair of bytes and random
// texts of high bytes with ASCII between.
TEST(Utf8TextTest, AnyBytesGiveValidUtf8) {
  for (int first = 1; first < 256; ++first) {
    for (int second = 1; second < 256; ++second) {
      const std::string text{static_cast<char>(first), static_cast<char>(second)};
      ASSERT_TRUE(IsValidUtf8(ToValidUtf8(text))) << first << " " << second;
    }
  }
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(1 + random() % 40, '\0');
    for (char& c : text) {
      c = static_cast<char>(random() % 4 == 0 ? 0x20 + random() % 0x60 : 0x80 + random() % 0x80);
    }
    ASSERT_TRUE(IsValidUtf8(ToValidUtf8(text))) << round;
  }
}

TEST(Utf8TextTest, LogLinesShowGbkNamesAndUnitNamesConverted) {
  const LogStamp stamp{2025, 3, 4, 9, 5, 7, 42};
  EXPECT_EQ(FormatLogLines(stamp, LogLevel::kInfo, "Drv" + kHuShenGbk,
                           "<DataIO>[" + kHuShenGbk + "]\n\xFF", false),
            "2025-03-04 09:05:07.042 INFO   [Drv沪深] <DataIO>[沪深]\n"
            "2025-03-04 09:05:07.042 INFO   [Drv沪深] " +
                kFffd + "\n");
}

}  // namespace
}  // namespace zarni::svc
