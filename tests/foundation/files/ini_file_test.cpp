// MIniFile: what the byte-level reader finds, what the write-back keeps, and
// how it copes with files that are not INI text at all.
#include "foundation/ini_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/error_code.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Passed as the default to tell an absent key from one with an empty value. It has to be a text
// that the inputs do not hold as a value.
constexpr char kMissing[] = "<missing>";

std::string Lookup(const std::string& text, const std::string& section, const std::string& key) {
  MIniFile ini;
  EXPECT_EQ(ini.Parse(text.data(), static_cast<uint32_t>(text.size())), 1);
  // Parses from memory, without a file, so the reader can be tested apart from Open and the
  // write-back.
  return ini.GetString(section, key, kMissing);
}

// Writes `before`, opens it, applies `edit`, closes, and returns the file.
template <typename Edit>
std::string Rewrite(const std::string& before, Edit edit) {
  TempDir dir;
  const std::string path = dir / "settings.ini";
  WriteFile(path, before);
  {
    // The block ends the object's life before the file is read back, so what the test sees
    // includes anything the destructor writes after the explicit Close.
    MIniFile ini;
    EXPECT_EQ(ini.Open(path), 1);
    edit(ini);
    ini.Close();
  }
  // The text is read while the temporary directory still exists; it goes away when the function
  // returns.
  return ReadFile(path);
}

// ---------------------------------------------------------------------------
// Reading

struct LookupCase {
  const char* name;
  std::string text;
  // An empty section name addresses the keys that stand before the first header.
  const char* section;
  const char* key;
  const char* expected;
};

