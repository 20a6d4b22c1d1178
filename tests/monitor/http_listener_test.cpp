// MHttpListener in process, on loopback: the bound (a held place goes to a
// newer connection while the older one still sends; refused when every place
// is answering), the request deadline against a client that drips, the
// descriptor reserve, and a stop while answers are being made.
#include "SrvUnit/monitor/http_listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "SrvUnit/store/quote_copy.h"
#include "support/hostile_clients.h"
#include "support/wait_for.h"

namespace {

// A handler that holds its answers until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  HttpAnswer Serve(const HttpRequest& request) {
    std::unique_lock<std::mutex> hold(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
    return HttpAnswer{200, "text/plain", "answer to " + request.target + "\n", {}};
  }
  bool WaitForWaiting(int n) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    changed.notify_all();
  }
};

// Sends a whole request on a blocking connection.
int SendRequest(uint16_t port, const std::string& target) {
  const int fd = ConnectLoopback(port, true);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  return fd;
}

// Everything until the peer closes (a blocking read, at most 10 s).
std::string ReadToEnd(int fd) {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string all;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    all.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return all;
}

class HttpListenerTest : public ::testing::Test {
 protected:
  void Start(const HttpLimits& limits) {
    std::string error;
    ASSERT_TRUE(listener_.Start(
        "127.0.0.1", 0, limits, [this](const HttpRequest& r) { return gate_.Serve(r); }, &error))
        << error;
  }
  const HttpListenerCounters& C() const { return listener_.Counters(); }
  uint16_t Port() const { return listener_.Port(); }

  Gate gate_;
  MHttpListener listener_;
};

TEST_F(HttpListenerTest, ANewConnectionTakesAPlaceStillSendingOrIsRefused) {
  HttpLimits limits;
  limits.maxConnections = 2;
  Start(limits);
  // Two places held by clients that send nothing: a third connection with a
  // whole request takes the place of the older one.
  const int silent1 = ConnectLoopback(Port(), true);
  ASSERT_TRUE(WaitFor([&] { return C().accepted.load() == 1; }, 5000));
  const int silent2 = ConnectLoopback(Port(), true);
  ASSERT_TRUE(WaitFor([&] { return C().accepted.load() == 2; }, 5000));
  const int asking1 = SendRequest(Port(), "/one");
  ASSERT_TRUE(gate_.WaitForWaiting(1));
  EXPECT_EQ(C().evicted.load(), 1u);
  EXPECT_EQ(ReadToEnd(silent1), "");  // closed without an answer
  const int asking2 = SendRequest(Port(), "/two");
  ASSERT_TRUE(gate_.WaitForWaiting(2));
  EXPECT_EQ(C().evicted.load(), 2u);
  EXPECT_EQ(ReadToEnd(silent2), "");
  // Both places answering: the next one is refused at accept.
  const int refused = SendRequest(Port(), "/three");
  EXPECT_EQ(ReadToEnd(refused), "");
  EXPECT_EQ(C().refused.load(), 1u);
  EXPECT_EQ(C().open.load(), 2);
  gate_.Open();
  EXPECT_NE(ReadToEnd(asking1).find("answer to /one"), std::string::npos);
  EXPECT_NE(ReadToEnd(asking2).find("answer to /two"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return C().open.load() == 0; }, 5000));
  EXPECT_EQ(C().answers[1].load(), 2u);
}

TEST_F(HttpListenerTest, ARequestThatDripsEndsAtItsDeadline) {
  HttpLimits limits;
  limits.requestDeadline = std::chrono::milliseconds(300);
  Start(limits);
  gate_.Open();
  const int fd = ConnectLoopback(Port(), true);
  const auto start = std::chrono::steady_clock::now();
  // A byte every 50 ms: every read is quick, the request never whole.
  const std::string part = "GET /metrics HTTP/1.1\r\nX-Slow: ";
  bool closed = false;
  for (std::size_t i = 0; !closed && i < 400; ++i) {
    const char byte = i < part.size() ? part[i] : 'x';
    closed = ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 ||
             WaitFor([&] { return C().timedOut.load() > 0; }, 50);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ReadToEnd(fd), "");
  EXPECT_EQ(C().timedOut.load(), 1u);
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
  // Another client is answered meanwhile and after.
  EXPECT_EQ(TimedGet(Port(), "/after").status, 200);
}

TEST_F(HttpListenerTest, NoConnectionIsTakenWhileTooFewDescriptorsAreFree) {
  HttpLimits limits;
  limits.descriptorReserve = INT64_MAX;  // never enough free
  Start(limits);
  gate_.Open();
  const int fd = SendRequest(Port(), "/metrics");
  ASSERT_TRUE(WaitFor([&] { return C().reserveWaits.load() >= 3; }, 5000));
  EXPECT_EQ(C().accepted.load(), 0u);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // no answer, no close: it waits in the queue
  ::close(fd);
}

TEST_F(HttpListenerTest, StopsWhileAnswersAreBeingMade) {
  HttpLimits limits;
  limits.maxConnections = 8;
  Start(limits);
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(SendRequest(Port(), "/held"));
  ASSERT_TRUE(gate_.WaitForWaiting(2));  // both answer threads are inside the handler
  std::thread opener([&] {
    WaitFor([&] { return false; }, 100);
    gate_.Open();
  });
  listener_.Stop();
  opener.join();
  for (const int fd : fds) ReadToEnd(fd);
  EXPECT_EQ(listener_.Port(), 0);
  EXPECT_EQ(C().open.load(), 0);
}

TEST(QuoteCopyTest, IsCopiedAgainOnlyWhenTooOld) {
  MQuoteCopy copy;
  const auto first = copy.Latest(std::chrono::hours(1));
  EXPECT_EQ(copy.Latest(std::chrono::hours(1)), first);
  EXPECT_EQ(copy.Copies(), 1u);
  const auto second = copy.Latest(std::chrono::milliseconds(-1));
  EXPECT_NE(second, first);
  EXPECT_EQ(second->generation, 2u);
}

}  // namespace
