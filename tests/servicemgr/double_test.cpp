// The recording test double of the service manager, loaded by the same host
// process as the real library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "svc_support.h"

namespace svctest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Puts a command file in place whole, as a test of the unit would.
void IssueCommand(const std::string& path, const std::string& line) {
  // The rename within one directory is atomic, so a process polling for the path sees either no
  // file or the complete line. Writing to the path directly could let it read half a command.
  WriteFile(path + ".tmp", line + "\n");
  std::filesystem::rename(path + ".tmp", path);
}

TEST(ServiceDoubleTest, RecordsCallsRunsCommandsAndExitsOnTheExitFile) {
  TempDir dir;
  std::string log = dir / "calls.log";
  std::string command = dir / "command";
  std::string exitFile = dir / "exit";
  std::string out = dir / "host.out";
  std::string err = dir / "host.err";
  pid_t pid = Spawn({kHost, kDouble, "serve"},
                    {{"ZARNI_DOUBLE_LOG", log},
                     {"ZARNI_DOUBLE_COMMAND_FILE", command},
                     {"ZARNI_DOUBLE_EXIT_FILE", exitFile}},
                    out, err);
  // The host prints "ready" after registering and reporting, so the calls checked below have been
  // made by then.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("ready\n") != std::string::npos; }))
      << ReadFile(err);

  std::string calls = ReadFile(log);
  EXPECT_THAT(calls, HasSubstr("RegisterService kind=2 name=testhost result=1\n"));
  // The log shows numbers in decimal: type 267 is the 0x010B and parent 65535 the 0xFFFF that
  // AddUnit passes.
  EXPECT_THAT(calls,
              HasSubstr("RegisterSrvUnit name=股指期货转码机 type=267 parent=65535 handler=1 "
                        "executable=zarnidcd result=1 description=a unit of"));
  // Name and executable here are both 32 bytes long and fill their fields without a NUL, so a
  // reader that ignored the field width would run on into the next field.
  EXPECT_THAT(calls, HasSubstr("RegisterSrvUnit name=abcdefghijklmnopqrstuvwxyz012345 type=514 "
                               "parent=0 handler=0 executable=exactly-thirty-two-bytes-long.so "
                               "result=3 "));
  EXPECT_THAT(calls, HasSubstr("ReportServiceStatus unit=1 state=1\n"));
  EXPECT_THAT(calls,
              HasSubstr("ReportStatusInfo unit=1 kind=0 length=614 hex=2f6f70742f7a61726e69"));
  EXPECT_THAT(calls, HasSubstr("ReportStatusInfo unit=2 kind=0 length=45 hex="));
  // The line end inside the text is logged as a backslash and an n, which keeps one call on one
  // log line.
  EXPECT_THAT(calls, HasSubstr("Print console=4242 text=to stdout\\n\n"));
  EXPECT_EQ(calls, ReadFile(err));  // the same lines on standard error
  EXPECT_THAT(ReadFile(out), HasSubstr("to stdout\n"));

  // The two spaces check the splitting: the handler gets two words and joins them with one space,
  // while the Command record keeps the line as issued.
  IssueCommand(command, "echo hi  there");
  // The file's disappearance is the sign that the command was taken. Issuing the next one earlier
  // would rename over a command still waiting.
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(command); }));
  IssueCommand(command, "log");
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(command); }));
  IssueCommand(command, "Print marketinfo");
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(command); }));
  // Answers of successive commands collect in one file, each closed by a RESULT line holding the
  // handler's return value.
  EXPECT_EQ(ReadFile(command + ".out"),
            "hi there\nRESULT 1\nlogged\nRESULT 1\ncannot parse the command\nRESULT -1\n");
  calls = ReadFile(log);
  EXPECT_THAT(calls, HasSubstr("PrintLn console=7 text=hi there\n"));
  EXPECT_THAT(calls, HasSubstr("WriteInfo unit=1 detail=0 text=logged from a command\n"));
  EXPECT_THAT(calls, HasSubstr("Command words=echo hi  there result=1\n"));

  WriteFile(exitFile, "");
  EXPECT_EQ(WaitExit(pid), 0) << ReadFile(err);
  EXPECT_THAT(ReadFile(out), HasSubstr("exit code -1\n"));
  calls = ReadFile(log);
  // The host polls every 20 ms, yet one record per value is expected: a poll that repeats the
  // previous result must add no line.
  EXPECT_EQ(Count(calls, "GetExitCode result=0\n"), 1u);
  EXPECT_EQ(Count(calls, "GetExitCode result=-1\n"), 1u);
  EXPECT_THAT(calls, HasSubstr("WriteInfo unit=0 detail=0 text=host stopping\n"));
}

// The double reports no filter, so a caller formats and hands over every
// line, and the double records every one, whatever its level or detail.
TEST(ServiceDoubleTest, OffersNoFilterAndRecordsEveryLine) {
  TempDir dir;
  std::string log = dir / "calls.log";
  std::string out = dir / "host.out";
  pid_t pid = Spawn({kHost, kDouble, "log"}, {{"ZARNI_DOUBLE_LOG", log}}, out, dir / "host.err");
  ASSERT_EQ(WaitExit(pid), 0);
  EXPECT_THAT(ReadFile(out), HasSubstr("filter absent\n"));
  const std::string calls = ReadFile(log);
  EXPECT_THAT(calls, HasSubstr("WriteView unit=1 detail=0 text=view line\n"));
  EXPECT_THAT(calls, HasSubstr("WriteInfo unit=1 detail=5 text=detail five\n"));
}

TEST(ServiceDoubleTest, RefusesRegistrationsOnRequestAndStopsOnSignals) {
  struct Case {
    std::string refuse;
    std::vector<std::string> results;
  };
  // A refused unit must still get its id bytes zeroed, and it uses up no number: with the first
  // unit refused, simdrv becomes 1 instead of 2.
  const Case cases[] = {
      {"service", {"RegisterService -> -5\n"}},
      {"unit",
       {"RegisterSrvUnit 股指期货转码机 -> -6 id=0 high=0", "RegisterSrvUnit simdrv -> 1 id=1"}},
      {"driver",
       {"RegisterSrvUnit 股指期货转码机 -> 1 id=1", "RegisterSrvUnit simdrv -> -7 id=0 high=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    TempDir dir;
    std::string out = dir / "host.out";
    pid_t pid = Spawn({kHost, kDouble, "serve"}, {{"ZARNI_DOUBLE_REFUSE", c.refuse}}, out,
                      dir / "host.err");
    if (c.refuse == "service") {
      // Serve returns 3 when the process registration is negative, before it prints "ready", so
      // there is nothing to wait for or signal.
      EXPECT_EQ(WaitExit(pid), 3);
    } else {
      // Register ignores the answers of single units, so the host gets ready even with one
      // refused.
      ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("ready\n") != std::string::npos; }));
      ::kill(pid, SIGHUP);
      EXPECT_EQ(WaitExit(pid), 0);
    }
    for (const std::string& result : c.results) EXPECT_THAT(ReadFile(out), HasSubstr(result));
  }
}

}  // namespace
}  // namespace svctest
