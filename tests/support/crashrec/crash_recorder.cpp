// A recorder of file operations for the crash-state explorer, preloaded into
// the unit (LD_PRELOAD). Every operation on a path under ZARNI_CRASHREC_ROOT
// that changes what a power failure could keep is appended, after it
// succeeded, as one line to ZARNI_CRASHREC_LOG; the bytes of each write go to
// ZARNI_CRASHREC_LOG + ".data", and the line gives their place there:
//
//   O ino created path          an open (created 1: O_CREAT made the file)
//   W ino offset length at path a write (write, pwrite) of length bytes
//   T ino length path           a truncate (ftruncate)
//   R flags from to             a rename (rename, renameat, renameat2; flags
//                               1 no-replace, 2 exchange)
//   L from to                   a new hard link
//   U path                      an unlink
//   K path / X path             a directory made / removed
//   S ino path                  a sync of a file (fsync, fdatasync)
//   D path                      a sync of a directory
//   M hex                       a write to ZARNI_CRASHREC_MARKS (the unit's log),
//                               so that the explorer can tell the phases apart
//
// One mutex is held across each recorded call and its line, so that the order
// of the lines is the order in which the calls took effect (a sync recorded
// after a write covers it). Paths of descriptors come from /proc/self/fd.
// Without ZARNI_CRASHREC_ROOT the library only forwards every call.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

#define REAL(name, type)      \
  static type real = nullptr; \
  if (real == nullptr) real = Next<type>(#name);

struct Recorder {
  std::mutex mutex;
  std::string root;
  std::string marks;
  int log = -1;
  int data = -1;
  uint64_t dataAt = 0;
  bool ready = false;
};

Recorder& TheRecorder() {
  static Recorder* recorder = [] {
    Recorder* r = new Recorder();
    const char* root = getenv("ZARNI_CRASHREC_ROOT");
    const char* log = getenv("ZARNI_CRASHREC_LOG");
    const char* marks = getenv("ZARNI_CRASHREC_MARKS");
    if (root == nullptr || log == nullptr || *root == '\0') return r;
    r->root = root;
    if (r->root.back() != '/') r->root += '/';
    if (marks != nullptr) r->marks = marks;
    using OpenFn = int (*)(const char*, int, ...);
    OpenFn realOpen = Next<OpenFn>("open");
    r->log = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    r->data = realOpen((std::string(log) + ".data").c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st;
    if (r->data >= 0 && fstat(r->data, &st) == 0) r->dataAt = static_cast<uint64_t>(st.st_size);
    r->ready = r->log >= 0 && r->data >= 0;
    return r;
  }();
  return *recorder;
}

using WriteFn = ssize_t (*)(int, const void*, size_t);

void RawWrite(int fd, const void* bytes, size_t length) {
  REAL(write, WriteFn);
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t n = real(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

void Line(const std::string& text) {
  Recorder& r = TheRecorder();
  const std::string line = text + "\n";
  RawWrite(r.log, line.data(), line.size());
}

std::string Absolute(int dirfd, const char* path) {
  if (path == nullptr) return std::string();
  if (path[0] == '/') return path;
  char base[PATH_MAX];
  ssize_t n;
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) return path;
    n = static_cast<ssize_t>(strlen(base));
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    n = readlink(link, base, sizeof base - 1);
    if (n < 0) return path;
  }
  return std::string(base, static_cast<size_t>(n)) + "/" + path;
}

std::string PathOf(int fd) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

bool Under(const std::string& path) {
  const Recorder& r = TheRecorder();
  return r.ready && path.compare(0, r.root.size(), r.root) == 0;
}

bool IsMarks(const std::string& path) {
  const Recorder& r = TheRecorder();
  return r.ready && !r.marks.empty() && path == r.marks;
}

std::string Ino(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "0";
  return std::to_string(static_cast<unsigned long long>(st.st_ino));
}

void RecordWrite(int fd, const std::string& path, const void* bytes, ssize_t written,
                 off_t offset) {
  Recorder& r = TheRecorder();
  RawWrite(r.data, bytes, static_cast<size_t>(written));
  Line("W " + Ino(fd) + " " + std::to_string(static_cast<long long>(offset)) + " " +
       std::to_string(static_cast<long long>(written)) + " " + std::to_string(r.dataAt) + " " +
       path);
  r.dataAt += static_cast<uint64_t>(written);
}

void RecordMarks(const void* bytes, ssize_t written) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::string hex = "M ";
  for (ssize_t i = 0; i < written; ++i) {
    hex += kDigits[p[i] >> 4];
    hex += kDigits[p[i] & 15];
  }
  Line(hex);
}

int OpenCommon(int dirfd, const char* path, int flags, mode_t mode, bool at) {
  using OpenatFn = int (*)(int, const char*, int, ...);
  using OpenFn = int (*)(const char*, int, ...);
  const std::string full = Absolute(dirfd, path);
  if (!Under(full)) {
    if (at) {
      REAL(openat, OpenatFn);
      return real(dirfd, path, flags, mode);
    }
    REAL(open, OpenFn);
    return real(path, flags, mode);
  }
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> hold(r.mutex);
  struct stat st;
  const bool existed = lstat(full.c_str(), &st) == 0;
  int fd;
  if (at) {
    REAL(openat, OpenatFn);
    fd = real(dirfd, path, flags, mode);
  } else {
    REAL(open, OpenFn);
    fd = real(path, flags, mode);
  }
  if (fd >= 0 && ((flags & O_CREAT) != 0 || (flags & O_TRUNC) != 0)) {
    const bool created = !existed && (flags & O_CREAT) != 0;
    Line("O " + Ino(fd) + " " + (created ? "1 " : "0 ") + full);
    if ((flags & O_TRUNC) != 0 && existed) Line("T " + Ino(fd) + " 0 " + full);
  }
  return fd;
}

mode_t ModeArg(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(args, int));
  }
  return 0;
}

