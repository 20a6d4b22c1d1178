// Bounded formatting, text splitting, case-insensitive comparison, fixed
// fields and decimal reading.
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Longer results are cut silently: 300 characters become 255, while exactly 255 pass whole.
TEST(FormatTextTest, CutsAt255Characters) {
  const std::string longText(300, 'x');
  EXPECT_EQ(FormatText("%s", longText.c_str()), std::string(255, 'x'));
  EXPECT_EQ(FormatText("%s", std::string(255, 'y').c_str()), std::string(255, 'y'));
  EXPECT_EQ(FormatText("<%s>%d", "DataIO", -7), "<DataIO>-7");
}

// The room includes the terminating NUL, so 4 leaves three characters and 600 leaves 599. A room
// of 1 or 0 leaves none, and both give an empty string.
TEST(FormatTextTest, RoomDecidesTheCut) {
  EXPECT_EQ(FormatTextN(4, "%s", "abcdef"), "abc");
  EXPECT_EQ(FormatTextN(1, "%s", "abcdef"), "");
  EXPECT_EQ(FormatTextN(0, "%s", "abcdef"), "");
  const std::string big(1000, 'z');
  EXPECT_EQ(FormatTextN(2048, "%s", big.c_str()), big);  // larger than the stack buffer
  EXPECT_EQ(FormatTextN(600, "%s", big.c_str()), std::string(599, 'z'));
}

// Only the first separator splits, so later ones stay in the second part. Both outputs start as
// "old" to show that an empty part is written too, as for "=edge" and "edge=".
TEST(SplitTextTest, SplitsAtTheFirstOccurrence) {
  std::string before = "old", after = "old";
  EXPECT_EQ(SplitText("key=value=more", "=", &before, &after), 1);
  EXPECT_EQ(before, "key");
  EXPECT_EQ(after, "value=more");

  EXPECT_EQ(SplitText("a--b--c", "--", &before, &after), 1);
  EXPECT_EQ(before, "a");
  EXPECT_EQ(after, "b--c");

  EXPECT_EQ(SplitText("=edge", "=", &before, &after), 1);
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, "edge");
  EXPECT_EQ(SplitText("edge=", "=", &before, &after), 1);
  EXPECT_EQ(before, "edge");
  EXPECT_EQ(after, "");

  // GBK bytes pass through: 上海=1
  EXPECT_EQ(SplitText("\xC9\xCF\xBA\xA3=1", "=", &before, &after), 1);
  EXPECT_EQ(before, "\xC9\xCF\xBA\xA3");
  EXPECT_EQ(after, "1");
}

// Without a match the outputs keep their earlier values, so a caller must check the result before
// using them.
TEST(SplitTextTest, AbsentSeparatorLeavesOutputsAlone) {
  std::string before = "keep1", after = "keep2";
  EXPECT_EQ(SplitText("no separator", "=", &before, &after), kErrNoMatch);
  EXPECT_EQ(before, "keep1");
  EXPECT_EQ(after, "keep2");
  EXPECT_EQ(SplitText("", "=", &before, &after), kErrNoMatch);
}

// An empty result means either that the separator ends the text or that it is absent. SplitText
// tells the two apart by its result.
TEST(SplitTextTest, TextAfter) {
  EXPECT_EQ(TextAfter("path/to/file", "/"), "to/file");
  EXPECT_EQ(TextAfter("abc", "abc"), "");
  EXPECT_EQ(TextAfter("abc", "x"), "");
}

