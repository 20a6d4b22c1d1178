// What the broadcast tests share: a receiver on a loopback port that collects
// every datagram on a thread of its own (so that nothing is dropped while a
// test sends hundreds), the broadcast info file, the expected bytes of a quote
// record written from the record table, and a child process for zarnilisten.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/datagram_socket.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "zarni/broadcast.h"
#include "zarni/records.h"

extern char** environ;

struct Datagram {
  std::vector<uint8_t> bytes;
  MDatagramInfo info;

  uint32_t Sequence() const {
    uint32_t s;
    std::memcpy(&s, bytes.data(), sizeof s);
    return s;
  }
  uint8_t Kind() const { return bytes[6]; }
};

// Binds a UDP socket (any local address by default, at a free port unless one
// is given) and collects what arrives until it is destroyed.
class Receiver {
 public:
  explicit Receiver(uint32_t address = kAnyAddress, uint16_t port = 0) {
    ok_ = socket_.Open() == 1 && socket_.Bind(address, port) == 1 &&
          socket_.EnableDestinationInfo() == 1;
    socket_.SetReceiveBufferSize(4 << 20);
    socket_.GetLocalAddress(nullptr, &port_);
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() { Stop(); }

  bool ok() const { return ok_; }
  uint16_t Port() const { return port_; }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Datagram> Taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return datagrams_;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return datagrams_.size();
  }
  // Polls until `count` datagrams have arrived, up to the time-out.
  bool WaitForCount(std::size_t count, int timeoutMs = 5000) {
    return WaitFor([&] { return Count() >= count; }, timeoutMs);
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    datagrams_.clear();
  }

 private:
  void Run() {
    std::vector<uint8_t> buffer(2048);
    while (!stop_) {
      MDatagramInfo info;
      const int32_t got = socket_.Receive(buffer.data(), buffer.size(), 20, &info);
      if (got <= 0) continue;
      std::lock_guard<std::mutex> hold(mutex_);
      datagrams_.push_back(
          Datagram{std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), info});
    }
  }

  MDatagramSocket socket_;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Datagram> datagrams_;
};

// dcdinfo.dat: `size` bytes of a pattern that is not ours, the port big-endian
// at offset 16.
inline std::string InfoFileBytes(uint16_t port, std::size_t size = 64) {
  std::string info(size, '\0');
  for (std::size_t i = 0; i < size; ++i) info[i] = static_cast<char>(0xA0 + i % 16);
  if (size >= 18) {
    info[16] = static_cast<char>(port >> 8);
    info[17] = static_cast<char>(port & 0xFF);
  }
  return info;
}

// Rewrites bytes 16–17 in place, as an operator's tool would.
inline void WriteInfoPort(const std::string& path, uint16_t port) {
  std::string info = ReadFile(path);
  info[16] = static_cast<char>(port >> 8);
  info[17] = static_cast<char>(port & 0xFF);
  WriteFile(path, info);
}

// The bytes 7–126 of a quote record as the record table lays them out, built
// field by field from offsets: position, code, QuoteRecord bytes 15–104, two
// zero bytes, outer and inner volume and open interest, close, settlement.
inline std::vector<uint8_t> ExpectedQuoteBody(const QuoteRecord& q, uint16_t position) {
  const uint8_t* src = reinterpret_cast<const uint8_t*>(&q);
  std::vector<uint8_t> e(128, 0);
  e[7] = static_cast<uint8_t>(position);
  e[8] = static_cast<uint8_t>(position >> 8);
  std::memcpy(&e[9], src + 1, 6);
  std::memcpy(&e[15], src + 15, 90);
  std::memcpy(&e[107], src + 107, 12);
  std::memcpy(&e[119], src + 7, 4);
  std::memcpy(&e[123], src + 11, 4);
  return std::vector<uint8_t>(e.begin() + 7, e.begin() + 127);
}

inline std::vector<uint8_t> BodyOf(const uint8_t* record) {
  return std::vector<uint8_t>(record + 7, record + 127);
}

// A program started with its output in files, for zarnilisten.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Start(const std::vector<std::string>& args, const std::string& stdoutPath,
             const std::string& stderrPath) {
    stdout_ = stdoutPath;
    stderr_ = stderrPath;
    std::vector<std::string> text = args;
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }

  std::string Stdout() const { return ReadFile(stdout_); }
  std::string Stderr() const { return ReadFile(stderr_); }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit code, or a value below -1000 when it did not end in time.
  int WaitExit(int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -9999;
  }

 private:
  pid_t pid_ = -1;
  std::string stdout_;
  std::string stderr_;
};
