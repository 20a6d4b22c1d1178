// The log lines of the real library as a host process writes them: format,
// the level and detail filters, the log file and the journal priorities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "servicemgr/utf8_text.h"
#include "svc_support.h"

namespace svctest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs a host process on the real library and checks the text it leaves behind. Environment
// variables and a mode word go in through RunLogHost, which waits for the exit and hands back the
// exit code, standard output and standard error as one LogRun. Standard error holds the log lines
// unless a log file is set, and standard output holds the host's answers on what the filter lets
// through. The tests share only the line pattern kLine, and each works in its own temporary
// directory.
struct LogRun {
  int code = 0;
  std::string out;
  std::string err;
};

// The environment is taken by value, so the console path can be added without touching the
// caller's map; a ZARNI_CONSOLE set by the caller is overwritten. A caller passes errFile when it
// must know the file before the process starts, as the journal test does.
LogRun RunLogHost(const TempDir& dir, std::map<std::string, std::string> env,
                  const std::string& mode = "log", const std::string& errFile = "") {
  env["ZARNI_CONSOLE"] = dir / "console.sock";
  std::string out = dir / "log.out";
  std::string err = errFile.empty() ? dir / "log.err" : errFile;
  pid_t pid = Spawn({kHost, kLibrary, mode}, env, out, err);
  LogRun run;
  // The exit has to come before the two reads: until then the files may hold only part of the
  // output.
  run.code = WaitExit(pid, 60000);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// Level names are padded to six characters and followed by one more space, so WARN has three
// spaces before the bracket and REPORT one. The text is optional because an empty line ends right
// after the bracket. The dot does not match a carriage return, so one left in a line fails the
// match.
const std::regex kLine(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (VIEW  |INFO  |WARN  |ERROR |REPORT) \[[^\]]*\]( .*)?$)");

TEST(LogOutputTest, LinesCarryTimeLevelAndUnitName) {
  TempDir dir;
  LogRun run = RunLogHost(dir, {});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const std::string& line : Lines(run.err)) {
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  }
  const std::string& err = run.err;
  // Before the process has registered, its lines stand under the name zarnidcd.
  EXPECT_THAT(err, HasSubstr(" INFO   [zarnidcd] before registration\n"));
  EXPECT_THAT(err, HasSubstr(" INFO   [股指期货转码机] info line\n"));
  EXPECT_THAT(err, HasSubstr(" WARN   [股指期货转码机] warn line\n"));
  EXPECT_THAT(err, HasSubstr(" ERROR  [股指期货转码机] error line\n"));
  EXPECT_THAT(err, HasSubstr(" REPORT [股指期货转码机] report line\n"));
  // A line for unit zero or for an unknown unit is not dropped: it appears under the process name,
  // testhost.
  EXPECT_THAT(err, HasSubstr(" INFO   [testhost] unit zero\n"));
  EXPECT_THAT(err, HasSubstr(" INFO   [testhost] unknown unit\n"));
  EXPECT_THAT(err, HasSubstr(" INFO   [servicemgr] registered process testhost (kind 2"));
  EXPECT_THAT(err, HasSubstr(" INFO   [servicemgr] registered unit 1 股指期货转码机 (type 0x010B"));
  // One line per text line, each with the prefix; no empty trailing lines.
  std::vector<std::string> lines = Lines(err);
  auto first = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with("] first"); });
  ASSERT_NE(first, lines.end());
  // The distance counts the found line itself, so at least 3 makes first[1] and first[2] valid to
  // read.
  ASSERT_GE(lines.end() - first, 3);
  EXPECT_TRUE(first[1].ends_with(" INFO   [股指期货转码机] second")) << first[1];
  EXPECT_TRUE(first[2].ends_with(" INFO   [股指期货转码机] third")) << first[2];
  // The first 23 characters are the date, a space and the time with milliseconds (10 + 1 + 12).
  // Equal stamps show that the three lines came from one message with one time.
  EXPECT_EQ(first[0].substr(0, 23), first[2].substr(0, 23));
}

