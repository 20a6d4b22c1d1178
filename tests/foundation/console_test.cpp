// MConsoleKeys on a pseudo-terminal and on a pipe standing in for stdin.
#include "foundation/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/stopwatch.h"

namespace {

// Puts fd in place of standard input for the test's duration.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinSwap() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

class ConsoleTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) GTEST_SKIP() << "no pseudo-terminals on this machine";
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char name[128] = {};
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slave_ = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // Types bytes on the terminal and waits until the terminal holds them all.
  void Type(const std::string& bytes) {
    int before = 0;
    ioctl(slave_, FIONREAD, &before);
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int i = 0; i < 1000; ++i) {
      int waiting = 0;
      ioctl(slave_, FIONREAD, &waiting);
      if (waiting >= before + static_cast<int>(bytes.size())) return;
      MSleep(2);
    }
    FAIL() << "the terminal did not deliver the input";
  }

  tcflag_t LocalFlags() {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(ConsoleTerminalTest, ReadsKeysWithoutEchoAndRestores) {
  ASSERT_NE(LocalFlags() & ICANON, 0u);
  StdinSwap swap(slave_);
  {
    MConsoleKeys keys;
    EXPECT_EQ(keys.PollKey(), -1);  // not begun: nothing is read
    keys.Begin();
    EXPECT_EQ(LocalFlags() & (ICANON | ECHO), 0u);
    EXPECT_NE(LocalFlags() & ISIG, 0u);  // Ctrl-C still a signal

    EXPECT_EQ(keys.PollKey(), -1);  // never blocks
    Type("a");
    EXPECT_EQ(keys.PollKey(), 'a');
    EXPECT_EQ(keys.PollKey(), -1);

    Type("\x1b");
    EXPECT_EQ(keys.PollKey(), 27);
    Type("\xb9x");  // bytes above 0x7F are not negative
    EXPECT_EQ(keys.PollKey(), 0xb9);
    EXPECT_EQ(keys.PollKey(), 'x');

    keys.End();
    EXPECT_NE(LocalFlags() & ICANON, 0u);
    EXPECT_NE(LocalFlags() & ECHO, 0u);
    keys.End();  // again: nothing to restore
    EXPECT_EQ(keys.PollKey(), -1);

    keys.Begin();
    EXPECT_EQ(LocalFlags() & ECHO, 0u);
  }  // the destructor restores
  EXPECT_NE(LocalFlags() & ECHO, 0u);
}

TEST_F(ConsoleTerminalTest, EscapeSequencesAreNotTheEscapeKey) {
  StdinSwap swap(slave_);
  MConsoleKeys keys;
  keys.Begin();
  const char* sequences[] = {"\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5C"};
  for (const char* sequence : sequences) {
    Type(sequence);
    const int key = keys.PollKey();
    EXPECT_NE(key, 27) << sequence + 1;
    EXPECT_GE(key, 256) << sequence + 1;
    EXPECT_EQ(keys.PollKey(), -1) << sequence + 1;  // the whole sequence was one key
  }
  // ESC followed by a plain key: both come through.
  Type("\x1bq");
  EXPECT_EQ(keys.PollKey(), 27);
  EXPECT_EQ(keys.PollKey(), 'q');
  EXPECT_EQ(keys.PollKey(), -1);
  keys.End();
}

TEST(ConsoleKeysTest, StdinThatIsNoTerminalIsNotRead) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x\x1b", 2), 2);
  {
    StdinSwap swap(fds[0]);
    MConsoleKeys keys;
    keys.Begin();
    EXPECT_EQ(keys.PollKey(), -1);
    EXPECT_EQ(keys.PollKey(), -1);
    keys.End();
  }
  char left[4] = {};
  EXPECT_EQ(read(fds[0], left, sizeof left), 2);  // still there
  EXPECT_EQ(std::string(left, 2), "x\x1b");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
