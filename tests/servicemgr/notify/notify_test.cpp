// The test plays systemd's part: it binds an AF_UNIX datagram socket, starts
// the real zarnidcd with NOTIFY_SOCKET naming it and WATCHDOG_USEC set, and
// reads what the service manager sends — READY, STATUS, WATCHDOG again and
// again, STOPPING at the stop — and that a hung market-day thread ends the
// WATCHDOG messages until it goes on.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_market.h"
#include "support/unit_process.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;
constexpr int kReportMs = 6000;  // the unit's status report interval

// The receiving end of sd_notify: one datagram per message.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && path.size() < sizeof address.sun_path &&
             ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Bound() const { return bound_; }

  // The next message, or "" when none comes within the time.
  std::string Receive(int timeoutMs) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0) return "";
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return "";
    std::string message(buffer, static_cast<size_t>(n));
    messages.push_back(message);
    return message;
  }
  // Receives until a message holds `text`; false when none does in time.
  bool WaitFor(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (Receive(static_cast<int>(left.count()) + 1).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Every assignment received so far, in order.
  std::vector<std::string> Assignments() const {
    std::vector<std::string> lines;
    for (const std::string& message : messages) {
      size_t start = 0;
      while (start < message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        if (end > start) lines.push_back(message.substr(start, end - start));
        start = end + 1;
      }
    }
    return lines;
  }

  std::vector<std::string> messages;

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(notify_.Bound()) << unit_.Root();
    unit_.InstallServiceManager();
    unit_.InstallNetworkFiles(47011);
    unit_.SetEnv("NOTIFY_SOCKET", unit_.Root() + "/notify");
    unit_.SetEnv("WATCHDOG_USEC", "30000000");
  }

  UnitProcess unit_;
  NotifySocket notify_{unit_.Root() + "/notify"};
};

TEST_F(NotifyTest, ReadyStatusWatchdogAndStoppingInOrder) {
  fs::copy_file(kBin + "/libzarnisim.so", unit_.AppDir() + "/libzarnisim.so");
  WriteFile(unit_.AppDir() + "/zarnisim.ini", "[Sim]\nStartTime = 091400\nSpeed = 60\n");
  unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                      "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                      "[KovoConfig]\nKovoPath = " +
                      unit_.DataRoot() + "\n");
  ASSERT_TRUE(unit_.Start({"test"}));

  ASSERT_TRUE(notify_.WaitFor("READY=1", 60000)) << unit_.Stderr();
  // Trading, with the market clock of the simulated market, fed by the watchdog.
  ASSERT_TRUE(notify_.WaitFor("STATUS=QUOTE (trading), market clock", 60000)) << unit_.Stderr();
  while (Count(notify_.Assignments(), "WATCHDOG=1") < 3) {
    ASSERT_FALSE(notify_.Receive(4 * kReportMs).empty()) << unit_.Stderr();
  }
  unit_.Signal(SIGTERM);
  ASSERT_TRUE(notify_.WaitFor("STOPPING=1", 30000)) << unit_.Stderr();
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();

  const std::vector<std::string> lines = notify_.Assignments();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "READY=1");
  EXPECT_EQ(Count(lines, "READY=1"), 1);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("STATUS=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "WATCHDOG=1");
  EXPECT_EQ(lines.back(), "STOPPING=1");
  EXPECT_EQ(Count(lines, "STOPPING=1"), 1);
  EXPECT_NE(unit_.Stderr().find("notifying systemd, watchdog 30.0 s"), std::string::npos);
}

// The scripted driver's status call does not return while the test's file
// exists: the market-day thread hangs inside its status report, so no report
// and no WATCHDOG follow. Once the call returns, the reports and the WATCHDOG
// messages come back.
TEST_F(NotifyTest, AHungMarketDayThreadEndsTheWatchdogMessages) {
  const std::string hang = unit_.Root() + "/hang";
  fs::copy_file(kBin + "/libzarnitestdriver.so", unit_.AppDir() + "/main.so");
  WriteFile(unit_.AppDir() + "/main.so.script", IndexMarketScript(4) + "hangstatus " + hang + "\n");
  unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                      "/main.so\n[MarketConfig]\nOpenTime = 0\n[KovoConfig]\nKovoPath = " +
                      unit_.DataRoot() + "\n");
  ASSERT_TRUE(unit_.Start({"test"}));
  ASSERT_TRUE(notify_.WaitFor("WATCHDOG=1", 60000)) << unit_.Stderr();

  WriteFile(hang, "");
  ASSERT_TRUE(UnitProcess::WaitFor([&] { return fs::exists(hang + ".hung"); }, 60000))
      << unit_.Stderr();
  // What was sent before the thread hung is queued already: the last report's
  // WATCHDOG went out before its driver status call.
  while (!notify_.Receive(0).empty()) {
  }
  const size_t before = notify_.messages.size();
  // Three report intervals without a message.
  EXPECT_EQ(notify_.Receive(3 * kReportMs + 1000), "");
  EXPECT_EQ(notify_.messages.size(), before);

  fs::remove(hang);
  ASSERT_TRUE(notify_.WaitFor("WATCHDOG=1", 4 * kReportMs)) << unit_.Stderr();
  unit_.Signal(SIGTERM);
  ASSERT_TRUE(notify_.WaitFor("STOPPING=1", 30000)) << unit_.Stderr();
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