TEST(LogOutputTest, LevelAndDetailFilters) {
  // Texts in shown and hidden are searched for in standard error. A hidden text must also be one
  // the host prints a filter answer for, because the loop over hidden skips nothing.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const std::vector<std::string> all = {"view line",  "info line",   "warn line",
                                        "error line", "report line", "detail five"};
  // With nothing set, the threshold is info and detail five stays hidden. Report ranks above
  // error, so the level Report hides even the error line. Detail is a limit that includes its own
  // value: 5 shows detail five, 4 does not. An unknown level name keeps the default and logs a
  // warning.
  const Case cases[] = {
      {{}, {"info line", "warn line", "error line", "report line"}, {"view line", "detail five"}},
      {{{"ZARNI_LOG_LEVEL", "warn"}},
       {"warn line", "error line", "report line"},
       {"view line", "info line", "detail five"}},
      {{{"ZARNI_LOG_LEVEL", "Report"}},
       {"report line"},
       {"view line", "info line", "warn line", "error line"}},
      {{{"ZARNI_LOG_LEVEL", "VIEW"}, {"ZARNI_LOG_DETAIL", "5"}}, all, {}},
      {{{"ZARNI_LOG_DETAIL", "4"}}, {"info line"}, {"detail five", "view line"}},
      {{{"ZARNI_LOG_LEVEL", "loud"}},
       {"info line", "unknown ZARNI_LOG_LEVEL value \"loud\""},
       {"view line"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    LogRun run = RunLogHost(dir, c.env);
    ASSERT_EQ(run.code, 0) << run.err;
    for (const std::string& text : c.shown) EXPECT_THAT(run.err, HasSubstr(text));
    for (const std::string& text : c.hidden) EXPECT_THAT(run.err, Not(HasSubstr(text)));
    // The filter the library reports is the one it applies: a caller that
    // asks first formats exactly the lines that are shown.
    for (const std::string& text : c.shown) {
      // The warning about an unknown level is the library's own line, so the host has no filter
      // answer for it.
      if (std::find(all.begin(), all.end(), text) == all.end()) continue;
      EXPECT_THAT(run.out, HasSubstr("filter " + text + "=1"));
    }
    for (const std::string& text : c.hidden)
      EXPECT_THAT(run.out, HasSubstr("filter " + text + "=0"));
    // Level numbers outside the known range are answered with 0 in every case, even where the
    // level is VIEW.
    EXPECT_THAT(run.out, HasSubstr("filter level seven=0"));
    EXPECT_THAT(run.out, HasSubstr("filter level minus one=0"));
  }
}

TEST(LogOutputTest, LogFileIsAppendedToAndFallsBackToStandardError) {
  TempDir dir;
  std::string file = dir / "zarni.log";
  WriteFile(file, "earlier line\n");
  LogRun run = RunLogHost(dir, {{"ZARNI_LOG_FILE", file}});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string logged = ReadFile(file);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // old line is still there and still first.
  EXPECT_EQ(logged.rfind("earlier line\n", 0), 0u);
  EXPECT_THAT(logged, HasSubstr("[股指期货转码机] warn line\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("warn line")));

  // The parent directory does not exist, so opening fails. The run must still end with code 0 and
  // lose no line.
  std::string unusable = dir / "no-such-dir/zarni.log";
  LogRun fallback = RunLogHost(dir, {{"ZARNI_LOG_FILE", unusable}});
  ASSERT_EQ(fallback.code, 0) << fallback.err;
  EXPECT_THAT(fallback.err, HasSubstr("WARN   [servicemgr] cannot open the log file " + unusable +
                                      ": No such file or directory; logging to standard error\n"));
  EXPECT_THAT(fallback.err, HasSubstr("[股指期货转码机] warn line\n"));
}

// GBK bytes in a unit's name and in a text are shown converted; a byte that is
// neither UTF-8 nor GBK becomes U+FFFD. So the file and standard error are
// valid UTF-8 whatever the units send.
TEST(LogOutputTest, GbkNamesAndTextsAreShownAsUtf8) {
  TempDir dir;
  // The last three bytes are U+FFFD in UTF-8, standing where the unconvertible byte was. The unit
  // name and the text are both converted, and the registration line checked below shows the
  // converted name too.
  const std::string line = " INFO   [沪深drv] <DataIO>[沪深300]变更 \xEF\xBF\xBD\n";
  LogRun toStderr = RunLogHost(dir, {});
  ASSERT_EQ(toStderr.code, 0) << toStderr.err;
  EXPECT_THAT(toStderr.err, HasSubstr(line));
  EXPECT_THAT(toStderr.err,
              HasSubstr(" INFO   [servicemgr] registered unit 4 沪深drv (type 0x0203"));
  EXPECT_TRUE(zarni::svc::IsValidUtf8(toStderr.err));

  const std::string file = dir / "zarni.log";
  LogRun toFile = RunLogHost(dir, {{"ZARNI_LOG_FILE", file}});
  ASSERT_EQ(toFile.code, 0) << toFile.err;
  const std::string logged = ReadFile(file);
  EXPECT_THAT(logged, HasSubstr(line));
  EXPECT_TRUE(zarni::svc::IsValidUtf8(logged));
}

TEST(LogOutputTest, JournalStreamAddsSyslogPriorities) {
  TempDir dir;
  std::string err = dir / "journal.err";
  // The file must exist before the process starts, since its device and inode numbers go into the
  // environment. The run has to write into this same file; a new file in its place would have
  // another inode and the numbers would no longer match.
  WriteFile(err, "");
  struct stat info {};
  ASSERT_EQ(::stat(err.c_str(), &info), 0);
  std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  LogRun run =
      RunLogHost(dir, {{"JOURNAL_STREAM", stream}, {"ZARNI_LOG_LEVEL", "view"}}, "log", err);
  ASSERT_EQ(run.code, 0) << run.err;
  for (const std::string& line : Lines(run.err)) {
    // Every line starts with a three-character priority such as <6>, which is cut off before the
    // rest is matched against kLine.
    ASSERT_GE(line.size(), 3u);
    EXPECT_TRUE(std::regex_match(line.substr(3), kLine)) << line;
  }
  EXPECT_THAT(run.err, HasSubstr("<7>"));
  for (const auto& [prefix, text] :
       std::map<std::string, std::string>{{"<7>", "VIEW   [股指期货转码机] view line\n"},
                                          {"<6>", "INFO   [股指期货转码机] info line\n"},
                                          {"<4>", "WARN   [股指期货转码机] warn line\n"},
                                          {"<3>", "ERROR  [股指期货转码机] error line\n"},
                                          {"<5>", "REPORT [股指期货转码机] report line\n"}}) {
    size_t at = run.err.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    // Steps back from the level name to the start of its line, where the priority stands before
    // the time. With no earlier newline the text is in the first line, which starts at 0.
    size_t start = run.err.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    EXPECT_EQ(run.err.substr(start, 3), prefix) << text;
  }

  // A JOURNAL_STREAM inherited by a process whose standard error is elsewhere.
  TempDir other;
  // Standard error is now log.err in another directory. While journal.err exists its inode stays
  // taken, so the numbers cannot match and no priorities are written.
  LogRun plain = RunLogHost(other, {{"JOURNAL_STREAM", stream}});
  EXPECT_THAT(plain.err, Not(HasSubstr("<6>")));
  EXPECT_THAT(plain.err, HasSubstr("info line"));
}

TEST(LogOutputTest, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  LogRun run = RunLogHost(dir, {}, "threads");
  ASSERT_EQ(run.code, 0) << run.err;
  const std::regex message(
      R"(.* INFO   \[股指期货转码机\] thread [0-7] message \d+ part (one|two))");
  size_t count = 0;
  std::string pending;  // the first line of a message, waiting for its second
  for (const std::string& line : Lines(run.err)) {
    // The library's own lines, such as the registrations, are passed over and not counted.
    if (line.find("] thread ") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, message)) << line;
    std::string tail = line.substr(line.find("] thread ") + 2);
    if (pending.empty()) {
      EXPECT_TRUE(tail.ends_with(" part one")) << line;
      // Cuts the four characters " one", so "thread 3 message 17 part one" leaves "thread 3
      // message 17 part". The next thread line must be exactly that plus " two"; a line of another
      // thread in between fails the comparison.
      pending = tail.substr(0, tail.size() - 4);
    } else {
      // The two lines of one message are written together.
      EXPECT_EQ(tail, pending + " two");
      pending.clear();
    }
    ++count;
  }
  // Eight threads with 200 messages of two lines make 3200 lines; a lost or doubled line shows up
  // here.
  EXPECT_EQ(count, 8u * 200u * 2u);
}

}  // namespace
}  // namespace svctest
