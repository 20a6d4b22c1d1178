// The scanner on small pages: what counts as a command, which mark covers it.
#include "doc_commands/doc_scan.h"

#include <gtest/gtest.h>

namespace {

using Mark = DocCommand::Mark;

// Leading sudo is skipped, and -u takes the user name with it: "sudo -u zarnidcd zarnidump check
// …" drops three words before the tool is looked up. A tool then needs at least one argument after
// it, while run.sh counts alone.
TEST(DocScanTest, ToolOfACommand) {
  const struct {
    const char* text;
    const char* tool;
  } cases[] = {
      {"zarnictl status", "zarnictl"},
      {"build/demo/opt/zarnidcd/zarnictl print mavnow IH2701", "zarnictl"},
      {"sudo -u zarnidcd zarnidump check /var/lib/zarnidcd", "zarnidump"},
      {"sudo zarnictl stop", "zarnictl"},
      {"./run.sh", "run.sh"},
      {"./run.sh --speed 600", "run.sh"},
      {"zarnictl", ""},                           // the name, not a command
      {"tools/zarnilisten", ""},                  // a folder
      {"bench/e2e/run.sh --instruments 16", ""},  // another script
      {"zarnilisten: 12 records, 0 lost", ""},    // a line of output
      {"sudo systemctl stop zarnidcd", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DocToolOf(c.text), c.tool) << c.text;
}

TEST(DocScanTest, MarksCoverBlocksAndSpans) {
  // Results carry page line numbers counted from 1, fences included, so a line added above the sh
  // block shifts the page.md:6 expected below.
  const std::string page =
      "Run `zarnictl stop` <!-- doc-test: run --> or `zarnidump check DATA_ROOT`.\n"
      "Also `zarnilisten --nats URL` <!-- doc-test: not run, needs a NATS server -->.\n"
      "<!-- doc-test: run -->\n"
      "```sh\n"
      "sudo systemctl stop zarnidcd\n"
      "zarnidump check /var/lib/zarnidcd   # the files\n"
      "```\n"
      "```\n"
      "$ ./run.sh --speed 600\n"
      "zarnictl status | stop\n"
      "```\n"
      "```python\n"
      "zarnidump --csv x\n"
      "```\n";
  const DocScan scan = ScanMarkdown("page.md", page);
  // Three spans, one line of the sh block and one prompted line; the python block adds none.
  // Asserted because the indexes below rely on it.
  ASSERT_EQ(scan.tools.size(), 5u);
  EXPECT_EQ(scan.tools[0].text, "zarnictl stop");
  EXPECT_EQ(scan.tools[0].mark, Mark::kRun);
  EXPECT_EQ(scan.tools[1].text, "zarnidump check DATA_ROOT");
  EXPECT_EQ(scan.tools[1].mark, Mark::kNone);  // a mark covers only the spans before it
  EXPECT_EQ(scan.tools[2].mark, Mark::kNotRun);
  EXPECT_EQ(scan.tools[2].reason, "needs a NATS server");
  EXPECT_EQ(scan.tools[3].where, "page.md:6");
  EXPECT_EQ(scan.tools[3].text, "zarnidump check /var/lib/zarnidcd");
  EXPECT_EQ(scan.tools[3].mark, Mark::kRun);
  // "zarnictl status | stop" would pass DocToolOf; only the "$ " prompt elsewhere in its block
  // rules it out.
  EXPECT_EQ(scan.tools[4].text, "./run.sh --speed 600");  // output lines are not commands
  // The run mark covered the sh block alone: each fence clears the remembered mark.
  EXPECT_EQ(scan.tools[4].mark, Mark::kNone);
  ASSERT_EQ(scan.others.size(), 1u);
  // Kept because the block is labelled sh; an unlabelled block drops such commands.
  EXPECT_EQ(scan.others[0].text, "sudo systemctl stop zarnidcd");
}

}  // namespace
