// ConsoleServer: the service manager's control socket.
//
// A Unix stream socket, owner-only (mode 0600), served by one background
// thread. Each connection carries one request (see console_protocol.h): the
// peer must run as the service's effective user or as root, or it is refused
// and the refusal logged. "status" and "stop" are answered here; every other
// command goes to a unit's command handler — the process's own unit, or the
// unit named by a first word "@NAME" — with a console id of its own, so that
// what the handler prints through Print / PrintLn with that id streams back
// to the client while the handler runs.
//
// Connections are served one after another; a request that does not arrive
// within kRequestTimeoutMs ends its connection. Every send passes MSG_NOSIGNAL
// and has a send time-out, so a client that goes away or stops reading never
// raises SIGPIPE or holds the thread for long.
//
// Thread-safety: Start and Stop are called once each, in that order (Stop also
// from the destructor). Print may be called from any thread at any time,
// including from a handler on the server's own thread; no lock of this class
// or of the unit table is held while a handler runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "servicemgr/log_format.h"
#include "servicemgr/unit_table.h"

struct ucred;

namespace zarni::svc {

constexpr int kRequestTimeoutMs = 2000;
constexpr int kSendTimeoutMs = 5000;

class ConsoleServer {
 public:
  struct Callbacks {
    std::function<void(LogLevel, const std::string&)> log;  // the library's own lines
    std::function<void()> requestStop;                      // the "stop" command
  };

  ConsoleServer(UnitTable& units, Callbacks callbacks);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Creates the socket at path and starts the thread. False (and logged) when
  // the socket cannot be created; the process then runs without a console.
  bool Start(const std::string& path);
  // Ends the thread and removes the socket file, if it is still ours.
  void Stop();

  // Sends text to the live connection with this console id. False when no such
  // connection exists (the caller then writes the text elsewhere).
  bool Print(int32_t console, std::string_view text);

 private:
  struct Connection {
    int32_t id = 0;
    int fd = -1;
    std::mutex mutex;  // one frame at a time
    bool broken = false;
  };
  enum class Wait { kReady, kTimedOut, kStopping };
  enum class ReadOutcome { kLine, kEmpty, kTooLong, kTimedOut, kFailed, kStopping };

  void Serve();
  void HandleConnection(int fd);
  ReadOutcome ReadRequest(int fd, std::string* line);
  void Answer(const std::shared_ptr<Connection>& connection, std::string line, const ucred& peer);
  void RunCommand(const std::shared_ptr<Connection>& connection, const CommandTarget& target,
                  std::vector<std::string> words);
  void Reply(Connection& connection, const std::string& error, int32_t result);
  bool Send(Connection& connection, std::string_view bytes);
  Wait WaitReadable(int fd, int timeoutMs);
  void Drain(int fd, int idleMs);
  void Log(LogLevel level, const std::string& text);

  UnitTable& units_;
  Callbacks callbacks_;
  std::string path_;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex consolesMutex_;  // guards the two members below
  std::map<int32_t, std::shared_ptr<Connection>> consoles_;
  int32_t nextConsole_ = 1;
};

}  // namespace zarni::svc