int RenameCommon(const std::string& from, const std::string& to, unsigned flags, int result) {
  if (result == 0 && (Under(from) || Under(to))) {
    Line("R " + std::to_string(flags) + " " + from + " " + to);
  }
  return result;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon(AT_FDCWD, path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon(AT_FDCWD, path, flags, mode, false);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon(dirfd, path, flags, mode, true);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenCommon(dirfd, path, flags, mode, true);
}

ssize_t write(int fd, const void* bytes, size_t length) {
  REAL(write, WriteFn);
  const std::string path = PathOf(fd);
  if (IsMarks(path)) {
    const ssize_t n = real(fd, bytes, length);
    if (n > 0) {
      std::lock_guard<std::mutex> hold(TheRecorder().mutex);
      RecordMarks(bytes, n);
    }
    return n;
  }
  if (!Under(path)) return real(fd, bytes, length);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const off_t at = lseek(fd, 0, SEEK_CUR);
  const ssize_t n = real(fd, bytes, length);
  if (n > 0) RecordWrite(fd, path, bytes, n, at);
  return n;
}

ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
  using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
  REAL(pwrite, PwriteFn);
  const std::string path = PathOf(fd);
  if (!Under(path)) return real(fd, bytes, length, offset);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const ssize_t n = real(fd, bytes, length, offset);
  if (n > 0) RecordWrite(fd, path, bytes, n, offset);
  return n;
}

ssize_t pwrite64(int fd, const void* bytes, size_t length, off_t offset) {
  return pwrite(fd, bytes, length, offset);
}

int ftruncate(int fd, off_t length) {
  using FtruncateFn = int (*)(int, off_t);
  REAL(ftruncate, FtruncateFn);
  const std::string path = PathOf(fd);
  if (!Under(path)) return real(fd, length);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const int result = real(fd, length);
  if (result == 0) {
    Line("T " + Ino(fd) + " " + std::to_string(static_cast<long long>(length)) + " " + path);
  }
  return result;
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

static int SyncCommon(int fd, bool data) {
  using SyncFn = int (*)(int);
  static SyncFn realFsync = nullptr;
  static SyncFn realFdatasync = nullptr;
  if (realFsync == nullptr) realFsync = Next<SyncFn>("fsync");
  if (realFdatasync == nullptr) realFdatasync = Next<SyncFn>("fdatasync");
  SyncFn real = data ? realFdatasync : realFsync;
  const std::string path = PathOf(fd);
  if (!Under(path + "/") && !Under(path)) return real(fd);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const int result = real(fd);
  if (result == 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      Line("D " + path);
    } else {
      Line("S " + Ino(fd) + " " + path);
    }
  }
  return result;
}

