// MFile, the file-system operations on paths and the directory listing, over
// POSIX descriptors.
//
// Offsets and lengths are 32-bit: a position that does not fit a signed 32-bit
// integer is reported as EOVERFLOW. Every transfer loops on EINTR and on short
// counts, so a byte count below the length means the end of the file (reads) or
// never happens (writes fail with the error instead). Descriptors are opened
// with O_CLOEXEC so that nothing leaks into programs the process starts.
#include "foundation/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "foundation/error_code.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

constexpr uint32_t kMaxTransfer = static_cast<uint32_t>(INT32_MAX);
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirectoryMode = 0755;
// CreateDirectoryTree works on paths of at most this many characters.
constexpr std::size_t kMaxTreePath = 255;

int32_t PositionResult(off_t position) {
  if (position < 0) return MErrorCode::FromLastError();
  if (position > static_cast<off_t>(INT32_MAX)) return MErrorCode::FromErrno(EOVERFLOW);
  return static_cast<int32_t>(position);
}

// Reads until `length` bytes, the end of the file or an error. offset < 0
// reads at the file pointer, otherwise at that offset (pread).
int32_t ReadLoop(int fd, void* buffer, uint32_t length, off_t offset) {
  if (length > kMaxTransfer) length = kMaxTransfer;
  char* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = offset < 0 ? read(fd, out + done, length - done)
                           : pread(fd, out + done, length - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;  // report what arrived; the error comes back next call
      return MErrorCode::FromLastError();
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

// Writes all `length` bytes or fails with the error code.
int32_t WriteLoop(int fd, const void* buffer, uint32_t length, off_t offset) {
  if (length > kMaxTransfer) length = kMaxTransfer;
  const char* in = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = offset < 0 ? write(fd, in + done, length - done)
                           : pwrite(fd, in + done, length - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MErrorCode::FromLastError();
    }
    if (n == 0) return MErrorCode::FromErrno(EIO);
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int NoFollow(uint32_t flags) { return (flags & kFileNoFollow) != 0 ? O_NOFOLLOW : 0; }

bool IsRealDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the last component of the first `length` characters is "." or
// ".." (or empty): such a prefix names nothing to create.
bool EndsInDotComponent(const std::string& path, std::size_t length) {
  std::size_t start = path.rfind('/', length == 0 ? 0 : length - 1);
  start = start == std::string::npos ? 0 : start + 1;
  if (start > length) return true;
  const std::string component = path.substr(start, length - start);
  return component.empty() || component == "." || component == "..";
}

}  // namespace

// ---------------------------------------------------------------------------
// MFile

MFile::~MFile() { Close(); }

void MFile::Opened(int fd, const std::string& path) {
  static std::atomic<uint64_t> openings{0};
  fd_ = fd;
  openId_ = openings.fetch_add(1, std::memory_order_relaxed) + 1;
  name_ = path;
}

int32_t MFile::Open(const std::string& path, uint32_t flags) {
  Close();
  int access = O_RDONLY;
  const bool read = (flags & kFileRead) != 0;
  const bool write = (flags & kFileWrite) != 0;
  if (read && write) {
    access = O_RDWR;
  } else if (write) {
    access = O_WRONLY;
  }
  int fd;
  do {
    fd = open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | NoFollow(flags));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MErrorCode::FromLastError();
  // A directory is not a file: opening one fails as it does on every platform
  // the data files were designed for.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return MErrorCode::FromErrno(EISDIR);
  }
  Opened(fd, path);
  return 1;
}

int32_t MFile::Create(const std::string& path) {
  Close();
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MErrorCode::FromLastError();
  Opened(fd, path);
  return 1;
}

int32_t MFile::OpenOrCreate(const std::string& path, uint32_t flags) {
  Close();
  int fd;
  do {
    fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | NoFollow(flags), kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MErrorCode::FromLastError();
  Opened(fd, path);
  return 1;
}

void MFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  openId_ = 0;
  name_.clear();
}

int32_t MFile::Seek(int32_t offset, int origin) {
  int whence = SEEK_SET;
  if (origin == kSeekCurrent) {
    whence = SEEK_CUR;
  } else if (origin == kSeekEnd) {
    whence = SEEK_END;
  } else if (origin != kSeekBegin) {
    return MErrorCode::FromErrno(EINVAL);
  }
  return PositionResult(lseek(fd_, static_cast<off_t>(offset), whence));
}

int32_t MFile::Read(void* buffer, uint32_t length) { return ReadLoop(fd_, buffer, length, -1); }

int32_t MFile::Write(const void* buffer, uint32_t length) {
  return WriteLoop(fd_, buffer, length, -1);
}

int32_t MFile::ReadAt(int32_t offset, void* buffer, uint32_t length) {
  if (offset < 0) return MErrorCode::FromErrno(EINVAL);
  return ReadLoop(fd_, buffer, length, static_cast<off_t>(offset));
}

int32_t MFile::WriteAt(int32_t offset, const void* buffer, uint32_t length) {
  if (offset < 0) return MErrorCode::FromErrno(EINVAL);
  return WriteLoop(fd_, buffer, length, static_cast<off_t>(offset));
}

int32_t MFile::SetLength(int32_t length) {
  if (length < 0) return MErrorCode::FromErrno(EINVAL);
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return MErrorCode::FromLastError();
  if (lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) return MErrorCode::FromLastError();
  return 1;
}

int32_t MFile::SetEndOfFile() {
  const off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return MErrorCode::FromLastError();
  if (ftruncate(fd_, position) != 0) return MErrorCode::FromLastError();
  return 1;
}

int32_t MFile::Size() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return MErrorCode::FromLastError();
  return PositionResult(st.st_size);
}

