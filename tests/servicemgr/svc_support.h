// Helpers of the service-manager tests: temporary directories, child processes
// with their output in files, zarnictl runs, and a raw console client.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.h"

// Runs the programs under test as child processes and speaks to a console socket directly. Spawn
// prepares environment and output files, WaitExit turns the wait status into one number, and
// RunProgram joins the two and reads the files back; Ctl only puts the zarnictl command line in
// front. Connect and ReadAnswer form a separate path: the caller passes the descriptor from one to
// the other and closes it afterwards. The run counter in RunProgram is the one piece of changing
// state kept between calls.
extern char** environ;

namespace svctest {

inline const std::string kBin = ZARNI_BIN_DIR;
inline const std::string kLibrary = kBin + "/libServiceInterActiveDll.so";
inline const std::string kDouble = kBin + "/../testdouble/libServiceInterActiveDll.so";
inline const std::string kHost = kBin + "/servicemgr_test_host";
inline const std::string kCtl = kBin + "/zarnictl";

class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zarni-svc.XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing it out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, "a\n\nb" three, and empty text
// none.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Starts a program with the test's environment less every ZARNI_* and
// JOURNAL_STREAM variable, plus env; its standard output and error go to the
// files out and err (appended to).
inline pid_t Spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const std::string& out,
                   const std::string& err) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // rfind at position 0 matches a prefix only. Entries of env are added after this filter, so a
    // test can still set ZARNI_ variables itself.
    if (text.rfind("ZARNI_", 0) == 0 || text.rfind("JOURNAL_STREAM=", 0) == 0) continue;
    environment.push_back(text);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  // Pointers are taken only once environment is complete; a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  // No PATH search takes place, so argv[0] must be a path. posix_spawn returns an error number,
  // which becomes pid -1 here.
  if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Negative, so it cannot equal an exit code or 128 + signal.
constexpr int kTimedOut = -1000;

// The exit code (128 + signal for a signal), or kTimedOut after killing it.
inline int WaitExit(pid_t pid, int timeoutMs = 10000) {
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs. The successful call reaps it, so a pid
  // must not be waited for twice.
  bool done = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return kTimedOut;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGTERM (15) gives 143, the same number as a program that exits with 143.
  return 128 + WTERMSIG(status);
}

struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

inline Outcome RunProgram(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const TempDir& dir) {
  // Shared by all directories and never reset, so each run gets fresh files although Spawn
  // appends.
  static int counter = 0;
  std::string base = dir / ("run" + std::to_string(++counter));
  pid_t pid = Spawn(argv, env, base + ".out", base + ".err");
  Outcome run;
  // A program that could not be started is reported like one that timed out.
  run.code = pid < 0 ? kTimedOut : WaitExit(pid, 30000);
  run.out = ReadFile(base + ".out");
  run.err = ReadFile(base + ".err");
  return run;
}

inline Outcome Ctl(const std::string& socket, const std::vector<std::string>& words,
                   const TempDir& dir) {
  std::vector<std::string> argv = {kCtl, "--socket", socket};
  argv.insert(argv.end(), words.begin(), words.end());
  return RunProgram(argv, {}, dir);
}

// A raw connection to a console socket; -1 when it cannot connect.
inline int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Answer {
  std::string output;  // 'O' frames
  std::string error;   // 'E' frames
  bool haveResult = false;
  int32_t result = 0;
  // Stays true when the connection just ends or falls silent between frames, so haveResult has to
  // be checked as well.
  bool wellFormed = true;
};

// Reads frames until the result, the end of the connection or timeoutMs of silence.
inline Answer ReadAnswer(int fd, int timeoutMs = 10000) {
  Answer answer;
  std::string buffer;
  char chunk[65536];
  while (!answer.haveResult) {
    // A frame is a type byte, a four-byte length in host order and the payload. One recv may bring
    // several frames or part of one: with length 2 a frame takes 7 bytes, and 6 buffered bytes
    // wait for more.
    while (buffer.size() >= 5) {
      uint32_t length;
      std::memcpy(&length, buffer.data() + 1, 4);
      if (buffer.size() < 5 + length) break;
      char type = buffer[0];
      std::string payload = buffer.substr(5, length);
      buffer.erase(0, 5 + length);
      if (type == 'O') {
        answer.output += payload;
      } else if (type == 'E') {
        answer.error += payload;
      } else if (type == 'R' && length == 4) {
        std::memcpy(&answer.result, payload.data(), 4);
        answer.haveResult = true;
        break;
      } else {
        answer.wellFormed = false;
        return answer;
      }
    }
    // The break above leaves only the inner loop; without this check a finished answer would go on
    // to poll.
    if (answer.haveResult) break;
    pollfd wait{fd, POLLIN, 0};
    // The timeout starts anew after each chunk, so it limits silence, not the total time.
    if (::poll(&wait, 1, timeoutMs) <= 0) break;
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  // Bytes left over are a cut frame or data after the result; both count as malformed.
  answer.wellFormed = answer.wellFormed && buffer.empty();
  return answer;
}

}  // namespace svctest
