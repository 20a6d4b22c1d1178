// The monitor's text forms where outside input reaches them: GBK names from
// the driver into UTF-8, any byte into a JSON string. Python's json module is
// the judge of the JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SrvUnit/monitor/json_text.h"
#include "foundation/gbk_text.h"
#include "support/temp_dir.h"
#include "support/unit_process.h"

namespace {

TEST(GbkTextTest, NamesBecomeUtf8AndBadBytesOneReplacementEach) {
  MGbkText gbk;
  struct Case {
    std::string field;
    std::size_t width;
    std::string utf8;
  } cases[] = {
      {"\xBB\xA6\xC9\xEE"
       "2701",
       8, "沪深2701"},
      {std::string("IF\0xx", 5), 5, "IF"},  // ends at the first NUL
      {"\xBB\xA6\xC9\xEE"
       "2701",
       3, "沪\xEF\xBF\xBD"},  // cut inside a character
      {"\xFF"
       "A\x81",
       3,
       "\xEF\xBF\xBD"
       "A\xEF\xBF\xBD"},  // not GBK
      {"", 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(gbk.ToUtf8(c.field.data(), c.width), c.utf8);
  }
}

TEST(JsonTextTest, EveryByteOfAStringSurvivesARealParser) {
  std::string nasty = "quote\" backslash\\ slash/ tab\t newline\n cr\r nul";
  nasty += '\0';
  nasty += "\x01\x1f end 沪深";
  JsonText json;
  json.BeginObject().Add("text", nasty).Add("n", uint64_t{18446744073709551615u});
  json.Add("d", 0.5).BeginArray("a").Add("", int64_t{-3}).AddNull("").EndArray().EndObject();
  TempDir dir;
  WriteFile(dir / "in.json", json.Text());
  WriteFile(dir / "check.py",
            "import json, sys\n"
            "v = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "sys.stdout.buffer.write(v['text'].encode('utf-8'))\n"
            "print('|%d|%s|%s' % (v['n'], v['d'], v['a']))\n");
  std::string output;
  ASSERT_EQ(UnitProcess::RunCommand(
                "/usr/bin/python3 " + (dir / "check.py") + " " + (dir / "in.json"), &output),
            0)
      << json.Text() << "\n"
      << output;
  EXPECT_EQ(output, nasty + "|18446744073709551615|0.5|[-3, None]\n");
}

}  // namespace
