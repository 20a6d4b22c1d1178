// Runs the real zarnidcd as a child process inside a temporary installation:
//   <tmp>/opt/zarnidcd/   the executable, the service-manager library, the
//                         settings file (cwd of the process)
//   <tmp>/config/servicesystem/   where the settings export lands
//   <tmp>/data/           the data root
// Standard error and output go to files that tests poll for lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_environment.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

class UnitProcess {
 public:
  UnitProcess() {
    std::filesystem::create_directories(AppDir());
    std::filesystem::create_directories(dir_ / "config/servicesystem");
    std::filesystem::create_directories(DataRoot());
    std::filesystem::copy_file(std::string(ZARNI_BIN_DIR) + "/zarnidcd", AppDir() + "/zarnidcd");
  }
  ~UnitProcess() {
    Kill();
    ClosePipeReader();
  }

  std::string AppDir() const { return dir_ / "opt/zarnidcd"; }
  std::string DataRoot() const { return dir_ / "data"; }
  std::string Root() const { return dir_.Path(); }
  std::string SocketPath() const { return dir_ / "opt/zarnidcd/zarnidcd.sock"; }

  // Copies the real service manager beside the executable.
  void InstallServiceManager() {
    std::filesystem::copy_file(std::string(ZARNI_BIN_DIR) + "/libServiceInterActiveDll.so",
                               AppDir() + "/libServiceInterActiveDll.so");
  }
  // The broadcast's files: dcdinfo.dat with the port (big-endian at offset 16)
  // and a subnets file that sends to this machine only.
  void InstallNetworkFiles(uint16_t port = 47001) {
    std::string info(64, '\0');
    info[16] = static_cast<char>(port >> 8);
    info[17] = static_cast<char>(port & 0xFF);
    WriteFile(DataRoot() + "/sysdata/realtime/dcdinfo.dat", info);
    WriteFile(DataRoot() + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
  }
  void WriteSettings(const std::string& text) { WriteFile(AppDir() + "/zarnidcd.ini", text); }
  void SetEnv(const std::string& key, const std::string& value) { env_[key] = value; }

  // Standard input from this path instead of /dev/null (a terminal, say).
  void SetStdin(const std::string& path) { stdin_ = path; }
  // The process starts a session of its own (setsid): it has no controlling
  // terminal, unless the standard input it opens is a terminal, which then
  // becomes its controlling terminal with the process in the foreground.
  void NewSession() { newSession_ = true; }
  pid_t Pid() const { return pid_; }

  // Standard error goes into a pipe whose reading end the test holds
  // (PipeReader), instead of a file.
  void StderrToPipe() { stderrPipe_ = true; }
  int PipeReader() const { return pipe_[0]; }
  void ClosePipeReader() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    pipe_[0] = -1;
  }

  bool Start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argvText{AppDir() + "/zarnidcd"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> extra{{"ZARNI_LOG_LEVEL", "VIEW"}};
    for (const auto& [k, v] : env_) extra[k] = v;
    ChildEnvironment env(extra);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, StdoutPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrPipe_) {
      if (pipe_[0] < 0 && ::pipe(pipe_) != 0) return false;
      posix_spawn_file_actions_adddup2(&actions, pipe_[1], 2);
      posix_spawn_file_actions_addclose(&actions, pipe_[0]);
      posix_spawn_file_actions_addclose(&actions, pipe_[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, StderrPath().c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addchdir_np(&actions, AppDir().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newSession_) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), env.Pointers());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (stderrPipe_ && pipe_[1] >= 0) {
      ::close(pipe_[1]);
      pipe_[1] = -1;
    }
    return rc == 0;
  }

  std::string StdoutPath() const { return dir_ / "stdout.txt"; }
  std::string StderrPath() const { return dir_ / "stderr.txt"; }
  std::string Stdout() const { return ReadFile(StdoutPath()); }
  std::string Stderr() const { return ReadFile(StderrPath()); }

  // Polls standard error for a text, up to the time-out.
  bool WaitForLog(const std::string& text, int timeoutMs = 20000) const {
    return WaitFor([&] { return Stderr().find(text) != std::string::npos; }, timeoutMs);
  }
  // The tests' one polling helper, at a pace that spares rereading a long log.
  template <typename Condition>
  static bool WaitFor(Condition condition, int timeoutMs) {
    return ::WaitFor(condition, timeoutMs, 50);
  }

  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // The exit status as the int the entry returned (so -1 and -2 read back as
  // such), or a value below -1000 when it did not end in time or was killed.
  int WaitExit(int timeoutMs = 30000) {
    if (pid_ <= 0) return exitCode_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) {
          exitCode_ = static_cast<int8_t>(WEXITSTATUS(status));
        } else {
          exitCode_ = -1000 - WTERMSIG(status);
        }
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -9999;
  }

  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Runs a command (zarnictl …) and returns its exit status and output.
  static int RunCommand(const std::string& command, std::string* output) {
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::string text;
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int exitCode_ = -9999;
  bool stderrPipe_ = false;
  std::string stdin_ = "/dev/null";
  bool newSession_ = false;
  int pipe_[2] = {-1, -1};
};
