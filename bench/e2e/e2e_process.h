// Child processes of the runner and what it reads about them: start with an
// environment and a working directory, CPU time from /proc, stop, and the
// unit's console (the service manager's socket protocol).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

class ChildProcess {
 public:
  ~ChildProcess() { Kill(); }

  // argv[0] is the executable's path. Standard output and error go to
  // outputPath; the environment is the runner's, less LD_LIBRARY_PATH, plus env.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& workingDirectory, const std::string& outputPath);
  bool Running();
  // SIGTERM, then SIGKILL after timeoutMs; the exit status (or -1000 - signal).
  int Stop(int timeoutMs);
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -9999;
};

// utime + stime in clock ticks of a process, or of one of its threads when
// tid > 0; -1 when it cannot be read.
int64_t CpuTicks(pid_t pid, int64_t tid = 0);
double TicksPerSecond();

// The thread of a process whose CPU affinity is `cpu` alone (the consumer
// with ConsumerCpu), 0 when there is none.
int64_t ThreadPinnedTo(pid_t pid, int cpu);
// A thread's involuntary context switches (another task took its CPU), -1
// when they cannot be read.
int64_t InvoluntarySwitches(pid_t pid, int64_t tid);
// The device interrupts (the numbered lines of /proc/interrupts) that one CPU
// has served since boot, -1 when they cannot be read.
int64_t DeviceInterrupts(int cpu);

// Sends one console request and returns the output text; false when the
// console cannot be reached or gives no complete answer within timeoutMs.
bool ConsoleRequest(const std::string& socketPath, const std::string& line, std::string* output,
                    int timeoutMs = 1000);

std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& text);
// Occurrences of text in the file.
int CountInFile(const std::string& path, const std::string& text);

}  // namespace e2e
