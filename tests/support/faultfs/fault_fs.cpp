// The write-fault injector; see fault_fs.h.
#include "support/faultfs/fault_fs.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// One mutex covers the fault, the remaining quota and the control-file bookkeeping, so that
// checking a write and spending quota for it happen as one step when several threads write.
struct FaultState {
  std::mutex lock;
  int mode = kFaultNone;
  std::string prefix;
  // Bytes still to be granted; it shrinks with each granted write.
  int64_t quota = 0;
  // Control file of the LD_PRELOAD form and the change time last read.
  const char* control = nullptr;
  // Meaningful only while controlled is true, that is, while the control file was there at the
  // last poll.
  struct timespec seen = {0, 0};
  bool controlled = false;
};

// Built on first use and never deleted, so a write made while static objects are being destroyed
// still finds it. The environment variable is read once, at that first use.
FaultState& State() {
  static FaultState* state = [] {
    auto* s = new FaultState();
    s->control = std::getenv("ZARNI_FAULT_CONTROL");
    return s;
  }();
  return *state;
}

std::atomic<int64_t> g_refusals{0};

// RTLD_NEXT finds the definition that follows this library in the search order, normally the C
// library's. A default lookup could return the wrapper itself, which would then call itself
// without end. Each wrapper keeps the result in a static.
template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Re-reads the control file when it appeared, changed or went away.
void PollControlLocked(FaultState& s) {
  if (s.control == nullptr) return;
  struct stat st;
  if (stat(s.control, &st) != 0) {
    // Only a fault that came from the control file is lifted when the file goes away.
    if (s.controlled) s.mode = kFaultNone;
    s.controlled = false;
    return;
  }
  // An unchanged time stamp keeps the state as it is. Parsing the file again before each write
  // would refill the quota and it would never run out.
  if (s.controlled && st.st_mtim.tv_sec == s.seen.tv_sec && st.st_mtim.tv_nsec == s.seen.tv_nsec) {
    return;
  }
  s.seen = st.st_mtim;
  s.controlled = true;
  // Cleared before parsing, so an unreadable, empty or unknown line means no fault.
  s.mode = kFaultNone;
  int fd = open(s.control, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char line[1024] = {};
  ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  if (n <= 0) return;
  char word[16] = {};
  char path[1000] = {};
  long long quota = 0;
  // The line "quota 4096 /tmp/x" fills both fields here. "enospc /tmp/x" fails on the literal word
  // and falls to the second pattern. The widths leave a byte for the terminator, and the prefix
  // ends at the first white space.
  if (std::sscanf(line, "quota %lld %999s", &quota, path) == 2) {
    s.mode = kFaultQuota;
    s.quota = quota;
  } else if (std::sscanf(line, "%15s %999s", word, path) == 2) {
    if (std::strcmp(word, "enospc") == 0) s.mode = kFaultEnospc;
    if (std::strcmp(word, "eio") == 0) s.mode = kFaultEio;
  }
  s.prefix = path;
}

// This is a plain text comparison: the prefix "/tmp/a" also matches "/tmp/ab", and an empty prefix
// matches every descriptor whose link can be read. readlink adds no terminator, so one is set by
// hand.
bool Matches(int fd, const std::string& prefix) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strncmp(target, prefix.c_str(), prefix.size()) == 0;
}

// How many of `length` bytes may be written to fd: length when no fault
// applies, else fewer (errno set when none).
ssize_t Allowed(int fd, size_t length) {
  FaultState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  PollControlLocked(s);
  if (s.mode == kFaultNone || !Matches(fd, s.prefix)) return static_cast<ssize_t>(length);
  // With a quota of 10, a write of 8 is granted in full, the next write of 8 gets 2, and the one
  // after that falls through to the refusal below.
  if (s.mode == kFaultQuota && s.quota > 0) {
    const int64_t granted = std::min<int64_t>(s.quota, static_cast<int64_t>(length));
    s.quota -= granted;
    return static_cast<ssize_t>(granted);
  }
  g_refusals.fetch_add(1);
  errno = s.mode == kFaultEio ? EIO : ENOSPC;
  return -1;
}

size_t Total(const struct iovec* iov, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  return total;
}

}  // namespace

extern "C" {

void FaultFsSet(int mode, const char* prefix, int64_t quota) {
  FaultState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // From here on the control file is ignored for the rest of the process; otherwise the next poll
  // could overwrite the fault set here.
  s.control = nullptr;
  s.mode = mode;
  s.prefix = prefix != nullptr ? prefix : "";
  s.quota = quota;
}

void FaultFsClear() { FaultFsSet(kFaultNone, "", 0); }

int64_t FaultFsRefusals() { return g_refusals.load(); }

// A partial grant reaches the real call as a smaller length, so the caller sees an ordinary short
// write and meets the error on its next attempt.
ssize_t write(int fd, const void* buffer, size_t length) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t allowed = Allowed(fd, length);
  if (allowed < 0) return -1;
  return real(fd, buffer, static_cast<size_t>(allowed));
}

ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t allowed = Allowed(fd, length);
  if (allowed < 0) return -1;
  return real(fd, buffer, static_cast<size_t>(allowed), offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t length, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  const ssize_t allowed = Allowed(fd, length);
  if (allowed < 0) return -1;
  return real(fd, buffer, static_cast<size_t>(allowed), offset);
}

// Vector writes are refused whole or passed through whole (a quota is spent
// as if they were one write of their total).
ssize_t writev(int fd, const struct iovec* iov, int count) {
  static auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  const size_t total = Total(iov, count);
  const ssize_t allowed = Allowed(fd, total);
  if (allowed < 0) return -1;
  // A partial grant has already taken the quota to zero, so the next matching write is refused as
  // well.
  if (static_cast<size_t>(allowed) < total) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  static auto real = Next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  const size_t total = Total(iov, count);
  const ssize_t allowed = Allowed(fd, total);
  if (allowed < 0) return -1;
  if (static_cast<size_t>(allowed) < total) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, iov, count, offset);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static auto real = Next<int (*)(int, int, off_t, off_t)>("fallocate");
  // Reserved space counts against the quota like written bytes.
  if (Allowed(fd, static_cast<size_t>(length)) < length) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, mode, offset, length);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                        unsigned int flags) {
  static auto real =
      Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
  // Only the destination is checked; a source under the prefix can still be read.
  const ssize_t allowed = Allowed(out, length);
  if (allowed < 0) return -1;
  return real(in, inOffset, out, outOffset, static_cast<size_t>(allowed), flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  static auto real = Next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  const ssize_t allowed = Allowed(out, count);
  if (allowed < 0) return -1;
  return real(out, in, offset, static_cast<size_t>(allowed));
}

}  // extern "C"
