// The data files' write rule: write the bytes at their offset; when fewer bytes
// were written than requested, wait 50 ms and write again from the same
// offset, at most 3 attempts in all. The caller logs the outcome with its own
// messages (a success after retries, a final failure) and closes the file on
// a final failure. Called under the owning table's lock.
#pragma once

#include <cstdint>

#include "foundation/file.h"

struct WriteOutcome {
  bool ok = false;
  int32_t written = 0;  // bytes written by the last attempt, or its error code
  int32_t retries = 0;  // failed attempts before the successful one
};

WriteOutcome WriteWithRetries(MFile& file, int32_t offset, const void* data, uint32_t length);

// Opens an existing file for reading and writing, else creates it: 1 or the
// error code of the creation.
int32_t OpenOrCreateFile(MFile& file, const std::string& path);
