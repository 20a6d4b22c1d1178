// The open-files limit through getrlimit/setrlimit, the open descriptors
// counted in /proc/self/fd, a thread's nice value.
#include "foundation/open_files.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

int64_t RaiseOpenFilesLimit(int64_t* before) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (before != nullptr) *before = static_cast<int64_t>(limit.rlim_cur);
  if (limit.rlim_cur == limit.rlim_max) return static_cast<int64_t>(limit.rlim_cur);
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return static_cast<int64_t>(limit.rlim_cur);
  return static_cast<int64_t>(raised.rlim_cur);
}

int64_t OpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur == RLIM_INFINITY) return INT64_MAX;
  return static_cast<int64_t>(limit.rlim_cur);
}

int64_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

int64_t FreeDescriptors() {
  const int64_t limit = OpenFilesLimit();
  const int64_t open = OpenDescriptors();
  if (limit < 0 || open < 0) return -1;
  return limit - open;
}

bool LowerThreadPriority(int steps) {
  // On Linux the nice value belongs to the thread named by its id.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thread);
  if (now == -1 && errno != 0) return false;
  return ::setpriority(PRIO_PROCESS, thread, now + steps) == 0;
}
