/*
 * Serves the console on a Unix-domain stream socket, one request per connection. Start binds the
 * socket and runs Serve on its own thread; Serve checks each peer's credentials and hands accepted
 * connections to Dispatch, which starts one worker thread apiece. A worker reads one line, and
 * Answer either handles it here or passes it through RunCommand to a unit's command handler, whose
 * output comes back through Print under a console id. Connections are shared between the worker
 * and Print, so writing and closing both happen under the connection's mutex. Stop makes a wake-up
 * pipe readable, which ends the waits of the accept thread and the workers, then joins them all.
 */
#include "servicemgr/console_server.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "servicemgr/console_protocol.h"
#include "servicemgr/status_text.h"

namespace zarni::svc {

namespace {

// What is read and dropped of a request that was refused, so that the client
// sees the answer instead of a reset connection.
constexpr size_t kMaxDrainBytes = 64u * 1024 * 1024;

std::string SystemText(int error) {
  // The GNU strerror_r may return a pointer to a constant text and leave the buffer untouched, so
  // the returned pointer is what counts.
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // One byte stays free for the terminating NUL that the memset put there. With the 108-byte
  // sun_path of Linux, a path of 107 bytes fits and one of 108 is refused.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// True when some process accepts connections on the socket at address.
bool SomeoneListens(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connecting tells a live socket from a stale one: the file of a process that has ended still
  // exists, but connecting to it is refused.
  bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return listening;
}

// "2 s", or "250 ms" for a time that is not whole seconds.
std::string TimeText(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::string PeerText(const ucred& peer) {
  return "uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid);
}

}  // namespace

// A negative limits.owner selects the effective user of this process as the console's owner; 0 or
// more is taken as the uid itself.
ConsoleServer::ConsoleServer(UnitTable& units, Callbacks callbacks, Limits limits)
    : units_(units),
      callbacks_(std::move(callbacks)),
      limits_(limits),
      owner_(limits.owner >= 0 ? static_cast<uid_t>(limits.owner) : ::geteuid()),
      refusals_(std::chrono::milliseconds(limits.refusalWindowMs)) {}

ConsoleServer::~ConsoleServer() { Stop(); }

void ConsoleServer::Log(LogLevel level, const std::string& text) {
  if (callbacks_.log) callbacks_.log(level, text);
}

// The kind is the key under which refusals are grouped, the text is the line for this one. Callers
// put the uid into the kind, so that refusals of different users are grouped apart.
void ConsoleServer::LogRefusal(const std::string& kind, const std::string& text) {
  if (refusals_.Admit(kind, RefusalLog::Clock::now())) Log(LogLevel::kWarning, text);
}

void ConsoleServer::LogRefusalCounts() {
  for (const std::string& line : refusals_.Due(RefusalLog::Clock::now())) {
    Log(LogLevel::kWarning, "console: " + line);
  }
}

// Returns false with an error logged on each failure, so the caller can carry on without a
// console. The members are set only once the socket listens and the pipe exists; a failure before
// that cleans up through the local fail instead of Stop.
bool ConsoleServer::Start(const std::string& path) {
  const std::string off = "; the console is off";
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    Log(LogLevel::kError, "cannot create the console socket \"" + path +
                              "\": the path is empty or longer than 107 bytes" + off);
    return false;
  }
  // lstat does not follow a symbolic link, so a link at this path counts as "not a socket" and is
  // left alone. Only a socket that nobody answers on is removed, because bind fails while the name
  // exists.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      Log(LogLevel::kError,
          "cannot create the console socket: " + path + " exists and is not a socket" + off);
      return false;
    }
    if (SomeoneListens(address)) {
      Log(LogLevel::kError, "another process serves the console at " + path + off);
      return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Log(LogLevel::kError,
          "cannot remove the stale console socket " + path + ": " + SystemText(errno) + off);
      return false;
    }
    Log(LogLevel::kInfo, "removed the stale console socket " + path);
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Log(LogLevel::kError, "cannot create the console socket: " + SystemText(errno) + off);
    return false;
  }
  // bind creates the socket file with the socket's own mode (less the umask),
  // so the file is owner-only from its first moment.
  ::fchmod(fd, 0600);
  // The error number is passed in as a value because close and unlink may overwrite errno before
  // the message is built. The last argument says whether the socket file is known to be this
  // call's own and must be removed too.
  auto fail = [&](const std::string& what, int error, bool created) {
    ::close(fd);
    if (created) ::unlink(path.c_str());
    Log(LogLevel::kError, what + " " + path + ": " + SystemText(error) + off);
    return false;
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail("cannot bind the console socket", errno, false);
  }
  // Device and inode identify the file just created; Stop compares them before it unlinks the
  // path.
  struct stat created {};
  if (::lstat(path.c_str(), &created) != 0)
    return fail("cannot find the console socket", errno, false);
  // The umask can only take bits away at bind. A umask of 0200, for example, leaves the file at
  // 0400, and chmod then brings it back to 0600.
  if ((created.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
    return fail("cannot make the console socket owner-only", errno, true);
  }
  if (::listen(fd, 16) != 0) return fail("cannot listen on the console socket", errno, true);
  // Both ends are non-blocking, so the write in Stop cannot hang. The byte written there is never
  // read: the pipe stays readable, and one write wakes every thread that polls it, now or later.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return fail("cannot create the console's wake-up pipe for", errno, true);
  }

  path_ = path;
  socketDevice_ = created.st_dev;
  socketInode_ = created.st_ino;
  listenFd_ = fd;
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  try {
    thread_ = std::thread(&ConsoleServer::Serve, this);
  } catch (const std::system_error& error) {
    Log(LogLevel::kError, std::string("cannot start the console thread: ") + error.what() + off);
    // The thread is not joinable here, so Stop skips the wake-up and just closes the descriptors
    // and removes the socket file.
    Stop();
    return false;
  }
  Log(LogLevel::kInfo, "console listening on " + path);
  return true;
}

