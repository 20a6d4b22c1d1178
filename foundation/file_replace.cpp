// Whole files that must never be seen half written under their final name: a
// copy made under a temporary name and renamed when complete, and a rename
// over an existing file for a file rewritten whole.
//
// A process that dies part way leaves at most the temporary file, which the
// next copy removes before it starts.
#include <cerrno>
#include <cstdio>

#include "foundation/error_code.h"
#include "foundation/file.h"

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

int32_t MFile::Replace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return MErrorCode::FromLastError();
  return 1;
}
