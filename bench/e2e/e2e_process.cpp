#include "bench/e2e/e2e_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/e2e/e2e_feed.h"
#include "tests/support/child_environment.h"

namespace e2e {

bool ChildProcess::Start(const std::vector<std::string>& argvText,
                         const std::map<std::string, std::string>& extra,
                         const std::string& workingDirectory, const std::string& outputPath) {
  ChildEnvironment env(extra);
  // posix_spawn takes non-const char pointers, so argv points into this local copy, which must
  // outlive the spawn call; the null entry ends the list.
  std::vector<std::string> args = argvText;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The actions run in the order they were added: descriptor 1 must be open on the output file
  // before it is duplicated to 2, and a relative outputPath is resolved before the directory
  // changes.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.Pointers());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

// Polls without blocking and collects the exit at the first call that finds it. The pid is then
// forgotten, so that later signals cannot hit another process that got the same number.
bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // An exit code is read as signed, so 255 becomes -1; death by SIGTERM (15) gives -1015.
    status_ =
        WIFEXITED(status) ? static_cast<int8_t>(WEXITSTATUS(status)) : -1000 - WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

int ChildProcess::Stop(int timeoutMs) {
  if (!Running()) return status_;
  ::kill(pid_, SIGTERM);
  const int64_t deadline = MonoNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  while (MonoNs() < deadline) {
    if (!Running()) return status_;
    SleepNs(10 * 1000000);
  }
  Kill();
  return status_;
}

// Waits for the exit, so no zombie is left behind; does nothing when no child is held, so the
// destructor can call it in any state.
void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = -1000 - SIGKILL;
  pid_ = -1;
}

int64_t CpuTicks(pid_t pid, int64_t tid) {
  const std::string path =
      tid > 0 ? "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat"
              : "/proc/" + std::to_string(pid) + "/stat";
  const std::string text = ReadWholeFile(path);
  // The command name in field 2 may contain spaces and parentheses, so counting starts after the
  // last ')': two characters on lies field 3.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  int64_t utime = -1, stime = -1;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

namespace {

// The number after `key` on the line that starts with it, -1 when absent.
int64_t StatusField(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + 1 + key.size());
}

}  // namespace

int64_t ThreadPinnedTo(pid_t pid, int cpu) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    const std::string text = ReadWholeFile(entry.path().string() + "/status");
    const std::size_t at = text.find("\nCpus_allowed_list:");
    if (at == std::string::npos) continue;
    std::istringstream line(text.substr(at + 20));
    std::string list;
    line >> list;
    if (list == std::to_string(cpu)) return std::atoll(entry.path().filename().c_str());
  }
  return 0;
}

int64_t InvoluntarySwitches(pid_t pid, int64_t tid) {
  const std::string text =
      ReadWholeFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  return StatusField(text, "nonvoluntary_ctxt_switches:");
}

int64_t DeviceInterrupts(int cpu) {
  std::istringstream lines(ReadWholeFile("/proc/interrupts"));
  std::string header;
  if (!std::getline(lines, header)) return -1;
  // The header names the CPUs present: the column of "CPU<cpu>".
  std::istringstream names(header);
  std::string name;
  int column = -1;
  for (int i = 0; names >> name; ++i) {
    if (name == "CPU" + std::to_string(cpu)) column = i;
  }
  if (column < 0) return -1;
  int64_t total = 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    if (label.empty() || !std::isdigit(static_cast<unsigned char>(label[0]))) continue;
    std::string count;
    int read = 0;
    while (read <= column && fields >> count) ++read;
    if (read == column + 1 && std::isdigit(static_cast<unsigned char>(count[0]))) {
      total += std::atoll(count.c_str());
    }
  }
  return total;
}

double TicksPerSecond() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

bool ConsoleRequest(const std::string& socketPath, const std::string& line, std::string* output,
                    int timeoutMs) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = line + "\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      std::string buffer;
      char chunk[4096];
      output->clear();
      for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Frames: type byte, u32 length, payload; 'R' is the last.
        bool done = false;
        // A stream read may end inside a frame or hold several: complete frames are consumed and
        // the rest waits for the next read. A payload of 3 bytes makes a frame of 8.
        while (buffer.size() >= 5) {
          uint32_t length;
          std::memcpy(&length, buffer.data() + 1, 4);
          if (buffer.size() < 5 + length) break;
          if (buffer[0] == 'O') output->append(buffer, 5, length);
          if (buffer[0] == 'R') done = true;
          buffer.erase(0, 5 + length);
        }
        if (done) {
          ok = true;
          break;
        }
      }
    }
  }
  ::close(fd);
  return ok;
}

// A missing file reads as empty text, the same as an empty one.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int CountInFile(const std::string& path, const std::string& text) {
  const std::string content = ReadWholeFile(path);
  int count = 0;
  for (std::size_t at = content.find(text); at != std::string::npos;
       at = content.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace e2e