// Blocks until the accept thread and the workers have ended, which includes a command handler that
// is still running. It must therefore not be called from one of those threads. After a complete
// Stop, a second call finds nothing left to do.
void ConsoleServer::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    char byte = 1;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    // The accept thread is joined first: once it is gone, no new worker can appear while the
    // remaining ones are reaped.
    thread_.join();
    ReapWorkers(true);  // each connection's thread sees the wake-up too
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    struct stat now {};
    // The path may by now hold another process's socket, so it is unlinked only if device and
    // inode are still those recorded in Start.
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == socketDevice_ &&
        now.st_ino == socketInode_) {
      ::unlink(path_.c_str());
    }
  }
  for (int* fd : {&wakeRead_, &wakeWrite_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Returns false only when no running command has this console id. True does not mean delivered: an
// empty text is skipped, and a failed send shows only in the connection's broken flag.
bool ConsoleServer::Print(int32_t console, std::string_view text) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> lock(consolesMutex_);
    auto found = consoles_.find(console);
    if (found == consoles_.end()) return false;
    // Copying the shared pointer keeps the connection alive after the lock is released. The send
    // then runs without consolesMutex_, so one slow client does not hold up output to the other
    // consoles.
    connection = found->second;
  }
  if (!text.empty()) Send(*connection, EncodeFrame(kFrameOutput, text));
  return true;
}