int fsync(int fd) { return SyncCommon(fd, false); }
int fdatasync(int fd) { return SyncCommon(fd, true); }

int rename(const char* from, const char* to) {
  using RenameFn = int (*)(const char*, const char*);
  REAL(rename, RenameFn);
  const std::string f = Absolute(AT_FDCWD, from);
  const std::string t = Absolute(AT_FDCWD, to);
  if (!Under(f) && !Under(t)) return real(from, to);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  return RenameCommon(f, t, 0, real(from, to));
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using RenameatFn = int (*)(int, const char*, int, const char*);
  REAL(renameat, RenameatFn);
  const std::string f = Absolute(fromDir, from);
  const std::string t = Absolute(toDir, to);
  if (!Under(f) && !Under(t)) return real(fromDir, from, toDir, to);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  return RenameCommon(f, t, 0, real(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
  REAL(renameat2, Renameat2Fn);
  const std::string f = Absolute(fromDir, from);
  const std::string t = Absolute(toDir, to);
  if (!Under(f) && !Under(t)) return real(fromDir, from, toDir, to, flags);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  return RenameCommon(f, t, flags, real(fromDir, from, toDir, to, flags));
}

// The unit renames through syscall(SYS_renameat2, ...): that one call is
// recorded, every other is passed on with its six argument words.
long syscall(long number, ...) {
  using SyscallFn = long (*)(long, ...);
  REAL(syscall, SyscallFn);
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& word : a) word = va_arg(args, long);
  va_end(args);
  if (number != SYS_renameat2) return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  const int fromDir = static_cast<int>(a[0]);
  const char* from = reinterpret_cast<const char*>(a[1]);
  const int toDir = static_cast<int>(a[2]);
  const char* to = reinterpret_cast<const char*>(a[3]);
  const std::string f = Absolute(fromDir, from);
  const std::string t = Absolute(toDir, to);
  if (!Under(f) && !Under(t)) return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  RenameCommon(f, t, static_cast<unsigned>(a[4]), result == 0 ? 0 : -1);
  return result;
}

int link(const char* from, const char* to) {
  using LinkFn = int (*)(const char*, const char*);
  REAL(link, LinkFn);
  const std::string f = Absolute(AT_FDCWD, from);
  const std::string t = Absolute(AT_FDCWD, to);
  if (!Under(t)) return real(from, to);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const int result = real(from, to);
  if (result == 0) Line("L " + f + " " + t);
  return result;
}

int unlink(const char* path) {
  using UnlinkFn = int (*)(const char*);
  REAL(unlink, UnlinkFn);
  const std::string p = Absolute(AT_FDCWD, path);
  if (!Under(p)) return real(path);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const int result = real(path);
  if (result == 0) Line("U " + p);
  return result;
}

int unlinkat(int dirfd, const char* path, int flags) {
  using UnlinkatFn = int (*)(int, const char*, int);
  REAL(unlinkat, UnlinkatFn);
  const std::string p = Absolute(dirfd, path);
  if (!Under(p)) return real(dirfd, path, flags);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const int result = real(dirfd, path, flags);
  if (result == 0) Line(((flags & AT_REMOVEDIR) != 0 ? "X " : "U ") + p);
  return result;
}

int mkdir(const char* path, mode_t mode) {
  using MkdirFn = int (*)(const char*, mode_t);
  REAL(mkdir, MkdirFn);
  const std::string p = Absolute(AT_FDCWD, path);
  if (!Under(p)) return real(path, mode);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const int result = real(path, mode);
  if (result == 0) Line("K " + p);
  return result;
}

int rmdir(const char* path) {
  using RmdirFn = int (*)(const char*);
  REAL(rmdir, RmdirFn);
  const std::string p = Absolute(AT_FDCWD, path);
  if (!Under(p)) return real(path);
  std::lock_guard<std::mutex> hold(TheRecorder().mutex);
  const int result = real(path);
  if (result == 0) Line("X " + p);
  return result;
}

}  // extern "C"
