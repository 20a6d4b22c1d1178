// RecordIni: the recording driver's read-only INI reader and the file names
// it needs, kept in this folder because a driver includes nothing of the unit.
//
// Lines "[section]" open a section, lines "key = value" set a key inside it;
// blank lines and lines starting with ';' or '#' are skipped, other lines are
// ignored. Section and key names compare case-insensitively; values are
// trimmed and carry no inline comments; the later of two equal keys wins.
//
// Thread-safety: none needed; built once, then only read.
#pragma once

#include <map>
#include <optional>
#include <string>

class RecordIni {
 public:
  bool Load(const std::string& path);  // false when the file cannot be opened
  void Parse(const std::string& text);
  std::optional<std::string> Get(const std::string& section, const std::string& key) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// The path of this copy of the library (as the loader opened it).
std::string RecordLibraryPath();
std::string RecordBaseName(const std::string& path);
// The directory part of a path with its trailing '/', "./" for a bare name.
std::string RecordDirName(const std::string& path);