void ConsoleServer::Serve() {
  pthread_setname_np(pthread_self(), "zarni-console");
  bool acceptFailing = false;
  while (!stopping_) {
    LogRefusalCounts();
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // While a refusal count waits for its line, the thread wakes to write it.
    if (::poll(fds, 2, refusals_.Pending() ? 1000 : -1) < 0) {
      if (errno == EINTR) continue;
      Log(LogLevel::kError, "console: waiting for connections failed: " + SystemText(errno));
      return;
    }
    // The wake-up is looked at before the listening socket, so a stop wins over a connection that
    // is waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == EINTR || error == EAGAIN || error == ECONNABORTED) continue;
      if (!acceptFailing) {
        Log(LogLevel::kWarning, "console: accepting a connection failed: " + SystemText(error));
      }
      acceptFailing = true;
      // A pending connection keeps the listening socket readable, so with a lasting failure such
      // as no free descriptors the loop would spin. It pauses 100 ms on the wake-up pipe instead,
      // where a stop still ends it at once. acceptFailing limits the warning to one per run of
      // failures.
      if (WaitReadable(wakeRead_, 100) != Wait::kTimedOut) return;
      continue;
    }
    acceptFailing = false;
    ucred peer{};
    if (AcceptPeer(fd, &peer)) Dispatch(fd, peer);
  }
}

// Takes over fd on failure: it is closed without an answer, and false is returned. On success the
// descriptor stays open and belongs to the caller.
bool ConsoleServer::AcceptPeer(int fd, ucred* peer) {
  socklen_t length = sizeof *peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, peer, &length) != 0) {
    LogRefusal("connections of an unknown peer",
               "console connection refused: its peer is unknown (" + SystemText(errno) + ")");
    ::close(fd);
    return false;
  }
  const uid_t owner = owner_;
  if (peer->uid != owner && peer->uid != 0) {
    LogRefusal("connections of uid " + std::to_string(peer->uid) + " (not allowed)",
               "console connection from " + PeerText(*peer) + " refused: only uid " +
                   std::to_string(owner) + " and root may use the console");
    ::close(fd);
    return false;
  }
  // The time-out bounds each blocking send, so a client that stops reading cannot hold a worker
  // for good; Send then treats the connection as broken.
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return true;
}

// Passes fd on in either case: to a worker thread, which closes it in HandleConnection, or to
// Refuse, which closes it after the busy answer. Finished workers are reaped first, so that they
// do not use up maxConnections.
void ConsoleServer::Dispatch(int fd, const ucred& peer) {
  ReapWorkers(false);
  std::string refusal;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    size_t ofPeer = 0;
    for (const Worker& w : workers_) ofPeer += !w.done && w.uid == peer.uid ? 1 : 0;
    // A negative limit becomes 0 before the cast; otherwise it would turn into a huge unsigned
    // number and mean no limit. With 0, every connection is refused.
    if (workers_.size() >= static_cast<size_t>(std::max(limits_.maxConnections, 0))) {
      // The limit per peer does not apply to the owner. As AcceptPeer admits only the owner and
      // root, it restricts root when root is not the owner.
      refusal = std::to_string(workers_.size()) + " connections are being served already";
    } else if (peer.uid != owner_ &&
               ofPeer >= static_cast<size_t>(std::max(limits_.maxPerPeer, 0))) {
      refusal = "uid " + std::to_string(peer.uid) + " has " + std::to_string(ofPeer) +
                " connections being served already";
    } else {
      workers_.emplace_back();
      Worker* worker = &workers_.back();
      worker->uid = peer.uid;
      try {
        // The new thread marks itself done under workersMutex_, which is held
        // here until its std::thread is stored.
        worker->thread = std::thread([this, fd, peer, worker] {
          pthread_setname_np(pthread_self(), "zarni-console-c");
          HandleConnection(fd, peer);
          std::lock_guard<std::mutex> done(workersMutex_);
          worker->done = true;
        });
      } catch (const std::system_error& error) {
        // The entry was added before the thread could start, so it is taken out again; otherwise
        // it would never be marked done and would hold a place for good.
        workers_.pop_back();
        refusal = std::string("no thread could be started for it (") + error.what() + ")";
      }
    }
  }
  if (refusal.empty()) return;
  LogRefusal("busy-console connections of uid " + std::to_string(peer.uid),
             "console connection from " + PeerText(peer) + " refused: " + refusal);
  Refuse(fd, "the console is busy: " + refusal + "; try again later");
}

