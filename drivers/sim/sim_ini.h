// SimIni: a small read-only INI reader for the driver's own settings file.
//
// Lines "[section]" open a section, lines "key = value" set a key inside it;
// blank lines and lines starting with ';' or '#' are skipped, every other line
// is ignored. Section and key names compare case-insensitively; values are
// trimmed of surrounding blanks and carry no inline comments. A later key of
// the same name in the same section wins. The file is never written or
// created.
//
// Thread-safety: none needed; built once, then only read.
#pragma once

#include <map>
#include <optional>
#include <string>

class SimIni {
 public:
  // Reads the file; false when it cannot be opened (the reader stays empty).
  bool Load(const std::string& path);
  void Parse(const std::string& text);

  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  bool HasSection(const std::string& section) const;

 private:
  static std::string Lower(const std::string& text);
  std::map<std::string, std::map<std::string, std::string>> sections_;
};