void MFile::Flush() {
  if (fd_ >= 0) fdatasync(fd_);
}

int32_t MFile::Sync() {
  if (fd_ < 0) return MErrorCode::FromErrno(EBADF);
  int result;
  do {
    result = fdatasync(fd_);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 1 : MErrorCode::FromLastError();
}

// ---------------------------------------------------------------------------
// Operations on paths

int32_t MFile::Move(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 1;
  }
  if (errno != EINVAL && errno != ENOSYS) return MErrorCode::FromLastError();
#endif
  // No renameat2 for this file system: a new link fails when `to` exists.
  if (link(from.c_str(), to.c_str()) != 0) return MErrorCode::FromLastError();
  if (unlink(from.c_str()) != 0) {
    const int32_t code = MErrorCode::FromLastError();
    unlink(to.c_str());
    return code;
  }
  return 1;
}

int32_t MFile::Delete(const std::string& path) {
  if (unlink(path.c_str()) != 0) return MErrorCode::FromLastError();
  return 1;
}

int32_t MFile::CreateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), kNewDirectoryMode) != 0) return MErrorCode::FromLastError();
  return 1;
}

int32_t MFile::RemoveDirectory(const std::string& path) {
  if (rmdir(path.c_str()) != 0) return MErrorCode::FromLastError();
  return 1;
}

// Creates every directory along the path, each prefix that ends before a '/'
// and then the whole path, ignoring errors (most often: it exists). Only '/'
// separates: a backslash is an ordinary character of a Linux file name, and
// there are no drive prefixes to skip. A path longer than 255 characters is
// refused whole rather than creating a directory under a cut name. The parent
// of each directory created is synced, so that the new name is durable.
int32_t MFile::CreateDirectoryTree(const std::string& path) {
  if (path.empty() || path.size() > kMaxTreePath) return 1;
  // A directory made here survives a power failure once its parent is synced.
  auto create = [](const std::string& directory) {
    if (CreateDirectory(directory) == 1) SyncDirectory(DirectoryOf(directory));
  };
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' || EndsInDotComponent(path, i)) continue;
    create(path.substr(0, i));
  }
  create(path);
  return 1;
}

// Removes everything below the path, then the directory itself. Symbolic links
// are never followed: a link, even to a directory, is removed as a file, and a
// path that is itself a link lists nothing (removing it then fails).
int32_t MFile::RemoveDirectoryTree(const std::string& path) {
  std::string directory = path;
  if (directory.empty() || directory.back() != '/') directory += '/';
  std::string self = directory;
  while (self.size() > 1 && self.back() == '/') self.pop_back();
  if (IsRealDirectory(self)) {
    MFileFind find;
    MFileInfo entry;
    for (int32_t more = find.First(directory + "*.*", &entry); more == 1;
         more = find.Next(&entry)) {
      if (entry.name == "." || entry.name == "..") continue;
      if (entry.type == kFileTypeDirectory) {
        RemoveDirectoryTree(directory + entry.name);
      } else {
        Delete(directory + entry.name);
      }
    }
    find.Close();
  }
  return RemoveDirectory(directory);
}

