// ConsoleServer in this process: connections are served side by side, so an
// idle client or a slow command never holds up another; the number served at
// once is bounded; one unit's handler never runs twice at once.
#include "servicemgr/console_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "servicemgr/console_protocol.h"
#include "svc_support.h"

namespace svctest {
namespace {

using ::testing::HasSubstr;
using zarni::svc::ConsoleLimits;
using zarni::svc::ConsoleServer;
using zarni::svc::LogLevel;
using zarni::svc::UnitTable;

// A handler whose "block" command waits until the test opens the gate; it
// records how many of its calls ever ran at the same time.
class GateHandler : public ICommandHandler {
 public:
  explicit GateHandler(const char* reply) : reply_(reply) {}
  int32_t OnCommand(int32_t console, char** words, int32_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    ++calls_;
    most_ = std::max(most_, inside_);
    changed_.notify_all();
    if (count >= 1 && std::strcmp(words[0], "block") == 0) {
      changed_.wait(lock, [&] { return open_; });
    }
    --inside_;
    lock.unlock();
    if (server != nullptr) server->Print(console, reply_);
    return 1;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitInside(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ >= calls; });
  }
  int Most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

  ConsoleServer* server = nullptr;

 private:
  const char* reply_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0;
  int calls_ = 0;
  int most_ = 0;
};

UnitRegInfo Unit(const char* name, uint16_t type, ICommandHandler* handler) {
  UnitRegInfo info;
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.name, name, std::strlen(name));
  info.unitType = type;
  info.handler = handler;
  return info;
}

