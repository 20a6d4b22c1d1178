// DriverIni: the read-only INI reader every driver library uses for its own
// settings file, and the file names a driver works out from its own path. It
// lives beside the drivers because a driver includes nothing of the unit; each
// driver links its own copy (a static library), so two loaded drivers share
// no code or state.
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

class DriverIni {
 public:
  // Reads the file; false when it cannot be opened (the reader stays empty).
  bool Load(const std::string& path);
  void Parse(const std::string& text);
  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  bool HasSection(const std::string& section) const;
  // The key of `section` (a driver's own section, named after its file), else
  // the same key of `fallback` (the section every copy of the driver shares).
  std::optional<std::string> Lookup(const std::string& section, const std::string& fallback,
                                    const std::string& key) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// The file path of the driver library this copy of the code is linked into,
// as the dynamic loader opened it (found with dladdr on one of its own
// functions): two copies of a driver loaded under different file names each
// see their own path. `fallback` when the loader does not say.
std::string ThisLibraryPath(const char* fallback);
// The last component of a path.
std::string BaseNameOf(const std::string& path);
// The directory part of a path with its trailing '/', "./" for a bare name.
std::string DirNameOf(const std::string& path);
// A path given in the settings file `iniPath`: an absolute one as it stands, a
// relative one taken from the settings file's directory; empty stays empty.
std::string PathBeside(const std::string& iniPath, const std::string& value);
// The settings file of the driver library at `libraryPath`: the file the
// environment variable `environment` names, else `fileName` beside the library.
std::string DriverSettingsPath(const std::string& libraryPath, const char* environment,
                               const char* fileName);