void ConsoleServer::Refuse(int fd, const std::string& why) {
  Connection connection;
  connection.fd = fd;
  Reply(connection, why, kResultBusy);
  ::shutdown(fd, SHUT_WR);
  // Whatever the client sent already is read, so that closing does not reset
  // the connection before it has read the answer; nothing is waited for.
  char chunk[16384];
  size_t total = 0;
  // This runs on the accept thread, hence the non-blocking reads and the small bound: it stops
  // once 4 × 16384 = 65536 bytes have been dropped, even if the client keeps sending.
  while (total < sizeof chunk * 4) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  ::close(fd);
}

// With all set, workers still running are taken as well, and the call waits for them. The joins
// happen after workersMutex_ is released, because a worker needs that mutex to mark itself done
// and would otherwise never finish.
void ConsoleServer::ReapWorkers(bool all) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (all || it->done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  // Splicing keeps each Worker where it is, so a thread still running marks
  // its own entry done in the local list.
  for (Worker& worker : finished) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void ConsoleServer::HandleConnection(int fd, const ucred& peer) {
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  std::string line;
  // Stays 0 except after a too long request, where the client may still be sending: Drain then
  // waits for more data instead of taking only what has arrived.
  int drainIdleMs = 0;
  const std::string within = "no complete request within " + TimeText(limits_.requestTimeoutMs);
  switch (ReadRequest(fd, &line)) {
    case ReadOutcome::kLine:
      Answer(connection, line, peer);
      break;
    case ReadOutcome::kEmpty:
      Reply(*connection, "empty request", kResultBadRequest);
      break;
    case ReadOutcome::kTooLong:
      LogRefusal("too long requests of uid " + std::to_string(peer.uid),
                 "console request from " + PeerText(peer) + " refused: longer than " +
                     std::to_string(kMaxRequestBytes) + " bytes");
      Reply(*connection, "request longer than " + std::to_string(kMaxRequestBytes) + " bytes",
            kResultBadRequest);
      drainIdleMs = limits_.requestTimeoutMs;
      break;
    case ReadOutcome::kTimedOut:
      LogRefusal("idle connections of uid " + std::to_string(peer.uid),
                 "console connection from " + PeerText(peer) + " closed: " + within);
      Reply(*connection, within, kResultBadRequest);
      break;
    case ReadOutcome::kFailed:
    case ReadOutcome::kStopping:
      break;
  }
  ::shutdown(fd, SHUT_WR);
  Drain(fd, drainIdleMs);
  // A Print that fetched this connection earlier may still hold it. Marking it broken under the
  // mutex before closing keeps such a call from writing to a descriptor number that has since been
  // given to another connection.
  std::lock_guard<std::mutex> lock(connection->mutex);
  connection->broken = true;
  connection->fd = -1;
  ::close(fd);
}

// Collects bytes up to the first LF or the end of the client's input. The deadline is fixed at the
// start and covers the whole request, so sending single bytes slowly does not extend it. Anything
// received after the LF is dropped.
ConsoleServer::ReadOutcome ConsoleServer::ReadRequest(int fd, std::string* line) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
  std::string buffer;
  char chunk[kMaxRequestBytes + 1];
  while (true) {
    long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    Wait wait = WaitReadable(fd, left > 0 ? static_cast<int>(left) : 0);
    if (wait == Wait::kStopping) return ReadOutcome::kStopping;
    if (wait == Wait::kTimedOut) return ReadOutcome::kTimedOut;
    // One byte more than the maximum leaves room for the LF. A line of 4096 bytes plus LF arrives
    // as 4097 and passes, as 4096 are kept; 4097 bytes without an LF are too long. The buffer
    // holds at most 4096 bytes here, so room is at least 1.
    size_t room = kMaxRequestBytes + 1 - buffer.size();
    ssize_t got = ::recv(fd, chunk, room, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadOutcome::kFailed;
    }
    if (got == 0) {
      if (buffer.empty()) return ReadOutcome::kEmpty;
      *line = std::move(buffer);
      return ReadOutcome::kLine;
    }
    const char* newline = static_cast<const char*>(std::memchr(chunk, '\n', got));
    buffer.append(chunk, newline != nullptr ? newline - chunk : got);
    if (buffer.size() > kMaxRequestBytes) return ReadOutcome::kTooLong;
    if (newline != nullptr) {
      *line = std::move(buffer);
      return ReadOutcome::kLine;
    }
  }
}

