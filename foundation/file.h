// MFile: one open file (a descriptor and its path) with the open modes, results
// and static file-system operations the data files rely on; MFileFind /
// MFileInfo: a directory listing that never follows symbolic links.
//
// Results: 1 (or a byte count or position) on success, else the system-error
// code 0x80000000 + errno. Nothing here logs. Objects carry no lock: each file is
// used under the lock of the table that owns it. Other processes may always open
// the same files ("shared for reading and writing" needs nothing on Linux).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/date_time.h"

// Open flags; other bits are ignored.
constexpr uint32_t kFileRead = 1;
constexpr uint32_t kFileWrite = 2;
constexpr uint32_t kFileShareRead = 4;
constexpr uint32_t kFileShareWrite = 8;
constexpr uint32_t kFileReadWriteShared = 15;
constexpr uint32_t kFileReadShared = 13;
constexpr uint32_t kFileWriteShared = 14;
// The last component of the path must not be a symbolic link: opening one
// fails with ELOOP instead of opening the file it points to. For the files the
// unit creates or rewrites inside its data root, where a link planted there
// would make it write somewhere else.
constexpr uint32_t kFileNoFollow = 16;

constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

class MFile {
 public:
  MFile() = default;
  virtual ~MFile();
  MFile(const MFile&) = delete;
  MFile& operator=(const MFile&) = delete;

  // Close, then open an existing file; never creates.
  int32_t Open(const std::string& path, uint32_t flags);
  // Close, then create a new file for reading and writing; fails when it exists.
  int32_t Create(const std::string& path);
  // Opens an existing file with flags 15, else creates it: the writers'
  // pattern, in one call. `flags` may add kFileNoFollow.
  int32_t OpenOrCreate(const std::string& path, uint32_t flags = 0);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Name() const { return name_; }
  // Unique within the process for every successful Open or Create (0 while
  // closed): tells one opening of a file from a later one through the same object.
  uint64_t OpenId() const { return openId_; }

  int32_t Seek(int32_t offset, int origin);
  int32_t Read(void* buffer, uint32_t length);
  int32_t Write(const void* buffer, uint32_t length);
  // Reads/writes at an offset without moving the pointer (pread / pwrite):
  // byte count or error code.
  int32_t ReadAt(int32_t offset, void* buffer, uint32_t length);
  int32_t WriteAt(int32_t offset, const void* buffer, uint32_t length);
  int32_t SetLength(int32_t length);
  int32_t SetEndOfFile();
  // Current size, or the error code.
  int32_t Size();
  void Flush();  // fdatasync; result ignored
  // fdatasync: 1, or the error code (the data may not be on the disk).
  int32_t Sync();

  static int32_t Move(const std::string& from, const std::string& to);  // fails when `to` exists
  static int32_t Delete(const std::string& path);
  static int32_t CreateDirectory(const std::string& path);
  static int32_t RemoveDirectory(const std::string& path);
  static int32_t CreateDirectoryTree(const std::string& path);  // always 1
  static int32_t RemoveDirectoryTree(const std::string& path);
  static bool Exists(const std::string& path);
  // 1 when path names a directory (a symbolic link to one counts), else the
  // error code: why it cannot be looked at, ENOTDIR when it is something
  // else. (file_check.cpp)
  static int32_t CheckDirectory(const std::string& path);
  // The permission bits (07777) of what `path` names (a link is followed, as
  // an open would), else the error code. (file_check.cpp)
  static int32_t PermissionBits(const std::string& path);
  // The size of the regular file at `path` (a symbolic link is none: lstat),
  // else the error code (EINVAL for anything but a regular file).
  // (file_check.cpp)
  static int32_t RegularFileSize(const std::string& path);
  // The first directory of `path` below `root` (`root` itself and what is
  // above it are not looked at) that is a symbolic link, "" when there is
  // none or `path` is not below `root`. (file_check.cpp)
  static std::string LinkBelow(const std::string& root, const std::string& path);
  // Never writes through a symbolic link at `to` (ELOOP). The copy's data is
  // on the disk (fdatasync) before it reports success.
  static int32_t Copy(const std::string& from, const std::string& to, bool failIfExists);
  // Makes the names in a directory durable (fsync of the directory): a file
  // created, renamed or removed in it survives a power failure only after
  // this. 1, or the error code. (file_replace.cpp)
  static int32_t SyncDirectory(const std::string& path);
  // The directory part of a path ("." when it has no '/').
  static std::string DirectoryOf(const std::string& path);
  // Copies through the temporary name `to` + ".tmp" (on the disk before the
  // rename) and renames the whole copy to `to`, so that a copy cut short never
  // carries the final name; fails (and leaves no temporary) when `to` exists
  // or the copy fails. The rename is durable once the caller syncs the
  // directory. (file_replace.cpp)
  static int32_t CopyNew(const std::string& from, const std::string& to);
  // Renames `from` to `to`, replacing `to` when it exists. (file_replace.cpp)
  static int32_t Replace(const std::string& from, const std::string& to);
  // Part after the last '\\' or '/'; the whole path when it has neither.
  static std::string FileNameOf(const std::string& path);

 private:
  friend class MFileFlusher;  // duplicates the descriptor of a file it flushes later

  void Opened(int fd, const std::string& path);

  int fd_ = -1;
  uint64_t openId_ = 0;
  std::string name_;
};

constexpr int32_t kFileTypeFile = 1;
constexpr int32_t kFileTypeDirectory = 2;

// One directory entry. The name is kept whole (no cut), so callers never build
// a path from a truncated name. type is 2 only for a real directory (lstat): a
// symbolic link is a file.
struct MFileInfo {
  std::string name;
  uint32_t size = 0;
  int32_t type = kFileTypeFile;
  MDateTime created;
  MDateTime modified;
  MDateTime accessed;
};

class MFileFind {
 public:
  MFileFind();
  virtual ~MFileFind();
  MFileFind(const MFileFind&) = delete;
  MFileFind& operator=(const MFileFind&) = delete;

  // pattern: a directory path followed by a glob of the last component, such
  // as "/data/backup/*.*" ("*.*" matches every name, as "*" does). "." and ".."
  // are listed as the directory listing gives them.
  int32_t First(const std::string& pattern, MFileInfo* entry);
  int32_t Next(MFileInfo* entry);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