TEST(MIniFileReadTest, Lookups) {
  // The lone CR rows follow one text: in "a = 1\rb = 2\nc = 3" the CR ends the value 1, the rest
  // up to the LF is skipped, so b is lost and c is found. In "[S\r\nk = v" the header has no
  // closing bracket and opens no section, so k belongs to the root. A ';' or a tab ends a value,
  // but a second '=' does not, and blanks around names and values are dropped.
  const LookupCase cases[] = {
      {"no final line end", "a = 1\r\nb = 2", "", "b", "2"},
      {"no final line end, LF only", "[S]\nk=v", "S", "k", "v"},
      {"blanks around =", "k  =  v  \r\n", "", "k", "v"},
      {"no blanks", "k=v\r\n", "", "k", "v"},
      {"empty value", "k =\r\n", "", "k", ""},
      {"end-of-line comment", "a = 1 ; note\r\n", "", "a", "1"},
      {"tab ends a value", "k = a\tb\r\n", "", "k", "a"},
      {"second = is part of the value", "k = a = b\r\n", "", "k", "a = b"},
      {"brackets inside a value", "k = [x]\r\n", "", "k", "[x]"},
      {"section with blanks", "[ Market ]\r\nOpen = 9\r\n", "market", "OPEN", "9"},
      {"section letter case", "[market]\r\nOpen = 9\r\n", "MARKET", "open", "9"},
      {"keys before any header", "top = 1\r\n[S]\r\nx = 2\r\n", "", "top", "1"},
      {"root key not in a section", "top = 1\r\n[S]\r\nx = 2\r\n", "S", "top", kMissing},
      {"lone CR skips to LF", "a = 1\rb = 2\nc = 3\r\n", "", "b", kMissing},
      {"after the skipped text", "a = 1\rb = 2\nc = 3\r\n", "", "c", "3"},
      {"value ended by lone CR", "a = 1\rb = 2\nc = 3\r\n", "", "a", "1"},
      {"garbage line yields nothing", "garbage\r\nk = v\r\n", "", "garbage", kMissing},
      {"after a garbage line", "garbage\r\nk = v\r\n", "", "k", "v"},
      {"comment line", "; k = 1\r\nk = 2\r\n", "", "k", "2"},
      {"indented comment", "   ; k = 1\r\n", "", "k", kMissing},
      {"unterminated header abandoned", "[S\r\nk = v\r\n", "", "k", "v"},
      {"repeated section merges", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", "A", "x", "1"},
      {"repeated section merges 2", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", "A", "z", "3"},
      {"repeated key takes the last", "[A]\nx=1\nx=2\n", "A", "x", "2"},
      {"GBK bytes pass through", "[\xB9\xC9\xD6\xB8]\n\xC9\xCF=\xBA\xA3\n", "\xB9\xC9\xD6\xB8",
       "\xC9\xCF", "\xBA\xA3"},
      {"missing section", "[A]\nx=1\n", "B", "x", kMissing},
      {"header and key on one line", "[A] x = 1\n", "A", "x", "1"},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(Lookup(c.text, c.section, c.key), c.expected) << c.name;
  }
}

TEST(MIniFileReadTest, AByteOrderMarkDoesNotHideTheFirstSection) {
  // These three bytes would otherwise stand before the '[' or become part of the first key's name.
  // Further down, before "[S]", they make that line no header, so b is not found in S.
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(Lookup(bom + "[DriverConfig]\r\nDriverMode = 3\r\n", "DriverConfig", "DriverMode"),
            std::string("3"));
  EXPECT_EQ(Lookup(bom + "a = 1\r\n", "", "a"), std::string("1"));
  // Only at the very start: elsewhere the bytes are text like any other.
  EXPECT_EQ(Lookup("a = 1\r\n" + bom + "[S]\r\nb = 2\r\n", "S", "b"), std::string(kMissing));
}

TEST(MIniFileWriteTest, AByteOrderMarkIsKeptOnRewrite) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(Rewrite(bom + "[S]\r\nk = 1\r\n", [](MIniFile& ini) { ini.SetInt("S", "k", 2); }),
            bom + "[S]\r\nk = 2\r\n");
  // A file with nothing but the mark still opens as loaded, and the new section is written right
  // behind the mark.
  EXPECT_EQ(Rewrite(bom, [](MIniFile& ini) { ini.SetInt("S", "k", 2); }), bom + "[S]\r\nk = 2\r\n");
}

TEST(MIniFileReadTest, GetBoolIsFalseOnlyForExactlyFalse) {
  // The comparison respects letter case, and blanks after the value are gone before it, so "false
  // " counts as false. FALSE, 0, no and an empty value are all true.
  const std::string text = "[B]\na = FALSE\nb = 0\nc =\nd = false\ne = false  \nf = no\n";
  MIniFile ini;
  ASSERT_EQ(ini.Parse(text.data(), static_cast<uint32_t>(text.size())), 1);
  const std::pair<const char*, bool> cases[] = {{"a", true},  {"b", true},  {"c", true},
                                                {"d", false}, {"e", false}, {"f", true}};
  for (const auto& [key, expected] : cases) {
    // The default is the opposite of the expected answer, so a key that is wrongly taken as
    // missing fails the check.
    EXPECT_EQ(ini.GetBool("B", key, !expected), expected) << key;
  }
  EXPECT_TRUE(ini.GetBool("B", "missing", true));
  EXPECT_FALSE(ini.GetBool("B", "missing", false));
}

TEST(MIniFileReadTest, GetIntReadsLeadingDigits) {
  const std::string text =
      "[I]\na = 12abc\nb =   -7\nc = x1\nd = 99999999999\ne = -99999999999\nf = 9:15\n";
  MIniFile ini;
  ASSERT_EQ(ini.Parse(text.data(), static_cast<uint32_t>(text.size())), 1);
  // Digits are read up to the first other character, so "9:15" gives 9. A number outside the
  // 32-bit range stops at its nearest limit, and a value without leading digits gives 0, not the
  // default, because the key does exist.
  const std::pair<const char*, int32_t> cases[] = {{"a", 12},      {"b", -7},      {"c", 0},
                                                   {"d", INT_MAX}, {"e", INT_MIN}, {"f", 9}};
  for (const auto& [key, expected] : cases) EXPECT_EQ(ini.GetInt("I", key, 55), expected) << key;
  EXPECT_EQ(ini.GetInt("I", "missing", 160000), 160000);
  EXPECT_EQ(ini.GetInt("I", "missing", -3), -3);
}

TEST(MIniFileReadTest, SectionCountAndNamesInFileOrder) {
  // Keys before the first header do not count as a section. The second "zarni.2010" differs in
  // letter case alone and merges into the first, whose spelling and place are kept; "[ C ]" loses
  // its blanks. That leaves three.
  const std::string text = "top = 1\n[Zarni.2010]\n[B]\n[zarni.2010]\n[ C ]\n";
  MIniFile ini;
  ASSERT_EQ(ini.Parse(text.data(), static_cast<uint32_t>(text.size())), 1);
  ASSERT_EQ(ini.GetSectionCount(), 3);
  EXPECT_EQ(ini.GetSectionName(0), "Zarni.2010");
  EXPECT_EQ(ini.GetSectionName(1), "B");
  EXPECT_EQ(ini.GetSectionName(2), "C");
  // An index past the end gives an empty name, up to 65535, the highest the 16-bit parameter can
  // hold.
  EXPECT_EQ(ini.GetSectionName(3), "");
  EXPECT_EQ(ini.GetSectionName(65535), "");
}

// Names keep their first 255 bytes; values as many as a path may have (4095).
TEST(MIniFileReadTest, OverLongNamesKeepTheirFirst255BytesAndValuesTheirFirst4095) {
  const std::string longSection(300, 's');
  const std::string longKey(300, 'k');
  const std::string longValue(5000, 'v');
  // All three parts exceed their limits. The bytes cut off must be skipped and not read as another
  // key or value, or the line would yield something else.
  const std::string text = "[" + longSection + "]\r\n" + longKey + " = " + longValue + "\r\n";
  MIniFile ini;
  ASSERT_EQ(ini.Parse(text.data(), static_cast<uint32_t>(text.size())), 1);
  ASSERT_EQ(ini.GetSectionCount(), 1);
  EXPECT_EQ(ini.GetSectionName(0), longSection.substr(0, 255));
  // The lookup uses the shortened names, since those are what the object holds after parsing.
  EXPECT_EQ(ini.GetString(longSection.substr(0, 255), longKey.substr(0, 255), kMissing),
            longValue.substr(0, 4095));
  // Names are compared on their first 256 bytes: the whole 300-byte name is another name.
  EXPECT_EQ(ini.GetString(longSection, longKey, kMissing), kMissing);
}

TEST(MIniFileReadTest, NothingIsFoundBeforeALoad) {
  MIniFile ini;
  EXPECT_FALSE(ini.IsLoaded());
  EXPECT_EQ(ini.GetString("", "k", "d"), "d");
  EXPECT_EQ(ini.GetSectionCount(), 0);
  // No bytes at all is a valid text: it counts as loaded and holds no sections. A null pointer is
  // accepted together with the length 0.
  EXPECT_EQ(ini.Parse(nullptr, 0), 1);
  EXPECT_TRUE(ini.IsLoaded());
}

// ---------------------------------------------------------------------------
// Open and the write-back

TEST(MIniFileWriteTest, MissingFileIsCreatedAndGetsTheSetLines) {
  TempDir dir;
  const std::string path = dir / "ZarniDCD.ini";
  {
    MIniFile ini;
    // 0 means that the file was missing and has been created, 1 that an existing one was read. The
    // file is there at once, not first at Close, but IsLoaded stays false because nothing was
    // read.
    EXPECT_EQ(ini.Open(path), 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(ini.IsLoaded());
    EXPECT_EQ(ini.GetString("Sec", "key", "default"), "default");
    // Setting works without a loaded file, and Close then writes the new section and key with CR
    // LF line ends.
    EXPECT_EQ(ini.SetString("Sec", "key", "value"), 1);
    ini.Close();
  }
  EXPECT_EQ(ReadFile(path), "[Sec]\r\nkey = value\r\n");
}

TEST(MIniFileWriteTest, MissingFileWithNothingSetIsLeftEmpty) {
  TempDir dir;
  const std::string path = dir / "zarnidcd.ini";
  {
    MIniFile ini;
    // No explicit Close here: the destructor does the closing, and with nothing set it must leave
    // the new file at zero bytes.
    EXPECT_EQ(ini.Open(path), 0);
  }
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(ReadFile(path), "");
}

TEST(MIniFileWriteTest, EmptyFileCountsAsLoaded) {
  TempDir dir;
  const std::string path = dir / "zarnidcd.ini";
  WriteFile(path, "");
  MIniFile ini;
  // An existing file of zero length gives 1, unlike the missing file above, so the result tells
  // the two apart.
  EXPECT_EQ(ini.Open(path), 1);
  EXPECT_TRUE(ini.IsLoaded());
  EXPECT_EQ(ini.GetInt("MarketConfig", "OpenTime", 90000), 90000);
  // The default returned just before was not stored; the key enters the file through this call.
  // New sections are written in the order in which they were first set.
  ini.SetInt("MarketConfig", "OpenTime", 91500);
  ini.SetBool("TLData", "UseTLData", false);
  ini.Close();
  EXPECT_EQ(ReadFile(path),
            "[MarketConfig]\r\nOpenTime = 91500\r\n[TLData]\r\nUseTLData = false\r\n");
}

TEST(MIniFileWriteTest, EditingOneKeyLeavesEveryOtherByte) {
  // The key lines already have the form the writer produces, so a rewrite can leave them
  // unchanged. Comments, the line without '=', blank lines and the tab before a comment are text
  // between the entries and must come back as they were.
  const std::string before =
      "; ZarniDCD settings\r\n"
      "\r\n"
      "[DriverConfig]\r\n"
      "; the main driver\r\n"
      "DriverPath = /opt/zarni/libzarnisim.so\r\n"
      "DriverMode = 1; one driver\r\n"
      "garbage line without equals\r\n"
      "\r\n"
      "[MarketConfig]\r\n"
      "OpenTime = 90000\r\n"
      "CloseTime = 160000\t; a tab ends the value\r\n"
      "[Empty]\r\n"
      "\r\n"
      "; trailing comment\r\n";
  std::string after = before;
  // The first "90000" in the text is the value of OpenTime; "160000" does not contain it.
  after.replace(after.find("90000"), 5, "91500");
  // The names are given in lower case and must find the existing key. The file keeps its own
  // spelling, with no second section or key added.
  EXPECT_EQ(Rewrite(before, [](MIniFile& ini) { ini.SetInt("marketconfig", "opentime", 91500); }),
            after);
}

TEST(MIniFileWriteTest, RewrittenLinesTakeTheCanonicalForms) {
  // A rewrite changes the layout of entries it did not edit: blanks inside the header go, " = " is
  // put between key and value, and blanks after a value are dropped, so "1 ; note" becomes "1;
  // note".
  const std::string before = "[ S ]\r\na = 1 ; note\r\nb=2\r\nc   =   3   \r\n";
  const std::string after = "[S]\r\na = 1; note\r\nb = 2\r\nc = 3\r\n";
  // Setting a value equal to the old one still counts as a change and causes the rewrite. Other
  // tests use this to see the writer's output without altering data.
  EXPECT_EQ(Rewrite(before, [](MIniFile& ini) { ini.SetString("S", "b", "2"); }), after);
}

TEST(MIniFileWriteTest, RepeatedSectionsAndKeysAreWrittenOnce) {
  // The repeated x keeps its first place but takes the last value, 3. The later [a] is the same
  // section as [A], so w moves up in front of [B].
  const std::string before = "[A]\r\nx = 1\r\ny = 2\r\nx = 3\r\n[B]\r\nz = 4\r\n[a]\r\nw = 5\r\n";
  const std::string after = "[A]\r\nx = 3\r\ny = 2\r\nw = 5\r\n[B]\r\nz = 4\r\n";
  EXPECT_EQ(Rewrite(before, [](MIniFile& ini) { ini.SetString("A", "y", "2"); }), after);
}

TEST(MIniFileWriteTest, AMergedSectionAtTheEndWithoutLineEndKeepsTheNextSectionApart) {
  // The last line has no line end, but merging moves it in front of [B]. Without an added CR LF
  // the header would be glued to the value, as in "z = 3[B]", and with a comment at the end it
  // would disappear into that comment.
  const std::pair<std::string, std::string> cases[] = {
      {"[A]\r\nx = 1\r\n[B]\r\ny = 2\r\n[A]\r\nz = 3", "[A]\r\nx = 1\r\nz = 3\r\n[B]\r\ny = 2\r\n"},
      {"[A]\r\nx = 1\r\n[B]\r\ny = 2\r\n[A]\r\nz = 3 ; end",
       "[A]\r\nx = 1\r\nz = 3; end\r\n[B]\r\ny = 2\r\n"},
  };
  for (const auto& [before, after] : cases) {
    const std::string written = Rewrite(before, [](MIniFile& ini) { ini.SetInt("A", "x", 1); });
    EXPECT_EQ(written, after);
    MIniFile check;
    ASSERT_EQ(check.Parse(written.data(), static_cast<uint32_t>(written.size())), 1);
    EXPECT_EQ(check.GetInt("A", "z", 0), 3);
    EXPECT_EQ(check.GetInt("B", "y", 0), 2);
    // y must not turn up in A. It would if the [B] header had been lost and its keys fell to the
    // section before.
    EXPECT_EQ(check.GetInt("A", "y", 0), 0);
  }
}

TEST(MIniFileWriteTest, AddedLinesStartOnALineOfTheirOwn) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // A new key goes to the end of its own section, before the next header, and a new section to the
  // end of the file. Added lines end in CR LF even where the file uses LF, while existing line
  // ends stay. A lone CR at the end is completed to CR LF. In "[S] [U]" the blank between the
  // headers stays with S and the new line splits them.
  const Case cases[] = {
      {"no final line end", "[S]\r\nk = v", "[S]\r\nk = v\r\nnew = 1\r\n[T]\r\nx = 2\r\n"},
      {"final comment without line end", "[S]\r\nk = v\r\n; end",
       "[S]\r\nk = v\r\n; end\r\nnew = 1\r\n[T]\r\nx = 2\r\n"},
      {"final lone CR", "[S]\r\nk = v\r", "[S]\r\nk = v\r\nnew = 1\r\n[T]\r\nx = 2\r\n"},
      {"LF line ends", "[S]\nk = v\n", "[S]\nk = v\nnew = 1\r\n[T]\r\nx = 2\r\n"},
      {"header without line end", "[S]", "[S]\r\nnew = 1\r\n[T]\r\nx = 2\r\n"},
      {"two headers on one line", "[S] [U]\r\n", "[S] \r\nnew = 1\r\n[U]\r\n[T]\r\nx = 2\r\n"},
  };
  for (const Case& c : cases) {
    const std::string written = Rewrite(c.before, [](MIniFile& ini) {
      ini.SetInt("S", "new", 1);
      ini.SetInt("T", "x", 2);
    });
    EXPECT_EQ(written, c.after) << c.name;
    MIniFile check;
    ASSERT_EQ(check.Parse(written.data(), static_cast<uint32_t>(written.size())), 1);
    // The row with the bare header has no k, so the default equals the expected value and one
    // check serves the whole table.
    EXPECT_EQ(check.GetString("S", "k", "v"), "v") << c.name;
    EXPECT_EQ(check.GetInt("S", "new", 0), 1) << c.name;
    EXPECT_EQ(check.GetInt("T", "x", 0), 2) << c.name;
  }
}

TEST(MIniFileWriteTest, AGapLongerThan512BytesIsCutAndTheNextLineSurvives) {
  // With its line ends this comment makes a gap of 606 bytes between the two entries: 2 + 2 + 600
  // + 2.
  const std::string comment = "; " + std::string(600, 'c');
  const std::string before = "[S]\r\na = 1\r\n" + comment + "\r\nb = 2\r\n";
  const std::string written = Rewrite(before, [](MIniFile& ini) { ini.SetInt("S", "a", 7); });
  // The first 512 bytes are the line end, "; " and 508 of the 600 letters. The cut falls inside
  // the comment and loses its line end, so the writer has to add one, or "b = 2" would become part
  // of the comment.
  const std::string keptGap = ("\r\n" + comment).substr(0, 512);
  EXPECT_EQ(written, "[S]\r\na = 7" + keptGap + "\r\nb = 2\r\n");
  MIniFile check;
  ASSERT_EQ(check.Parse(written.data(), static_cast<uint32_t>(written.size())), 1);
  EXPECT_EQ(check.GetInt("S", "b", 0), 2);
}

TEST(MIniFileWriteTest, LongNamesAndValuesAreWrittenWhole) {
  // 255 bytes is the longest name the reader keeps, so these names can be read back whole.
  const std::string key(255, 'k');
  const std::string value(255, 'v');
  const std::string written = Rewrite("[S]\r\n", [&](MIniFile& ini) {
    ini.SetString("S", key, value);
    ini.SetString(std::string(255, 's'), "x", "1");
  });
  EXPECT_EQ(written,
            "[S]\r\n" + key + " = " + value + "\r\n[" + std::string(255, 's') + "]\r\nx = 1\r\n");
}

TEST(MIniFileWriteTest, CloseWithoutChangesWritesNothing) {
  // Nearly every line here would change in a rewrite: "b=2 ;x" has another layout and [S] is
  // repeated. Identical bytes therefore show that looking values up does not count as a change.
  const std::string before = "a=1\n[S]\nb=2 ;x\n[S]\nodd\tline\n";
  EXPECT_EQ(Rewrite(before, [](MIniFile& ini) { EXPECT_EQ(ini.GetString("S", "b", ""), "2"); }),
            before);
}

TEST(MIniFileWriteTest, ASkippedWriteBackIsNeverRetriedWithAnEmptyTree) {
  TempDir dir;
  const std::string folder = dir / "cfg";
  const std::string path = folder + "/settings.ini";
  WriteFile(path, "[S]\r\nk = v\r\n");
  {
    MIniFile ini;
    ASSERT_EQ(ini.Open(path), 1);
    ini.SetString("S", "k", "w");
    // Removing the folder leaves Close with no place to write to. The file is then put back with
    // other content before the object is destroyed, so a second attempt by the destructor would be
    // visible in it.
    fs::remove_all(folder);
    ini.Close();  // cannot open or create: skipped
    EXPECT_FALSE(fs::exists(folder));
    WriteFile(path, "[S]\r\nk = other\r\n");
  }  // the destructor closes again and must not write
  EXPECT_EQ(ReadFile(path), "[S]\r\nk = other\r\n");
}

TEST(MIniFileWriteTest, ADirectoryGivenAsTheFileFailsCleanly) {
  TempDir dir;
  const std::string path = dir / "settings.ini";
  fs::create_directory(path);
  {
    MIniFile ini;
    // EEXIST is what an exclusive create reports for a name already taken, so a failed opening is
    // followed by an attempt to create, and that second error is returned.
    EXPECT_EQ(ini.Open(path), MErrorCode::FromErrno(EEXIST));
    EXPECT_FALSE(ini.IsLoaded());
    EXPECT_EQ(ini.GetInt("S", "k", 4), 4);
    // After a failed Open the object can still be used: lookups give their defaults and values can
    // be set. Close then has nowhere to put them and must leave the directory as it is.
    ini.SetString("S", "k", "v");
    ini.Close();
  }
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(MIniFileWriteTest, FileInAMissingDirectoryCannotBeCreated) {
  TempDir dir;
  MIniFile ini;
  // Open creates a missing file but not its directory, and Close does not make up for that later,
  // even with a value waiting to be written.
  EXPECT_EQ(ini.Open(dir / "none/settings.ini"), MErrorCode::FromErrno(ENOENT));
  ini.SetString("S", "k", "v");
  ini.Close();
  EXPECT_FALSE(fs::exists(dir / "none"));
}

// ---------------------------------------------------------------------------
// Input that is not INI text

TEST(MIniFileBadInputTest, RandomBytesParseCleanlyAndSurviveARewrite) {
  // A fixed seed makes the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(20101008);
  // Plenty of the bytes the parser reacts to, and NUL.
  const std::string special("[]=;\r\n\t \0", 10);
  for (std::size_t size : {1u, 17u, 511u, 4096u, 8192u, 8193u, 30000u}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) {
      // About a third of the bytes come from the special set, so headers, keys and comments do
      // occur; the others are drawn from the whole range of 256 values.
      b = random() % 3 == 0 ? special[random() % special.size()]
                            : static_cast<char>(random() % 256);
    }
    TempDir dir;
    const std::string path = dir / "random.ini";
    WriteFile(path, bytes);

    // Kept outside the block because the names are compared after two further objects have opened
    // the file.
    std::vector<std::string> names;
    {
      MIniFile ini;
      const int32_t opened = ini.Open(path);
      ASSERT_TRUE(opened == 0 || opened == 1) << size;
      for (int32_t i = 0; i < ini.GetSectionCount(); ++i) {
        names.push_back(ini.GetSectionName(static_cast<uint16_t>(i)));
        // The value does not matter. The call just runs a lookup with a name taken from arbitrary
        // bytes, which may be empty or contain NUL.
        ini.GetString(names.back(), "k", "");
      }
      ini.Close();
    }
    // Reading alone must not touch the file, even if its content would look quite different in the
    // writer's layout.
    ASSERT_EQ(ReadFile(path), bytes) << "rewritten without a change, size " << size;

    {
      MIniFile ini;
      ASSERT_EQ(ini.Open(path), 1);
      ASSERT_EQ(ini.SetString("ZarniCheck", "key", "value"), 1);
      ini.Close();
    }
    MIniFile again;
    ASSERT_EQ(again.Open(path), 1) << size;
    EXPECT_EQ(again.GetString("ZarniCheck", "key", ""), "value") << size;
    // The added section is the one difference allowed. A header lost, split or newly formed by the
    // rewrite would change the count, and the loop below then checks that names and order have
    // stayed.
    ASSERT_EQ(again.GetSectionCount(), static_cast<int32_t>(names.size()) + 1) << size;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(again.GetSectionName(static_cast<uint16_t>(i)), names[i]) << size;
    }
  }
}