class ConsoleServerTest : public ::testing::Test {
 protected:
  void Start(ConsoleLimits limits) {
    units_.SetProcess(2, "inproc");
    units_.Add(Unit("股指期货转码机", 0x010B, &unit_));
    units_.Add(Unit("simdrv", 0x0201, &driver_));
    server_ = std::make_unique<ConsoleServer>(
        units_,
        ConsoleServer::Callbacks{[this](LogLevel, const std::string& text) {
                                   std::lock_guard<std::mutex> lock(logMutex_);
                                   log_ += text + "\n";
                                 },
                                 nullptr},
        limits);
    unit_.server = server_.get();
    driver_.server = server_.get();
    ASSERT_TRUE(server_->Start(socket_)) << Log();
  }
  void TearDown() override {
    unit_.Open();
    driver_.Open();
    if (server_) server_->Stop();
    for (int fd : idle_) ::close(fd);
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  // Opens a connection that sends part of a line and then nothing.
  int OpenIdle() {
    int fd = Connect(socket_);
    EXPECT_GE(fd, 0);
    ::send(fd, "sta", 3, MSG_NOSIGNAL);
    idle_.push_back(fd);
    return fd;
  }
  int Send(const std::string& request) {
    int fd = Connect(socket_);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    return fd;
  }
  // A connection the console refuses at accept: the refusal may be written
  // and the socket closed before the request goes out, so the send may fail
  // (EPIPE) while the answer waits to be read.
  Answer AskRefused(const std::string& request) {
    int fd = Connect(socket_);
    EXPECT_GE(fd, 0);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    Answer answer = ReadAnswer(fd, 30000);
    ::close(fd);
    return answer;
  }
  Answer Ask(const std::string& request) {
    int fd = Send(request);
    Answer answer = ReadAnswer(fd, 30000);
    ::close(fd);
    return answer;
  }
  // True while the server has neither answered nor closed the connection.
  static bool StillWaiting(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 0;
  }

  TempDir dir_;
  std::string socket_ = dir_ / "console.sock";
  UnitTable units_;
  GateHandler unit_{"transcoder\n"};
  GateHandler driver_{"driver\n"};
  std::unique_ptr<ConsoleServer> server_;
  std::mutex logMutex_;
  std::string log_;
  std::vector<int> idle_;
};

TEST_F(ConsoleServerTest, IdleConnectionsDoNotDelayAnAnswer) {
  // A request time-out far longer than the test: the idle clients stay open
  // until the end, and only concurrent serving can answer in between.
  Start({32, 600000});
  for (int i = 0; i < 20; ++i) OpenIdle();

  Answer status = Ask("status\n");
  ASSERT_TRUE(status.haveResult) << Log();
  EXPECT_EQ(status.result, 1);
  EXPECT_THAT(status.output, HasSubstr("process inproc"));
  Answer command = Ask("echo\n");
  EXPECT_EQ(command.result, 1);
  EXPECT_EQ(command.output, "transcoder\n");
  for (int fd : idle_) EXPECT_TRUE(StillWaiting(fd));

  // Stopping ends the idle connections too.
  // A connection whose partial request the server had not read yet when it
  // closed it ends with a reset instead of an end of stream: both are an end.
  server_->Stop();
  for (int fd : idle_) {
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << errno;
  }
}

TEST_F(ConsoleServerTest, EachConnectionHasItsOwnRequestTimeOut) {
  Start({32, 300});
  int first = OpenIdle();
  int second = OpenIdle();
  for (int fd : {first, second}) {
    Answer answer = ReadAnswer(fd, 30000);
    EXPECT_EQ(answer.result, zarni::svc::kResultBadRequest);
    EXPECT_THAT(answer.error, HasSubstr("no complete request within 300 ms"));
  }
  EXPECT_EQ(Ask("status\n").result, 1);
}

TEST_F(ConsoleServerTest, ConnectionsAboveTheBoundAreRefusedAtOnce) {
  Start({4, 600000});
  for (int i = 0; i < 4; ++i) OpenIdle();

  // Connections are accepted in order, so this one finds all four served.
  Answer refused = AskRefused("status\n");
  ASSERT_TRUE(refused.haveResult);
  EXPECT_TRUE(refused.wellFormed);
  EXPECT_EQ(refused.result, zarni::svc::kResultBusy);
  EXPECT_THAT(refused.error, HasSubstr("the console is busy: 4 connections are being served"));
  EXPECT_THAT(Log(), HasSubstr("refused: 4 connections are being served already"));
  for (int fd : idle_) EXPECT_TRUE(StillWaiting(fd));

  // zarnictl shows the refusal and fails.
  Outcome ctl = Ctl(socket_, {"status"}, dir_);
  EXPECT_EQ(ctl.code, 1);
  EXPECT_THAT(ctl.err, HasSubstr("the console is busy"));

  // One client leaves: its place is free again.
  ::close(idle_.back());
  idle_.pop_back();
  Answer answer;
  EXPECT_TRUE(WaitFor([&] {
    answer = Ask("status\n");
    return answer.result == 1;
  })) << answer.error;
}

// Root's connections count against a bound of their own when the service runs
// as another user: the service's own clients always find room. The refusals
// of a flood are one line, then one count.
TEST_F(ConsoleServerTest, OneUidCannotTakeEveryPlaceAndItsRefusalsDoNotFloodTheLog) {
  ConsoleLimits limits{32, 600000, 3, 5000, 12345};  // the test's root is not the owner
  Start(limits);
  for (int i = 0; i < 3; ++i) OpenIdle();
  for (int i = 0; i < 100; ++i) {
    Answer refused = AskRefused("status\n");
    ASSERT_EQ(refused.result, zarni::svc::kResultBusy);
    EXPECT_THAT(refused.error, HasSubstr("uid 0 has 3 connections being served already"));
  }
  const auto count = [&](const std::string& part) {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("refused: uid 0 has 3 connections"), 1) << Log();
  EXPECT_TRUE(WaitFor(
      [&] {
        return count(
                   "console: 99 more refusals of busy-console connections of uid 0 in the last 5 "
                   "s") == 1;
      },
      20000))
      << Log();
  // After the count, the next refusal is logged at once again.
  EXPECT_EQ(AskRefused("status\n").result, zarni::svc::kResultBusy);
  EXPECT_EQ(count("refused: uid 0 has 3 connections"), 2) << Log();
}

TEST_F(ConsoleServerTest, TheServicesOwnUidIsNotHeldToThePeerBound) {
  ConsoleLimits limits;
  limits.requestTimeoutMs = 600000;
  limits.maxPerPeer = 3;
  Start(limits);  // the owner is this process's uid
  for (int i = 0; i < 5; ++i) OpenIdle();
  EXPECT_EQ(Ask("status\n").result, 1) << Log();
  EXPECT_EQ(ConsoleLimits{}.maxPerPeer, zarni::svc::kMaxConsolePerPeer);
  EXPECT_LT(zarni::svc::kMaxConsolePerPeer, zarni::svc::kMaxConsoleConnections);
  EXPECT_LT(zarni::svc::kRequestTimeoutMs, 2000);
}

TEST_F(ConsoleServerTest, OneHandlerRunsOnceAtATimeOthersGoOn) {
  Start({32, 600000});
  int blocked = Send("block\n");
  ASSERT_TRUE(unit_.WaitInside(1));
  int queued = Send("echo\n");  // the same handler: waits for the first call

  // While the unit's handler is busy, the manager and another unit answer.
  EXPECT_EQ(Ask("status\n").result, 1);
  Answer driver = Ask("@simdrv whoami\n");
  EXPECT_EQ(driver.result, 1);
  EXPECT_EQ(driver.output, "driver\n");
  EXPECT_TRUE(StillWaiting(blocked));

  unit_.Open();
  for (int fd : {blocked, queued}) {
    Answer answer = ReadAnswer(fd, 30000);
    ::close(fd);
    EXPECT_EQ(answer.result, 1);
    EXPECT_EQ(answer.output, "transcoder\n");
  }
  EXPECT_EQ(unit_.Most(), 1);
}

}  // namespace
}  // namespace svctest
