// Hostile HTTP clients of the tests' own, on loopback: a thread that keeps
// `count` connections to a port open and, per mode, sends nothing (held
// open), drips a request a byte at a time (slowloris), sends header lines
// without end (header bomb) or fetches a path at a fixed rate. A connection
// the server closes is opened again after `reconnectMs`. And one timed GET.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// A non-blocking connect to 127.0.0.1:port; -1 when no socket could be made.
inline int ConnectLoopback(uint16_t port, bool blocking = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The soft open-files limit of this process raised to the hard limit (the
// clients need more descriptors than the usual 1,024).
inline void RaiseOwnFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

struct TimedAnswer {
  int status = 0;  // 0: no answer
  double millis = 0;
  std::string body;
};

// GET path on 127.0.0.1:port, one connection, read to its end; gives up
// after timeoutMs.
inline TimedAnswer TimedGet(uint16_t port, const std::string& path, int timeoutMs = 5000) {
  TimedAnswer answer;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  const int fd = ConnectLoopback(port);
  if (fd < 0) return answer;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::size_t sent = 0;
  std::string received;
  bool done = false;
  while (!done && elapsed() < timeoutMs) {
    pollfd p{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
      continue;
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      done = true;
    }
  }
  ::close(fd);
  answer.millis = elapsed();
  if (done && received.rfind("HTTP/1.1 ", 0) == 0 && received.size() > 12) {
    answer.status = std::stoi(received.substr(9, 3));
    const std::size_t body = received.find("\r\n\r\n");
    if (body != std::string::npos) answer.body = received.substr(body + 4);
  }
  return answer;
}

class HostileClients {
 public:
  enum class Mode { kHeldOpen, kSlowloris, kHeaderBomb, kFetch };

  // kFetch: each connection fetches `path` every 1000 / perSecond ms.
  HostileClients(uint16_t port, int count, Mode mode, int reconnectMs = 50,
                 const std::string& path = "/quotes", int perSecond = 10)
      : port_(port),
        count_(count),
        mode_(mode),
        reconnectMs_(reconnectMs),
        path_(path),
        perSecond_(perSecond) {
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileClients() {
    stop_.store(true);
    thread_.join();
  }
  HostileClients(const HostileClients&) = delete;
  HostileClients& operator=(const HostileClients&) = delete;

  uint64_t Connects() const { return connects_.load(); }
  uint64_t ClosedByServer() const { return closed_.load(); }
  uint64_t Answers() const { return answers_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    int fd = -1;
    Clock::time_point next{};  // the next send, or the reconnect
    std::size_t sent = 0;      // of the request (fetch, slowloris)
    std::string reply;
  };

  static constexpr char kDrip[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";

  void Open(Client& c, Clock::time_point now) {
    c.fd = ConnectLoopback(port_);
    c.sent = 0;
    c.reply.clear();
    c.next = now;
    if (c.fd >= 0) connects_.fetch_add(1);
  }
  void Drop(Client& c, Clock::time_point now) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.next = now + std::chrono::milliseconds(reconnectMs_);
  }

  void Run() {
    std::vector<Client> clients(static_cast<std::size_t>(count_));
    const std::string bomb = [] {
      std::string lines;
      for (int i = 0; i < 256; ++i)
        lines += "X-Bomb-" + std::to_string(i) + ": " + std::string(40, 'b') + "\r\n";
      return lines;
    }();
    const std::string fetch = "GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto period = std::chrono::milliseconds(1000 / std::max(1, perSecond_));
    const auto start = Clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Open(clients[i], start);
      // Spread the fetches over the period.
      if (mode_ == Mode::kFetch) clients[i].next = start + period * i / clients.size();
    }
    std::vector<pollfd> polls;
    while (!stop_.load()) {
      const auto now = Clock::now();
      polls.clear();
      for (Client& c : clients) {
        if (c.fd < 0) {
          if (now >= c.next) Open(c, now);
          if (c.fd < 0) continue;
        }
        short events = POLLIN;
        const bool due = now >= c.next;
        if (mode_ == Mode::kHeaderBomb) events |= POLLOUT;
        if (mode_ == Mode::kSlowloris && due) events |= POLLOUT;
        if (mode_ == Mode::kFetch && due && c.sent < fetch.size()) events |= POLLOUT;
        polls.push_back(pollfd{c.fd, events, 0});
      }
      ::poll(polls.data(), polls.size(), 10);
      std::size_t p = 0;
      for (Client& c : clients) {
        if (c.fd < 0 || p >= polls.size() || polls[p].fd != c.fd) continue;
        const pollfd& r = polls[p++];
        if (r.revents & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[65536];
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
          if (n > 0) {
            c.reply.append(buffer, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed_.fetch_add(1);
            if (mode_ == Mode::kFetch && c.reply.rfind("HTTP/1.1 200", 0) == 0) {
              answers_.fetch_add(1);
              // The next fetch at its time, on a new connection.
              const auto next = c.next + period;
              Drop(c, now);
              c.next = next > now ? next : now;
            } else {
              Drop(c, now);
            }
            continue;
          }
        }
        if (!(r.revents & POLLOUT)) continue;
        ssize_t n = 0;
        if (mode_ == Mode::kHeaderBomb) {
          if (c.sent == 0) {
            n = ::send(c.fd, kDrip, sizeof kDrip - 1, MSG_NOSIGNAL);
          } else {
            n = ::send(c.fd, bomb.data(), bomb.size(), MSG_NOSIGNAL);
          }
        } else if (mode_ == Mode::kSlowloris) {
          // The request line and a header, then one byte of a header every
          // 200 ms: never the blank line.
          const char* byte = c.sent < sizeof kDrip - 1 ? kDrip + c.sent : "x";
          n = ::send(c.fd, byte, 1, MSG_NOSIGNAL);
          c.next = now + std::chrono::milliseconds(c.sent < sizeof kDrip - 1 ? 0 : 200);
        } else if (mode_ == Mode::kFetch) {
          n = ::send(c.fd, fetch.data() + c.sent, fetch.size() - c.sent, MSG_NOSIGNAL);
        }
        if (n > 0) {
          c.sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != ENOTCONN) {
          closed_.fetch_add(1);
          Drop(c, now);
        }
      }
    }
    for (Client& c : clients) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }

  uint16_t port_;
  int count_;
  Mode mode_;
  int reconnectMs_;
  std::string path_;
  int perSecond_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> connects_{0};
  std::atomic<uint64_t> closed_{0};
  std::atomic<uint64_t> answers_{0};
  std::thread thread_;
};

// Resident memory (VmRSS, kB) and open descriptors of a process; -1 unknown.
inline int64_t ResidentKb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}
inline int64_t OpenFilesOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  int64_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}
