// Looking at a path before it is used as a directory.
#include <sys/stat.h>

#include <cerrno>

#include "foundation/error_code.h"
#include "foundation/file.h"

int32_t MFile::CheckDirectory(const std::string& path) {
  if (path.empty()) return MErrorCode::FromErrno(ENOENT);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return MErrorCode::FromLastError();
  return S_ISDIR(st.st_mode) ? 1 : MErrorCode::FromErrno(ENOTDIR);
}
