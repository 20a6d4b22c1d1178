// The control socket and zarnictl, against the real library loaded by a host
// process that plays the unit.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>

#include "servicemgr/utf8_text.h"
#include "svc_support.h"

namespace svctest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A host serving the console on a socket in a fresh directory.
class Host {
 public:
  explicit Host(const TempDir& dir, const std::string& socket, const std::string& tag = "host")
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    pid_ = Spawn({kHost, kLibrary, "serve"}, {{"ZARNI_CONSOLE", socket}}, out_, err_);
  }
  ~Host() {
    if (pid_ > 0) Stop();
  }
  bool Ready() {
    return WaitFor([&] { return Out().find("ready\n") != std::string::npos; });
  }
  // Sends SIGTERM unless the host is ending already; its exit code.
  int Stop(bool signal = true) {
    if (signal) ::kill(pid_, SIGTERM);
    int code = WaitExit(pid_);
    pid_ = -1;
    return code;
  }
  pid_t pid() const { return pid_; }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<Host>(dir_, socket_);
    ASSERT_TRUE(host_->Ready()) << host_->Out() << host_->Err();
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->Stop(), 0) << host_->Err();
    }
  }
  Outcome Ctl(const std::vector<std::string>& words) { return svctest::Ctl(socket_, words, dir_); }

  TempDir dir_;
  std::string socket_ = dir_ / "console.sock";
  std::unique_ptr<Host> host_;
};

TEST_F(ConsoleTest, StatusListsUnitsAndDecodesTheirReports) {
  Outcome run = Ctl({"status"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_THAT(out, HasSubstr("process testhost (kind 2), pid " + std::to_string(host_->pid())));
  EXPECT_THAT(out, HasSubstr("unit 1 \"股指期货转码机\" type 0x010B: running (reported "));
  EXPECT_THAT(out, HasSubstr("    driver path:        /opt/zarni/libzarnisim.so\n"));
  EXPECT_THAT(out, HasSubstr("    open time:          091500\n"));
  EXPECT_THAT(out, HasSubstr("    close time:         151500\n"));
  EXPECT_THAT(out, HasSubstr("    data root:          /var/lib/zarni\n"));
  EXPECT_THAT(out, HasSubstr("    driver mode:        3\n"));
  EXPECT_THAT(out, HasSubstr("status report: kind 0, 614 bytes"));
  EXPECT_THAT(out, HasSubstr("unit 2 \"simdrv\" type 0x0201: running"));
  EXPECT_THAT(out, HasSubstr("    driver running:     yes\n"));
  // A name that fills its field is cut at the field's end.
  EXPECT_THAT(out, HasSubstr("unit 3 \"abcdefghijklmnopqrstuvwxyz012345\" type 0x0202: unknown\n"));
  // The registration gave ids 1, 2, 3 in the first two bytes and zeroed the next two.
  std::string registered = host_->Out();
  EXPECT_THAT(registered, HasSubstr("RegisterSrvUnit 股指期货转码机 -> 1 id=1 high=0"));
  EXPECT_THAT(registered, HasSubstr("RegisterSrvUnit simdrv -> 2 id=2 high=0"));
  EXPECT_THAT(registered, HasSubstr("-> 3 id=3 high=0"));
  EXPECT_THAT(host_->Out(), HasSubstr("to stdout\n"));  // Print to a console that is not live
}

TEST_F(ConsoleTest, HandlerOutputStreamsBackToTheClient) {
  Outcome echo = Ctl({"echo", "hello", "world"});
  EXPECT_EQ(echo.code, 0) << echo.err;
  EXPECT_EQ(echo.out, "hello world\n");

  // More output than the socket buffers hold: it streams while the handler runs.
  Outcome lines = Ctl({"lines", "20000"});
  ASSERT_EQ(lines.code, 0) << lines.err;
  std::vector<std::string> got = Lines(lines.out);
  ASSERT_EQ(got.size(), 20000u);
  EXPECT_EQ(got.front(), "line 0");
  EXPECT_EQ(got[12345], "line 12345");
  EXPECT_EQ(got.back(), "line 19999");

  // A handler that logs and reports on the console's thread.
  Outcome log = Ctl({"log"});
  EXPECT_EQ(log.code, 0) << log.err;
  EXPECT_EQ(log.out, "logged\n");
  EXPECT_TRUE(
      WaitFor([&] { return host_->Err().find("logged from a command") != std::string::npos; }));
}

TEST_F(ConsoleTest, AtNameAddressesAUnit) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"whoami"}, 0, "transcoder\n", ""},
      {{"@simdrv", "whoami"}, 0, "driver simdrv\n", ""},
      {{"@股指期货转码机", "whoami"}, 0, "transcoder\n", ""},
      {{"@simdrv", "status"}, 1, "", "command not handled"},  // goes to the unit, not the manager
      {{"@nosuch", "whoami"}, 1, "", "no unit named nosuch"},
      {{"@abcdefghijklmnopqrstuvwxyz012345", "x"}, 1, "", "takes no commands"},
      {{"@simdrv"}, 1, "", "no command given for unit simdrv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    Outcome run = Ctl(c.words);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (!c.err.empty()) {
      EXPECT_THAT(run.err, HasSubstr(c.err));
    }
  }
}

