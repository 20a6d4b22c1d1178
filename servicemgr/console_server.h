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
// The listening thread only accepts: each connection is served on a thread of
// its own, at most Limits::maxConnections at a time, each with its own request
// time-out, so an idle or slow client never delays another. A uid other than
// the service's own holds at most Limits::maxPerPeer of them (below the
// global bound), so however many connections root keeps open, a client of the
// service's own uid still gets through. A connection above a bound is
// answered at once with "the console is busy" (result kResultBusy), logged,
// and closed. Refusal lines go through a RefusalLog: the first of a kind at
// once, then a count per minute. Calls of one unit's command handler are
// serialised (as they were when the console served one connection at a time),
// so a handler never runs twice at once; "status", "stop" and commands of other
// units do not wait for it. Every send passes MSG_NOSIGNAL and has a send
// time-out, so a client that goes away or stops reading never raises SIGPIPE
// or holds a thread for long.
//
// Thread-safety: Start and Stop are called once each, in that order (Stop also
// from the destructor); Stop waits for every connection's thread. Print may be
// called from any thread at any time, including from a handler on a
// connection's thread; while a handler runs only that handler's own call lock
// is held, no other lock of this class or of the unit table.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "servicemgr/log_format.h"
#include "servicemgr/refusal_log.h"
#include "servicemgr/unit_table.h"

struct ucred;

namespace zarni::svc {

constexpr int kRequestTimeoutMs = 1000;
constexpr int kSendTimeoutMs = 5000;
constexpr int kMaxConsoleConnections = 32;
constexpr int kMaxConsolePerPeer = 8;

struct ConsoleLimits {
  int maxConnections = kMaxConsoleConnections;  // served at the same time
  int requestTimeoutMs = kRequestTimeoutMs;     // for the whole request line
  int maxPerPeer = kMaxConsolePerPeer;          // of one uid but the service's own
  int refusalWindowMs = 60000;                  // refusal lines: one, then a count per window
  int64_t owner = -1;                           // the service's uid; -1: the effective uid
};

class ConsoleServer {
 public:
  struct Callbacks {
    std::function<void(LogLevel, const std::string&)> log;  // the library's own lines
    std::function<void()> requestStop;                      // the "stop" command
    // The "reload" command's own part (its words after "reload"): false with
    // the reason in answer refuses it; true, with what it did in answer, hands
    // "reload" on to the process's own unit, when one takes commands.
    std::function<bool(const std::vector<std::string>&, std::string* answer)> reload;
  };
  using Limits = ConsoleLimits;

  ConsoleServer(UnitTable& units, Callbacks callbacks, Limits limits = Limits());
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

  struct Worker {
    std::thread thread;
    uid_t uid = 0;
    bool done = false;  // guarded by workersMutex_
  };

  void Serve();
  // Checks the peer; false (logged, closed) when it may not use the console.
  bool AcceptPeer(int fd, ucred* peer);
  // Hands the connection to a thread of its own, or refuses it when the bound
  // is reached or no thread can be started.
  void Dispatch(int fd, const ucred& peer);
  void Refuse(int fd, const std::string& why);
  void ReapWorkers(bool all);
  void HandleConnection(int fd, const ucred& peer);
  ReadOutcome ReadRequest(int fd, std::string* line);
  void Answer(const std::shared_ptr<Connection>& connection, std::string line, const ucred& peer);
  void RunCommand(const std::shared_ptr<Connection>& connection, const CommandTarget& target,
                  std::vector<std::string> words);
  void Reply(Connection& connection, const std::string& error, int32_t result);
  bool Send(Connection& connection, std::string_view bytes);
  Wait WaitReadable(int fd, int timeoutMs);
  void Drain(int fd, int idleMs);
  void Log(LogLevel level, const std::string& text);
  // A refusal line of `kind` (the peer and the reason), rate-limited.
  void LogRefusal(const std::string& kind, const std::string& text);
  void LogRefusalCounts();

  UnitTable& units_;
  Callbacks callbacks_;
  Limits limits_;
  uid_t owner_;
  RefusalLog refusals_;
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

  std::mutex workersMutex_;  // guards workers_ and each Worker's done flag
  std::list<Worker> workers_;

  std::mutex handlersMutex_;  // guards handlerLocks_ (not the locks themselves)
  std::map<ICommandHandler*, std::shared_ptr<std::mutex>> handlerLocks_;
};

}  // namespace zarni::svc