// Sends exactly one result frame on each path, directly or through Reply or RunCommand, as the
// last frame of the answer.
void ConsoleServer::Answer(const std::shared_ptr<Connection>& connection, std::string line,
                           const ucred& peer) {
  Connection& c = *connection;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Handlers receive the words as C strings, in which a NUL byte would silently cut a word short.
  if (line.find('\0') != std::string::npos) {
    LogRefusal("requests with a NUL byte of uid " + std::to_string(peer.uid),
               "console request from " + PeerText(peer) + " refused: it holds a NUL byte");
    Reply(c, "the request holds a NUL byte", kResultBadRequest);
    return;
  }
  std::vector<std::string> words = SplitWords(line);
  if (words.empty()) {
    Reply(c, "empty request", kResultBadRequest);
    return;
  }
  Log(LogLevel::kView, "console request from " + PeerText(peer) + ": " + line);

  // "@name words" addresses one unit and is handled before the built-in words. "@abc status"
  // therefore passes "status" to unit abc, while a plain "status" is answered by the service
  // manager.
  if (words[0][0] == '@') {
    std::string name = words[0].substr(1);
    words.erase(words.begin());
    std::optional<CommandTarget> target = units_.FindByName(name);
    if (!target) {
      Reply(c, "no unit named " + name, kResultNoUnit);
    } else if (target->handler == nullptr) {
      Reply(c, "unit " + name + " takes no commands", kResultNoUnit);
    } else if (words.empty()) {
      Reply(c, "no command given for unit " + name, kResultBadRequest);
    } else {
      RunCommand(connection, *target, std::move(words));
    }
    return;
  }

  if (words[0] == "status" || words[0] == "stop") {
    if (words.size() > 1) {
      Reply(c, words[0] + " takes no arguments", kResultBadRequest);
      return;
    }
    if (words[0] == "status") {
      Send(c,
           EncodeFrame(kFrameOutput, FormatStatus(units_.Snapshot(),
                                                  std::chrono::steady_clock::now(), ::getpid())));
    } else {
      Log(LogLevel::kInfo, "stop requested from the console by " + PeerText(peer));
      // This runs on a worker thread that Stop joins, so the callback may only ask for the stop;
      // waiting in it for Stop to finish would deadlock.
      if (callbacks_.requestStop) callbacks_.requestStop();
      Send(c, EncodeFrame(kFrameOutput, "stop requested: the service is stopping\n"));
    }
    Send(c, EncodeResult(kResultHandled));
    return;
  }

  if (words[0] == "reload") {
    Log(LogLevel::kInfo, "reload requested from the console by " + PeerText(peer));
    std::string answer;
    const std::vector<std::string> args(words.begin() + 1, words.end());
    // A callback that returns false ends the command, with its answer as the error text, and the
    // unit is not told. The arguments go to the callback alone; the unit gets the bare word
    // "reload".
    if (callbacks_.reload && !callbacks_.reload(args, &answer)) {
      Reply(c, answer, kResultBadRequest);
      return;
    }
    if (!answer.empty()) Send(c, EncodeFrame(kFrameOutput, answer));
    // The unit reads its own settings again.
    std::optional<CommandTarget> unit = units_.DefaultTarget();
    if (!unit) {
      Send(c, EncodeResult(kResultHandled));
      return;
    }
    RunCommand(connection, *unit, {"reload"});
    return;
  }

  std::optional<CommandTarget> target = units_.DefaultTarget();
  if (!target) {
    Reply(c, "no unit takes commands", kResultNoUnit);
    return;
  }
  RunCommand(connection, *target, std::move(words));
}