TEST(CompareNoCaseTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(CompareNoCase("KovoConfig", "KOVOCONFIG"), 0);
  EXPECT_EQ(CompareNoCase("abc", "abd"), -1);
  EXPECT_EQ(CompareNoCase("abd", "ABC"), 1);
  EXPECT_EQ(CompareNoCase("ab", "abc"), -1);
  // GBK 股指 equals itself; bytes above 0x7F compare exactly and without sign.
  EXPECT_EQ(CompareNoCase("\xB9\xC9\xD6\xB8", "\xB9\xC9\xD6\xB8"), 0);
  EXPECT_NE(CompareNoCase("\xC9", "\xE9"), 0);  // differ by 0x20, as A and a do
  // As a signed char, 0xB9 would be -71 and sort below 'A' (65). Compared unsigned it is 185 and
  // sorts above.
  EXPECT_EQ(CompareNoCase("\xB9", "A"), 1);
  // '[' and '{' are 0x5B and 0x7B, just past the letters; '@' and '`' are 0x40 and 0x60, just
  // before them. Each pair differs by 0x20, so folding that bit without a letter check would make
  // them equal.
  EXPECT_EQ(CompareNoCase("[", "{"), -1);  // not letters: no folding
  EXPECT_EQ(CompareNoCase("@", "`"), -1);
}

// The limit counts characters: with 3 the differing fourth is never reached, with 4 it decides. A
// limit of 0 compares nothing and gives equal.
TEST(CompareNoCaseTest, StopsAtTheLimit) {
  EXPECT_EQ(CompareNoCase("abcX", "ABCY", 3), 0);
  EXPECT_EQ(CompareNoCase("abcX", "ABCY", 4), -1);
  EXPECT_EQ(CompareNoCase("x", "y", 0), 0);
}

TEST(CompareNoCaseTest, EqualsNoCase) {
  EXPECT_TRUE(EqualsNoCase("Test", "TEST"));
  // A text that is only the beginning of the other is not equal to it, whichever comes first.
  EXPECT_FALSE(EqualsNoCase("test", "test2"));
  EXPECT_FALSE(EqualsNoCase("test2", "test"));
  EXPECT_TRUE(EqualsNoCase("", ""));
  const std::string longA = std::string(300, 'a') + "x";
  const std::string longB = std::string(300, 'A') + "y";
  EXPECT_FALSE(EqualsNoCase(longA, longB));  // longer than the default limit
}

TEST(FixedFieldTest, CopyFieldPadsAndFills) {
  char field[6];
  // The filler makes any byte that the copy leaves untouched show up in the comparison.
  std::memset(field, 'Q', sizeof field);
  CopyField(field, sizeof field, "IF10");
  // The length is passed to both strings because the padding NULs would otherwise end them at
  // "IF10".
  EXPECT_EQ(std::string(field, sizeof field), std::string("IF10\0\0", 6));

  CopyField(field, sizeof field, "IF1012XYZ");
  EXPECT_EQ(std::string(field, sizeof field), "IF1012");  // no NUL inside
  // A full field has no terminator, so FieldText needs the size to know where to stop.
  EXPECT_EQ(FieldText(field, sizeof field), "IF1012");

  // A null source clears the whole field, so nothing of the earlier text remains.
  CopyField(field, sizeof field, nullptr);
  EXPECT_EQ(std::string(field, sizeof field), std::string(6, '\0'));
}

TEST(FixedFieldTest, CopyTerminatedAlwaysTerminates) {
  char field[5];
  std::memset(field, 'Q', sizeof field);
  // One of the five bytes is kept for the NUL, so four characters remain; CopyField would have
  // used all five.
  CopyTerminated(field, sizeof field, "abcdefg");
  EXPECT_EQ(std::string(field, sizeof field), std::string("abcd\0", 5));
  CopyTerminated(field, sizeof field, "ab");
  EXPECT_EQ(std::string(field, sizeof field), std::string("ab\0\0\0", 5));
  EXPECT_EQ(FieldText(field, sizeof field), "ab");
}

// Leading white space and one sign are accepted, then digits up to the first other character, so
// "9:15" gives 9. Without a digit directly after the sign the result is 0, as for " - 5". Values
// beyond int32_t stop at its nearest end, and null reads as 0.
TEST(ReadDecimalTest, ReadsAsAtoiButSaturates) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"42", 42},
      {"  42", 42},
      {"\t\r\n 7", 7},
      {"-17", -17},
      {"+5", 5},
      {"007", 7},
      {"9:15", 9},
      {"150000;comment", 150000},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" - 5", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(ReadDecimal(nullptr), 0);
}

}  // namespace