bool MFile::Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// Copies the bytes of one regular file. The target is opened without
// truncation first so that a copy onto the source itself is refused before it
// could empty the file; a copy that fails part way leaves no partial target.
int32_t MFile::Copy(const std::string& from, const std::string& to, bool failIfExists) {
  MFile source;
  int32_t result = source.Open(from, kFileReadShared);
  if (result != 1) return result;

  int targetFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  if (failIfExists) targetFlags |= O_EXCL;
  int target;
  do {
    target = open(to.c_str(), targetFlags, kNewFileMode);
  } while (target < 0 && errno == EINTR);
  if (target < 0) return MErrorCode::FromLastError();

  struct stat sourceStat;
  struct stat targetStat;
  if (fstat(source.fd_, &sourceStat) != 0 || fstat(target, &targetStat) != 0) {
    result = MErrorCode::FromLastError();
    close(target);
    return result;
  }
  if (sourceStat.st_dev == targetStat.st_dev && sourceStat.st_ino == targetStat.st_ino) {
    close(target);
    return MErrorCode::FromErrno(EINVAL);
  }
  if (!S_ISREG(targetStat.st_mode)) {
    close(target);
    return MErrorCode::FromErrno(EINVAL);
  }

  result = 1;
  if (ftruncate(target, 0) != 0) result = MErrorCode::FromLastError();
  std::vector<char> buffer(64 * 1024);
  while (result == 1) {
    const int32_t got = source.Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (got <= 0) {
      if (got < 0) result = got;
      break;
    }
    const int32_t put = WriteLoop(target, buffer.data(), static_cast<uint32_t>(got), -1);
    if (put < 0) result = put;
  }
  if (result == 1 && fdatasync(target) != 0) result = MErrorCode::FromLastError();
  if (close(target) != 0 && result == 1) result = MErrorCode::FromLastError();
  if (result != 1) unlink(to.c_str());
  return result;
}

std::string MFile::FileNameOf(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  if (at == std::string::npos) return path;
  return path.substr(at + 1);
}

// ---------------------------------------------------------------------------
// MFileFind

struct MFileFind::Impl {
  DIR* dir = nullptr;
  std::string glob;
  bool matchAll = false;
};

MFileFind::MFileFind() = default;

MFileFind::~MFileFind() { Close(); }

namespace {

bool Matches(const std::string& glob, bool matchAll, const char* name) {
  return matchAll || fnmatch(glob.c_str(), name, 0) == 0;
}

// Fills the entry from the directory record and lstat (never the link target).
void FillEntry(DIR* dir, const dirent* record, MFileInfo* entry) {
  entry->name = record->d_name;
  struct stat st;
  if (fstatat(dirfd(dir), record->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    entry->size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    entry->type = S_ISDIR(st.st_mode) ? kFileTypeDirectory : kFileTypeFile;
    // Linux keeps no creation time in stat: the status-change time stands in.
    entry->created = MDateTime(static_cast<int64_t>(st.st_ctime));
    entry->modified = MDateTime(static_cast<int64_t>(st.st_mtime));
    entry->accessed = MDateTime(static_cast<int64_t>(st.st_atime));
  } else {
    // The entry went away between the listing and the look: the listing's own type.
    entry->size = 0;
    entry->type = record->d_type == DT_DIR ? kFileTypeDirectory : kFileTypeFile;
    entry->created = entry->modified = entry->accessed = MDateTime();
  }
}

}  // namespace

int32_t MFileFind::First(const std::string& pattern, MFileInfo* entry) {
  Close();
  const std::size_t slash = pattern.rfind('/');
  std::string directory;
  std::string glob;
  if (slash == std::string::npos) {
    directory = ".";
    glob = pattern;
  } else {
    directory = slash == 0 ? "/" : pattern.substr(0, slash);
    glob = pattern.substr(slash + 1);
  }
  if (glob.empty()) return MErrorCode::FromErrno(ENOENT);

  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return MErrorCode::FromLastError();
  impl_ = std::make_unique<Impl>();
  impl_->dir = dir;
  impl_->glob = glob;
  impl_->matchAll = glob == "*.*" || glob == "*";
  const int32_t result = Next(entry);
  if (result != 1) Close();
  return result;
}

int32_t MFileFind::Next(MFileInfo* entry) {
  if (!impl_ || impl_->dir == nullptr) return MErrorCode::FromErrno(EBADF);
  for (;;) {
    errno = 0;
    const dirent* record = readdir(impl_->dir);
    if (record == nullptr) return MErrorCode::FromErrno(errno != 0 ? errno : ENOENT);
    if (!Matches(impl_->glob, impl_->matchAll, record->d_name)) continue;
    if (entry != nullptr) FillEntry(impl_->dir, record, entry);
    return 1;
  }
}

void MFileFind::Close() {
  if (impl_ && impl_->dir != nullptr) closedir(impl_->dir);
  impl_.reset();
}