// Every lookup the reader can answer, over small alphabets of section and key names.
std::map<std::string, std::string> AllLookups(MIniFile& ini) {
  std::vector<std::string> keys;
  // Four letters give 4 + 16 + 64 = 84 keys of one to three characters. They are the letters the
  // key tokens of the random text are made of, so neighbouring tokens such as "a" and "b" are
  // found as "ab".
  const std::string letters = "abKx";
  for (char c1 : letters) {
    keys.push_back(std::string(1, c1));
    for (char c2 : letters) {
      keys.push_back(std::string{c1, c2});
      for (char c3 : letters) keys.push_back(std::string{c1, c2, c3});
    }
  }
  // The root and the three known names are asked for even when the text has no such section. Names
  // found in the file are added to them; asking twice does no harm, as the map holds one entry per
  // section and key spelling.
  std::vector<std::string> sections = {"", "S", "T", "U"};
  for (int32_t i = 0; i < ini.GetSectionCount(); ++i) {
    sections.push_back(ini.GetSectionName(static_cast<uint16_t>(i)));
  }
  std::map<std::string, std::string> found;
  for (const std::string& section : sections) {
    for (const std::string& key : keys) {
      const std::string value = ini.GetString(section, key, kMissing);
      // Absent keys are left out, so a key that appears or disappears in a rewrite makes two maps
      // differ just as a changed value does.
      if (value != kMissing) found["[" + section + "]" + key] = value;
    }
  }
  return found;
}

