/*
 * Gives bounded random access to a regular file. Open must succeed first, since it records the
 * size by which ReadAt limits every read; ReadSmallFile combines the two for content wanted in one
 * piece.
 */
#include "binary_file.h"

#include <filesystem>
#include <system_error>

namespace zarnidump {

bool BinaryFile::Open(const std::string& path, std::string* error) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code) {
    *error = code.message();
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    *error = "is a directory";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = "is not a regular file";
    return false;
  }
  // Taken once: bytes appended after Open are not seen by ReadAt.
  size_ = std::filesystem::file_size(path, code);
  if (code) {
    *error = code.message();
    return false;
  }
  in_.open(path, std::ios::binary);
  if (!in_) {
    *error = "cannot be opened for reading";
    return false;
  }
  return true;
}

std::size_t BinaryFile::ReadAt(uint64_t offset, void* out, std::size_t length) {
  if (offset >= size_) return 0;
  // The offset is below the size here, so the subtraction cannot wrap.
  if (length > size_ - offset) length = static_cast<std::size_t>(size_ - offset);
  // An earlier short read leaves the stream's fail state set, and seekg would then do nothing.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  if (!in_) return 0;
  in_.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
  return static_cast<std::size_t>(in_.gcount());
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* content,
                   std::string* error) {
  BinaryFile file;
  if (!file.Open(path, error)) return false;
  const std::size_t length = file.Size() < limit ? static_cast<std::size_t>(file.Size()) : limit;
  content->assign(length, '\0');
  // Drops the zero filling if fewer bytes arrived than the size promised.
  content->resize(file.ReadAt(0, content->data(), length));
  return true;
}

}  // namespace zarnidump
