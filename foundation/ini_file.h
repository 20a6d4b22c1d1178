// MIniFile: reads an INI text into a tree of sections and keys with a
// one-byte-at-a-time state machine, answers case-insensitive lookups, and on
// Close writes the tree back, keeping every comment, blank line and unparsed
// line in its place. Works on bytes: GBK and UTF-8 pass through unchanged.
// No lock: one user on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file.h"

class MIniFile : public MFile {
 public:
  MIniFile();
  ~MIniFile() override;

  // 1 loaded (also an existing empty file); 0 nothing loaded (missing file,
  // created empty; or a read or parse failure); the file error code when the
  // file is missing and cannot be created.
  int32_t Open(const std::string& path);
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& defaultValue);
  int32_t GetInt(const std::string& section, const std::string& key, int32_t defaultValue);
  bool GetBool(const std::string& section, const std::string& key, bool defaultValue);
  int32_t SetString(const std::string& section, const std::string& key, const std::string& value);
  int32_t SetInt(const std::string& section, const std::string& key, int32_t value);
  int32_t SetBool(const std::string& section, const std::string& key, bool value);
  int32_t GetSectionCount() const;
  std::string GetSectionName(uint16_t index) const;
  // Writes back when dirty and a path is known, then frees the tree.
  void Close();
  // Parses text as Open would have; 1, or a negative code.
  int32_t Parse(const char* text, uint32_t length);
  bool IsLoaded() const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

// The lines of one section of an INI file, in file order, each trimmed of its
// line end; '=' is not interpreted. The section name is compared
// case-insensitively with the header's name trimmed of blanks, and every
// header of that name contributes. Blank lines and lines whose first non-blank
// byte is ';' are skipped. At most 2048 bytes of line text in all: the first
// line that does not fit and every line after it are dropped. Empty when the
// file or the section is missing.
std::vector<std::string> ReadIniSectionLines(const std::string& path, const std::string& section);