TEST(MIniFileBadInputTest, RandomIniLikeTextReadsBackTheSameAfterARewrite) {
  // The pieces are chosen to collide: headers in both letter cases, broken brackets, lone CRs and
  // NUL. The runs of 300 letters exceed the 255 bytes kept of a name, and two of them in a row can
  // push a gap over the 512 bytes kept between entries. The line end is listed twice so that it
  // comes up more often.
  const std::vector<std::string> tokens = {"[S]",
                                           "[s]",
                                           "[T]",
                                           "[ T ]",
                                           "[U",
                                           "[",
                                           "]",
                                           "a",
                                           "b",
                                           "K",
                                           "x",
                                           " = ",
                                           "=",
                                           "v1",
                                           "v2",
                                           " ",
                                           "\t",
                                           ";",
                                           "; c",
                                           "\r\n",
                                           "\r\n",
                                           "\n",
                                           "\r",
                                           std::string(1, '\0'),
                                           std::string(300, 'c'),
                                           std::string(300, 'a'),
                                           "a = v1\r\n",
                                           "K=v2\n",
                                           "ab =1 ;c\r\n",
                                           "x = 2\t3\r\n",
                                           "\r\n[S]\r\n",
                                           "\n[T]\n"};
  std::mt19937 random(20101001);
  for (int round = 0; round < 300; ++round) {
    // Rounds 0, 50 and so on up to 250 build a long text of 3000 pieces. The others use 0 to 119,
    // so an empty file can occur as well.
    const std::size_t count = round % 50 == 0 ? 3000 : random() % 120;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += tokens[random() % tokens.size()];

    TempDir dir;
    const std::string path = dir / "random.ini";
    WriteFile(path, text);
    std::map<std::string, std::string> before;
    std::vector<std::string> names;
    {
      MIniFile ini;
      ASSERT_EQ(ini.Open(path), 1);
      // The lookups are taken before the change, as the reference for what the rewritten file must
      // still answer.
      before = AllLookups(ini);
      for (int32_t i = 0; i < ini.GetSectionCount(); ++i) {
        names.push_back(ini.GetSectionName(static_cast<uint16_t>(i)));
      }
      // This addition is what makes Close rewrite the whole file. Without it the file would stay
      // as it was and the comparison would prove nothing.
      ASSERT_EQ(ini.SetString("ZarniCheck", "key", "value"), 1);
      ini.Close();
    }
    MIniFile again;
    ASSERT_EQ(again.Open(path), 1);
    EXPECT_EQ(again.GetString("ZarniCheck", "key", ""), "value") << text;
    ASSERT_EQ(again.GetSectionCount(), static_cast<int32_t>(names.size()) + 1) << text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(again.GetSectionName(static_cast<uint16_t>(i)), names[i]) << text;
    }
    std::map<std::string, std::string> after = AllLookups(again);
    after.erase("[ZarniCheck]key");
    // The layout may change, but each lookup must give the same answer as before. The text is
    // printed on failure because the round number alone does not show the input.
    ASSERT_EQ(after, before) << "round " << round << " text:\n" << text;
  }
}

}  // namespace