void ConsoleServer::RunCommand(const std::shared_ptr<Connection>& connection,
                               const CommandTarget& target, std::vector<std::string> words) {
  // The pointers lead into the strings of words, so they are valid only for the duration of the
  // call. The closing null pointer follows the argv convention and is not part of the count given
  // to the handler.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int32_t console = 0;
  {
    // The id is registered before the handler runs, so that its first Print already finds the
    // connection. After INT32_MAX the counter goes back to 1 instead of overflowing.
    std::lock_guard<std::mutex> lock(consolesMutex_);
    console = nextConsole_;
    nextConsole_ = nextConsole_ == INT32_MAX ? 1 : nextConsole_ + 1;
    connection->id = console;
    consoles_[console] = connection;
  }
  auto release = [&] {
    std::lock_guard<std::mutex> lock(consolesMutex_);
    consoles_.erase(console);
  };

  std::shared_ptr<std::mutex> callLock;
  {
    // There is one lock per handler object: commands to the same handler run one after the other,
    // also when several units share it, while different handlers can run at the same time.
    // handlersMutex_ protects only the map and is not held during the call.
    std::lock_guard<std::mutex> lock(handlersMutex_);
    std::shared_ptr<std::mutex>& slot = handlerLocks_[target.handler];
    if (!slot) slot = std::make_shared<std::mutex>();
    callLock = slot;
  }

  int32_t result = kResultNotHandled;
  std::string error;
  std::unique_lock<std::mutex> calling(*callLock);
  try {
    result = target.handler->OnCommand(console, argv.data(), static_cast<int32_t>(words.size()));
  } catch (abi::__forced_unwind&) {
    release();
    throw;
  } catch (...) {
    error = "the command handler of unit " + target.name + " raised an exception";
    result = kResultHandlerFailed;
  }
  calling.unlock();
  // The id is withdrawn before the result is sent, so a later Print with it finds no console and
  // returns false.
  release();
  if (!error.empty()) {
    Log(LogLevel::kError, error);
    Send(*connection, EncodeFrame(kFrameError, error + "\n"));
  }
  Send(*connection, EncodeResult(result));
}

void ConsoleServer::Reply(Connection& connection, const std::string& error, int32_t result) {
  Send(connection, EncodeFrame(kFrameError, error + "\n"));
  Send(connection, EncodeResult(result));
}

bool ConsoleServer::Send(Connection& connection, std::string_view bytes) {
  // Held for the whole loop, so a frame sent in several pieces is not mixed with one from another
  // thread. MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
  // would end the process.
  std::lock_guard<std::mutex> lock(connection.mutex);
  if (connection.broken) return false;
  while (!bytes.empty()) {
    ssize_t sent = ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      connection.broken = true;  // gone, or not reading within the send time-out
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Waits for fd or the wake-up, with a stop taking precedence over data. kReady also covers a
// hang-up or an error on fd, which the caller's recv then reports. When fd is the wake-up pipe
// itself, it is polled once and being readable means stopping.
ConsoleServer::Wait ConsoleServer::WaitReadable(int fd, int timeoutMs) {
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int count = fd == wakeRead_ ? 1 : 2;
    int ready = ::poll(fds, count, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kReady;  // the read that follows reports the failure
    }
    if (ready == 0) return Wait::kTimedOut;
    if (count == 2 && fds[1].revents != 0) return Wait::kStopping;
    if (fd == wakeRead_) return Wait::kStopping;
    return Wait::kReady;
  }
}

// Reads and drops input until the client closes, a read fails, the server stops or nothing comes
// for idleMs. An idleMs of 0 takes only what is already there. The idle time starts anew with each
// chunk, so the byte limit is what bounds a client that keeps sending.
void ConsoleServer::Drain(int fd, int idleMs) {
  char chunk[16384];
  size_t total = 0;
  while (total < kMaxDrainBytes) {
    if (WaitReadable(fd, idleMs) != Wait::kReady) return;
    ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    total += static_cast<size_t>(got);
  }
}

}  // namespace zarni::svc
