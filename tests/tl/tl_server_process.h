// Runs the real zarni-tlserver as a child process on a port the system picks,
// with a control file through which a test switches its fault modes while it
// runs. Its standard output is polled for its lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_for.h"

class TLServerProcess {
 public:
  // Extra options after --port 0 --seed <seed> --control <file>.
  explicit TLServerProcess(const std::vector<std::string>& options = {}, uint32_t seed = 7)
      : seed_(seed) {
    std::vector<std::string> text{std::string(ZARNI_BIN_DIR) + "/zarni-tlserver",
                                  "--port",
                                  "0",
                                  "--seed",
                                  std::to_string(seed),
                                  "--control",
                                  ControlPath()};
    text.insert(text.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, OutputPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (WaitForOutput("zarni-tlserver listening on 127.0.0.1:")) {
      const std::string out = Output();
      const std::size_t colon = out.find("127.0.0.1:") + 10;
      port_ = static_cast<uint16_t>(std::atoi(out.c_str() + colon));
    }
  }
  ~TLServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TLServerProcess(const TLServerProcess&) = delete;
  TLServerProcess& operator=(const TLServerProcess&) = delete;

  // Stops the whole server (SIGSTOP): the system still completes connects
  // into its listening queue until that is full, and nothing is answered.
  void Freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }

  uint16_t Port() const { return port_; }
  uint32_t Seed() const { return seed_; }
  std::string ControlPath() const { return dir_ / "control.txt"; }
  std::string OutputPath() const { return dir_ / "stdout.txt"; }
  std::string Output() const { return ReadFile(OutputPath()); }

  // Replaces the control file whole, so the server never reads half of it.
  void SetControl(const std::string& text) {
    WriteFile(dir_ / "control.new", text);
    std::filesystem::rename(dir_ / "control.new", ControlPath());
  }

  bool WaitForOutput(const std::string& text, int timeoutMs = 10000) const {
    return WaitFor([&] { return Output().find(text) != std::string::npos; }, timeoutMs);
  }
  // Occurrences of a text in the output so far.
  int OutputCount(const std::string& text) const {
    const std::string out = Output();
    int found = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
      ++found;
    }
    return found;
  }
  // Waits for the n-th occurrence of a text.
  bool WaitForOutputCount(const std::string& text, int count, int timeoutMs = 10000) const {
    return WaitFor([&] { return OutputCount(text) >= count; }, timeoutMs);
  }

 private:
  TempDir dir_;
  uint32_t seed_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};
