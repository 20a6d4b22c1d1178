// The single-holder file lock over fcntl record locks.
#include "foundation/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/error_code.h"

namespace {

flock WholeFile(short type) {
  flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end of the file, however long it grows
  return range;
}

// The process id the holder wrote into the file, 0 when there is none.
int32_t WrittenHolder(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 && pid <= INT32_MAX ? static_cast<int32_t>(pid) : 0;
}

}  // namespace

int32_t MInstanceLock::Acquire(const std::string& path, int32_t* holder) {
  Release();
  if (holder != nullptr) *holder = 0;
  // Never through a link planted at the lock file's name.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return MErrorCode::FromLastError();

  flock range = WholeFile(F_WRLCK);
  if (fcntl(fd, F_SETLK, &range) != 0) {
    const int err = errno;
    if (err != EACCES && err != EAGAIN) {
      close(fd);
      return MErrorCode::FromErrno(err);
    }
    // Held: the kernel names the holder (0 across process-id namespaces,
    // where the id it wrote into the file is the best there is).
    flock probe = WholeFile(F_WRLCK);
    int32_t pid = 0;
    if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) pid = probe.l_pid;
    if (pid <= 0) pid = WrittenHolder(fd);
    close(fd);
    if (holder != nullptr) *holder = pid;
    return kLockHeldElsewhere;
  }

  char text[32];
  const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(length), 0) != length) {
    const int err = errno;
    close(fd);  // closing the descriptor releases the lock
    return MErrorCode::FromErrno(err != 0 ? err : EIO);
  }
  fd_ = fd;
  return 1;
}

void MInstanceLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}
