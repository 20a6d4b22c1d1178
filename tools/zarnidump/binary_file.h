// A file opened for reading records at offsets. A short or damaged file is
// read as far as it goes: ReadAt returns what is there, never more.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace zarnidump {

class BinaryFile {
 public:
  // False with a reason when the path is no readable regular file.
  bool Open(const std::string& path, std::string* error);
  uint64_t Size() const { return size_; }

  // Reads up to `length` bytes at `offset`; returns the number read, which is
  // short only at the end of the file.
  std::size_t ReadAt(uint64_t offset, void* out, std::size_t length);

  // Reads one whole record; false when the file ends inside it.
  template <class Record>
  bool Read(uint64_t offset, Record* out) {
    return ReadAt(offset, out, sizeof(Record)) == sizeof(Record);
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

// The whole content of a small file (at most `limit` bytes are read); false
// with a reason when it cannot be read.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* content,
                   std::string* error);

}  // namespace zarnidump
