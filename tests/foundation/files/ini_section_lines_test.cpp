// ReadIniSectionLines: the raw lines of one section, as the network files are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ini_file.h"
#include "support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// The section occurs twice, as "[ subnets ]" and "[SUBNETS]", and the lines of both are joined in
// file order. Blanks inside the brackets and the case of the name do not matter.
TEST(ReadIniSectionLinesTest, LinesOfTheSectionInFileOrder) {
  TempDir dir;
  const std::string path = dir / "subnets.ini";
  WriteFile(path,
            "; destinations\r\n"
            "[OTHER]\r\n"
            "10.0.0.255\r\n"
            "[ subnets ]\r\n"
            "192.168.1.255\r\n"
            "\r\n"
            "; a comment\r\n"
            "   \t\r\n"
            "key = value ; kept as it stands\r\n"
            "127.0.0.1\n"
            "[Next]\r\n"
            "172.16.0.255\r\n"
            "[SUBNETS]\r\n"
            "10.1.1.255");
  // Empty lines, lines of blanks only and lines that begin with ';' drop out, but a ';' later in a
  // line stays with its text. The last line counts even without a line ending.
  EXPECT_EQ(ReadIniSectionLines(path, "SUBNETS"),
            (Lines{"192.168.1.255", "key = value ; kept as it stands", "127.0.0.1", "10.1.1.255"}));
  EXPECT_EQ(ReadIniSectionLines(path, "other"), (Lines{"10.0.0.255"}));
  // A missing section, a missing file and a directory in place of a file all give an empty list,
  // so the result alone cannot tell them apart.
  EXPECT_EQ(ReadIniSectionLines(path, "Missing"), Lines{});
  EXPECT_EQ(ReadIniSectionLines(dir / "none.ini", "SUBNETS"), Lines{});
  EXPECT_EQ(ReadIniSectionLines(dir.Path(), "SUBNETS"), Lines{});
}

TEST(ReadIniSectionLinesTest, AByteOrderMarkBeforeTheFirstHeaderIsSkipped) {
  TempDir dir;
  const std::string path = dir / "subnets.ini";
  // If the three bytes stayed, the first line would not begin with '[' and its header would go
  // unseen.
  WriteFile(path, "\xEF\xBB\xBF[SUBNETS]\r\n127.0.0.1\r\n");
  EXPECT_EQ(ReadIniSectionLines(path, "SUBNETS"), (Lines{"127.0.0.1"}));
}

TEST(ReadIniSectionLinesTest, SectionNamesInGbkAndUtf8AreBytes) {
  TempDir dir;
  const std::string path = dir / "network.ini";
  const std::string gbkName = "\xCD\xF8\xC2\xE7(10)";
  WriteFile(path, "[" + gbkName + "]\n0000AB12,comment\n[网络]\nFF\n");
  // Names match byte for byte, so each lookup finds only its own section. The comma and the text
  // after it stay in the line.
  EXPECT_EQ(ReadIniSectionLines(path, gbkName), (Lines{"0000AB12,comment"}));
  EXPECT_EQ(ReadIniSectionLines(path, "网络"), (Lines{"FF"}));
}

TEST(ReadIniSectionLinesTest, AtMost2048BytesOfLines) {
  TempDir dir;
  const std::string path = dir / "subnets.ini";
  std::string text = "[SUBNETS]\r\n";
  Lines expected;
  for (int i = 0; i < 30; ++i) {
    std::string line(100, static_cast<char>('a' + i % 26));
    text += line + "\r\n";
    if (i < 20) expected.push_back(line);  // 20 lines fill 2000 bytes, the 21st does not fit
  }
  text += "short\r\n";  // dropped as well: nothing after the first line that does not fit
  WriteFile(path, text);
  EXPECT_EQ(ReadIniSectionLines(path, "subnets"), expected);

  // A line of exactly 2048 bytes fits, so its line ending does not count towards the limit. One
  // byte more and the line is dropped whole, not cut, together with "after" behind it.
  WriteFile(path, "[S]\n" + std::string(2048, 'x') + "\n");
  EXPECT_EQ(ReadIniSectionLines(path, "S"), (Lines{std::string(2048, 'x')}));
  WriteFile(path, "[S]\n" + std::string(2049, 'x') + "\nafter\n");
  EXPECT_EQ(ReadIniSectionLines(path, "S"), Lines{});
}

}  // namespace
