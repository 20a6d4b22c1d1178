// Looking at a path before it is used as a directory.
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "foundation/error_code.h"
#include "foundation/file.h"

int32_t MFile::CheckDirectory(const std::string& path) {
  if (path.empty()) return MErrorCode::FromErrno(ENOENT);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return MErrorCode::FromLastError();
  return S_ISDIR(st.st_mode) ? 1 : MErrorCode::FromErrno(ENOTDIR);
}

std::string MFile::LinkBelow(const std::string& root, const std::string& path) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The '/' required right after the root keeps "/database/x" from counting as below "/data".
  if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
      path[base.size()] != '/') {
    return "";
  }
  // Running up to path.size() itself makes the last component count too: for root "/data" and path
  // "/data/a/b", "/data/a" is looked at first, then "/data/a/b".
  for (std::size_t at = base.size() + 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (path[at - 1] == '/') continue;  // "//": nothing between
    const std::string prefix = path.substr(0, at);
    struct stat st;
    // The prefix ends before its '/', because lstat would follow a link named with a trailing
    // slash. A component that cannot be looked at is passed over.
    if (lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return prefix;
  }
  return "";
}

int32_t MFile::RegularFileSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return MErrorCode::FromLastError();
  if (!S_ISREG(st.st_mode)) return MErrorCode::FromErrno(EINVAL);
  // A size above INT32_MAX would turn negative in the cast and read as an error code.
  if (st.st_size > static_cast<off_t>(INT32_MAX)) return MErrorCode::FromErrno(EOVERFLOW);
  return static_cast<int32_t>(st.st_size);
}

int32_t MFile::PermissionBits(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return MErrorCode::FromLastError();
  // The mask drops the file type, so 0100644 gives 0644; 0 is a valid result, and only negative
  // values are errors.
  return static_cast<int32_t>(st.st_mode & 07777);
}