// A unit registered under a GBK name: the status shows it as UTF-8, and either
// spelling addresses it; answers that carry GBK bytes arrive as UTF-8.
TEST_F(ConsoleTest, GbkNamesAndAnswersAreShownAsUtf8) {
  const std::string gbkName =
      "\xBB\xA6\xC9\xEE"
      "drv";
  Outcome status = Ctl({"status"});
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("unit 4 \"沪深drv\" type 0x0203"));
  EXPECT_TRUE(zarni::svc::IsValidUtf8(status.out));
  for (const std::string& name : {std::string("沪深drv"), gbkName}) {
    Outcome run = Ctl({"@" + name, "whoami"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "driver simdrv\n");
  }
  Outcome echo = Ctl({"echo",
                      "\xBB\xA6\xC9\xEE"
                      "300",
                      "\xFF"});
  EXPECT_EQ(echo.code, 0) << echo.err;
  EXPECT_EQ(echo.out, "沪深300 \xEF\xBF\xBD\n");
  EXPECT_THAT(host_->Out(), HasSubstr("name 沪深 on stdout\n"));
}

TEST_F(ConsoleTest, FailedCommandsMakeZarnictlFail) {
  Outcome unknown = Ctl({"Print", "marketinfo"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "cannot parse the command\n");
  EXPECT_THAT(unknown.err, HasSubstr("command not handled"));

  // Handled, but the answer reports a failure: a script sees exit status 1.
  Outcome failed = Ctl({"fail"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "no such code\n");
  EXPECT_THAT(failed.err, Not(HasSubstr("not handled")));

  Outcome thrown = Ctl({"throw"});
  EXPECT_EQ(thrown.code, 1);
  EXPECT_THAT(thrown.err, HasSubstr("raised an exception"));
  EXPECT_THAT(host_->Err(), HasSubstr("ERROR  [servicemgr] the command handler of unit"));

  Outcome extra = Ctl({"status", "now"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_THAT(extra.err, HasSubstr("status takes no arguments"));

  EXPECT_EQ(Ctl({"status"}).code, 0);  // still serving
}

TEST_F(ConsoleTest, StopEndsTheHostAndRemovesTheSocket) {
  Outcome run = Ctl({"stop"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "stop requested: the service is stopping\n");
  EXPECT_EQ(host_->Stop(false), 0) << host_->Err();
  EXPECT_THAT(host_->Out(), HasSubstr("exit code -1\n"));
  EXPECT_THAT(host_->Out(), HasSubstr("handlers restored\n"));
  EXPECT_THAT(host_->Err(), HasSubstr("exit requested by the console"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_)));
  host_.reset();
}

TEST_F(ConsoleTest, SocketIsOwnerOnly) {
  struct stat info {};
  ASSERT_EQ(::lstat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(ConsoleTest, MalformedRequestsGetAnAnswerAndServingGoesOn) {
  // Several megabytes without a line end.
  {
    int fd = Connect(socket_);
    ASSERT_GE(fd, 0);
    std::thread sender([fd] {
      std::string junk(5 * 1024 * 1024, 'x');
      size_t sent = 0;
      while (sent < junk.size()) {
        ssize_t n = ::send(fd, junk.data() + sent, junk.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
    Answer answer = ReadAnswer(fd);
    sender.join();
    ::close(fd);
    EXPECT_TRUE(answer.haveResult && answer.wellFormed);
    EXPECT_EQ(answer.result, -2);
    EXPECT_THAT(answer.error, HasSubstr("request longer than 4096 bytes"));
  }
  // The longest request that is taken, and one byte more.
  for (size_t length : {size_t{4096}, size_t{4097}}) {
    int fd = Connect(socket_);
    ASSERT_GE(fd, 0);
    std::string request = "echo " + std::string(length - 5, 'y') + "\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    Answer answer = ReadAnswer(fd);
    ::close(fd);
    ASSERT_TRUE(answer.haveResult) << length;
    if (length == 4096) {
      EXPECT_EQ(answer.result, 1);
      EXPECT_EQ(answer.output, std::string(length - 5, 'y') + "\n");
    } else {
      EXPECT_EQ(answer.result, -2);
    }
  }
  // No line end, but the client closes its write side: the bytes are the request.
  {
    int fd = Connect(socket_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "status\r", 7, MSG_NOSIGNAL), 7);
    ::shutdown(fd, SHUT_WR);
    Answer answer = ReadAnswer(fd);
    ::close(fd);
    EXPECT_EQ(answer.result, 1);
    EXPECT_THAT(answer.output, HasSubstr("process testhost"));
  }
  // Requests without words or with a NUL byte.
  for (std::string request :
       {std::string("\n"), std::string(" \t \n"), std::string("echo a\0b\n", 9)}) {
    int fd = Connect(socket_);
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    Answer answer = ReadAnswer(fd);
    ::close(fd);
    EXPECT_TRUE(answer.haveResult);
    EXPECT_EQ(answer.result, -2);
  }
  // A client that never finishes its line is answered after the receive time-out.
  {
    int fd = Connect(socket_);
    ASSERT_GE(fd, 0);
    ::send(fd, "sta", 3, MSG_NOSIGNAL);
    Answer answer = ReadAnswer(fd, 15000);
    ::close(fd);
    EXPECT_TRUE(answer.haveResult);
    EXPECT_EQ(answer.result, -2);
    EXPECT_THAT(answer.error, HasSubstr("no complete request within 1 s"));
  }
  // A client that goes away before its answer is read.
  {
    int fd = Connect(socket_);
    ASSERT_GE(fd, 0);
    ::send(fd, "lines 100000\n", 13, MSG_NOSIGNAL);
    ::close(fd);
  }
  Outcome run = Ctl({"echo", "still", "here"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "still here\n");
}

// Runs in a child that has become another user: connects and reads what comes.
// Exit 10: connect refused for lack of access; 20: connected, then closed or
// reset without a byte; 21: connected and answered; 22: no end within 10 s;
// 30: could not change user.
int ConnectAsNobody(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(30);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      _exit(errno == EACCES ? 10 : 11);
    }
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::send(fd, "status\n", 7, MSG_NOSIGNAL);  // may find the connection closed already
    char byte;
    ssize_t got = ::read(fd, &byte, 1);
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 20 : got > 0 ? 21 : 22);
  }
  return WaitExit(pid, 20000);
}

TEST_F(ConsoleTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // The socket file's mode alone keeps others out.
  EXPECT_EQ(ConnectAsNobody(socket_), 10);
  // Opened up by mistake, the peer check still refuses them.
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  EXPECT_EQ(ConnectAsNobody(socket_), 20);
  EXPECT_TRUE(WaitFor([&] {
    return host_->Err().find("WARN   [servicemgr] console connection from uid 65534 pid ") !=
           std::string::npos;
  })) << host_->Err();
  EXPECT_THAT(host_->Err(), HasSubstr("refused: only uid 0 and root may use the console"));
  EXPECT_EQ(Ctl({"status"}).code, 0);
}

TEST(ConsoleSignalTest, ExitSignalsMakeGetExitCodeNegative) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    Host host(dir, dir / "console.sock");
    ASSERT_TRUE(host.Ready()) << host.Err();
    ::kill(host.pid(), signal);
    EXPECT_EQ(host.Stop(false), 0) << host.Err();
    EXPECT_THAT(host.Out(), HasSubstr("exit code -1\n"));
    EXPECT_THAT(host.Out(), HasSubstr("handlers restored\n"));
    EXPECT_THAT(host.Err(),
                HasSubstr(std::string("exit requested by SIG") + (signal == SIGTERM  ? "TERM"
                                                                  : signal == SIGINT ? "INT"
                                                                                     : "HUP")));
  }
}

TEST(ConsoleSocketFileTest, StaleSocketIsReplacedOtherFilesAndLiveOnesAreLeftAlone) {
  TempDir dir;
  // A socket file nobody listens on any more.
  std::string stale = dir / "stale.sock";
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, stale.data(), stale.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Host first(dir, stale, "first");
  ASSERT_TRUE(first.Ready()) << first.Err();
  EXPECT_THAT(first.Err(), HasSubstr("removed the stale console socket " + stale));
  EXPECT_EQ(Ctl(stale, {"status"}, dir).code, 0);

  // A second process on the same path leaves the live socket alone.
  Host second(dir, stale, "second");
  ASSERT_TRUE(second.Ready()) << second.Err();
  EXPECT_THAT(second.Err(), HasSubstr("another process serves the console at " + stale));
  EXPECT_EQ(second.Stop(), 0) << second.Err();
  Outcome run = Ctl(stale, {"status"}, dir);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("pid " + std::to_string(first.pid())));
  EXPECT_EQ(first.Stop(), 0) << first.Err();

  // A file that is not a socket is never removed.
  std::string plain = dir / "plain";
  WriteFile(plain, "keep me");
  Host third(dir, plain, "third");
  ASSERT_TRUE(third.Ready()) << third.Err();
  EXPECT_THAT(third.Err(), HasSubstr(plain + " exists and is not a socket"));
  EXPECT_EQ(third.Stop(), 0) << third.Err();
  EXPECT_EQ(ReadFile(plain), "keep me");
}

TEST(ZarnictlTest, UsageAndUnreachableConsole) {
  TempDir dir;
  Outcome help = RunProgram({kCtl, "--help"}, {}, dir);
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: zarnictl [--socket PATH] WORDS..."));
  EXPECT_THAT(help.out, HasSubstr("1 the unit answered with a failure"));

  Outcome none = RunProgram({kCtl}, {}, dir);
  EXPECT_EQ(none.code, 2);
  EXPECT_THAT(none.err, HasSubstr("usage:"));

  std::string missing = dir / "missing.sock";
  Outcome unreachable = Ctl(missing, {"status"}, dir);
  EXPECT_EQ(unreachable.code, 3);
  EXPECT_EQ(unreachable.err, "zarnictl: cannot reach the ZarniDCD console at " + missing +
                                 ": No such file or directory\n");

  // ZARNI_CONSOLE is the default path.
  Outcome fromEnv = RunProgram({kCtl, "status"}, {{"ZARNI_CONSOLE", missing}}, dir);
  EXPECT_EQ(fromEnv.code, 3);
  EXPECT_THAT(fromEnv.err, HasSubstr("console at " + missing + ":"));
  // Without it, zarnidcd.sock beside zarnictl.
  Outcome beside = RunProgram({kCtl, "status"}, {}, dir);
  if (beside.code != 0) {  // unless a zarnidcd runs from the build directory
    EXPECT_THAT(beside.err, HasSubstr("console at " + std::filesystem::canonical(kBin).string() +
                                      "/zarnidcd.sock:"));
  }
}

}  // namespace
}  // namespace svctest
