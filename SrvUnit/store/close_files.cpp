/*
 * Puts files in place for the close of day so that a rewrite or a repeated copy is finished under
 * a temporary name before a rename gives it the final one. RewriteWholeFile adds the error log to
 * ReplaceFileContent, while BackupCopy runs its own copy and rename. Nothing is shared between
 * calls, and the inner steps report 1 for success or an error code.
 */
#include "SrvUnit/store/close_files.h"

#include <cerrno>

#include "SrvUnit/service/log.h"
#include "foundation/error_code.h"
#include "foundation/file.h"

bool BackupCopy(const std::string& from, const std::string& to) {
  if (to.empty()) return false;
  int32_t copied;
  if (MFile::Exists(to)) {
    // The first copy of the day stays, if it is whole.
    const int32_t size = MFile::RegularFileSize(from);
    // The check for a negative size comes first because two failed lookups could return the same
    // value and pass for a whole copy.
    if (size >= 0 && MFile::RegularFileSize(to) == size) return true;
    LogWarning(0, "<DataIO>备份文件%s不完整或不是普通文件，重新备份", to.c_str());
    const std::string temporary = to + ".tmp";
    MFile::Delete(temporary);
    copied = MFile::Copy(from, temporary, true);
    if (copied == 1) copied = MFile::Replace(temporary, to);
    if (copied != 1) MFile::Delete(temporary);
  } else {
    copied = MFile::CopyNew(from, to);
  }
  if (copied == 1) return true;
  LogError(0, "<DataIO>备份文件%s到%s发生错误[%s]", from.c_str(), to.c_str(),
           MErrorCode::GetText(copied).c_str());
  return false;
}

bool RefuseLinkedDirectory(const std::string& root, const std::string& directory) {
  const std::string link = MFile::LinkBelow(root, directory);
  if (link.empty()) return false;
  LogError(0, "<DataIO>目录%s是符号链接，不在其中写入文件", link.c_str());
  return true;
}

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

int32_t ReplaceFileContent(const std::string& path, const void* data, uint32_t length, bool flush,
                           bool* writeFailed, bool syncDirectory) {
  *writeFailed = false;
  const std::string temporary = path + ".tmp";
  MFile::Delete(temporary);  // left by a rewrite that was cut short
  MFile file;
  int32_t result = file.Create(temporary);
  if (result == 1) {
    result = file.Write(data, length);
    if (result == static_cast<int32_t>(length)) {
      result = 1;
      // The content is on the disk before the name moves.
      if (flush) result = file.Sync();
      if (result != 1) *writeFailed = true;
    } else {
      // A short write returns a byte count, not an error code. If 1 byte of 4096 were written, the
      // result 1 would read as success below and the stub would be renamed over the good file.
      if (result >= 0) result = MErrorCode::FromErrno(EIO);
      *writeFailed = true;
    }
  }
  file.Close();
  if (result == 1) result = MFile::Replace(temporary, path);
  if (result != 1) {
    MFile::Delete(temporary);
    return result;
  }
  // The new name itself survives a power failure once the directory is synced.
  return flush && syncDirectory ? MFile::SyncDirectory(MFile::DirectoryOf(path)) : 1;
}

int32_t RewriteWholeFile(const std::string& path, const void* data, uint32_t length,
                         const char* createFailed, const char* writeFailed) {
  bool failedWrite = false;
  const int32_t result = ReplaceFileContent(path, data, length, true, &failedWrite);
  if (result != 1) {
    // The createFailed text also covers a failed rename or directory sync, since the flag is set
    // only by the write and file sync steps.
    LogError(0, failedWrite ? writeFailed : createFailed, path.c_str(),
             MErrorCode::GetText(result).c_str());
  }
  return result;
}
