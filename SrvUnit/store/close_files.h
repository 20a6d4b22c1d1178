// The files of the close of day that are written whole, and the stop request
// the job checks between two files.
//
// A backup copy is made under a temporary name and renamed when complete, and
// never over an existing copy: a copy cut short by a crash never carries the
// final name, and the next close makes it again. A file rewritten whole (the
// CDP file, the name table) is written beside the old one, flushed and renamed
// over it: a failure leaves the good old file in place, never a truncated one.
// Both log their failures with the file and the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Asked between two files of the close of day; true ends the job there. An
// empty function never stops.
using CloseStopRequest = std::function<bool()>;

inline bool StopRequested(const CloseStopRequest& stop) { return stop && stop(); }

// Copies a real-time file into the day's backup directory. An existing copy
// is kept when it is a regular file of the source's size; anything else there
// (a copy cut short by a full disk, a link) is replaced through NAME.tmp and a
// rename, logged. false when the copy failed (logged) or `to` is "" (the
// directory was refused).
bool BackupCopy(const std::string& from, const std::string& to);

// True, after one ERROR line naming it, when a directory of the path of the
// directory `directory` below the data root `root` is a symbolic link: the job
// then writes nothing there. Links at or above the data root are followed.
bool RefuseLinkedDirectory(const std::string& root, const std::string& directory);

// The directory part of a file path (before the last '/').
std::string DirectoryOf(const std::string& path);

// Replaces the whole content of `path` through the temporary file `path` +
// ".tmp" (with `flush`: synced before the rename, and the directory synced
// after it, so that the new content survives a power failure): 1, or the error code of the
// failed step, with *writeFailed telling a failed write from a file that could
// not be made or put in place. On failure the old file is left as it was and
// the temporary removed. Logs nothing.
// With syncDirectory false the caller syncs the directory itself (the close
// of day syncs each directory once, after all its files).
int32_t ReplaceFileContent(const std::string& path, const void* data, uint32_t length, bool flush,
                           bool* writeFailed, bool syncDirectory = true);

// ReplaceFileContent with the flush, a failure logged with `createFailed` or
// `writeFailed` (formats taking the path and the error text).
int32_t RewriteWholeFile(const std::string& path, const void* data, uint32_t length,
                         const char* createFailed, const char* writeFailed);
