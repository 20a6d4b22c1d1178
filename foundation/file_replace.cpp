// Whole files that must never be seen half written under their final name: a
// copy made under a temporary name and renamed when complete, and a rename
// over an existing file for a file rewritten whole.
//
// A process that dies part way leaves at most the temporary file, which the
// next copy removes before it starts. After a power failure a name survives
// only once its directory is synced (SyncDirectory), and a file's data only
// once it is synced itself: a copy is synced before it is renamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/error_code.h"
#include "foundation/file.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

int32_t MFile::CopyNew(const std::string& from, const std::string& to) {
  if (Exists(to)) return MErrorCode::FromErrno(EEXIST);
  const std::string temporary = to + ".tmp";
  Delete(temporary);  // left by a copy that was cut short
  int32_t result = Copy(from, temporary, true);
  if (result != 1) return result;  // Copy removes its own partial target
  result = Move(temporary, to);    // never over a copy that appeared meanwhile
  if (result != 1) Delete(temporary);
  return result;
}

// The two names are exchanged in one step and the old content, now under
// `from`, is removed. A plain rename over an existing file would do the same,
// but some file systems (ext4) then write the new file out to the disk at
// once, which makes a close of many files wait for the disk.
// Only a regular file is exchanged: a directory (or anything else) in the way
// makes the rename fail as it would.
int32_t MFile::Replace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(from.c_str());
    return 1;
  }
#endif
  if (std::rename(from.c_str(), to.c_str()) != 0) return MErrorCode::FromLastError();
  return 1;
}

int32_t MFile::SyncDirectory(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MErrorCode::FromLastError();
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int32_t code = result == 0 ? 1 : MErrorCode::FromLastError();
  close(fd);
  return code;
}

std::string MFile::DirectoryOf(const std::string& path) {
  const std::size_t at = path.rfind('/');
  if (at == std::string::npos) return ".";
  if (at == 0) return "/";
  return path.substr(0, at);
}
