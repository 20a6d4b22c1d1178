// MIniFile from arbitrary text: parse, look up, edit one key and write back.
//
// Input: three runs (section, key and value of the edit, each a 16-bit length
// and its bytes), then the file's text. Checked besides memory safety:
//  - the written file opens again, its sections keep their names and order
//    (the edit may add one at the end), and every lookup that the edit did
//    not touch answers as it did before the write-back;
//  - the edited key (a plain name) reads back as set, for a plain value;
//  - writing the same edit back once more changes no byte (when it read
//    back as set).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/ini_file.h"
#include "fuzz/support/byte_reader.h"

namespace {

// Printable, with the other bytes as \xHH (texts may hold NULs and CRs).
std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ini check failed: %s\n", Shown(what).c_str());
  std::abort();
}

std::string g_dir;

void RemoveDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

const std::string& Path() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarni-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    g_dir = pattern;
    std::atexit(RemoveDirectory);
    return g_dir + "/settings.ini";
  }();
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A name as lookups compare it: up to a NUL, ASCII letters folded, 256 bytes.
std::string Lower(std::string text) {
  text = text.substr(0, text.find('\0'));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text.substr(0, 256);
}

std::string Trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

bool Plain(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Key names to look up: whatever stands before a '=' on a line of the text.
std::vector<std::string> CandidateKeys(const std::string& text) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start < text.size() && keys.size() < 48) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) keys.push_back(Trim(line.substr(0, eq)));
    start = end + 1;
  }
  return keys;
}

std::vector<std::string> Sections(const MIniFile& ini) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < ini.GetSectionCount() && i < 0xFFFF; ++i) {
    names.push_back(ini.GetSectionName(static_cast<uint16_t>(i)));
  }
  return names;
}

// The edit's section and key: a name that a header or a key line can carry
// (letters, digits, '_'; fallback when nothing is left).
std::string Name(const std::string& raw, const char* fallback) {
  std::string name;
  for (char c : raw) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      name += c;
    }
  }
  return name.empty() ? fallback : name;
}

const std::string kMissing = "\x01missing";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  const std::string section = Name(Text(in.Run(64)), "Fuzz");
  const std::string key = Name(Text(in.Run(64)), "Key");
  std::string value = Text(in.Run(300));
  // A line end, a tab or ';' ends a value when it is read: no value of the
  // format holds one.
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == ';'; });
  const std::string text = Text(in.Bytes(in.Remaining()));
  const std::string& path = Path();
  WriteAll(path, text);

  MIniFile before;
  if (before.Open(path) != 1) {
    before.Close();
    return 0;
  }
  const std::vector<std::string> names = Sections(before);
  std::vector<std::string> lookupSections = names;
  lookupSections.push_back("");
  if (lookupSections.size() > 12) lookupSections.resize(12);
  const std::vector<std::string> keys = CandidateKeys(text);
  std::vector<std::pair<std::string, std::string>> lookups;
  std::vector<std::string> answers;
  for (const std::string& s : lookupSections) {
    for (const std::string& k : keys) {
      if (Lower(s) == Lower(section) && Lower(k) == Lower(key)) continue;  // the edited key
      lookups.emplace_back(s, k);
      answers.push_back(before.GetString(s, k, kMissing));
    }
  }
  before.SetString(section, key, value);
  before.Close();
  const std::string written = ReadAll(path);

  MIniFile after;
  if (after.Open(path) != 1) Fail("the written file does not open");
  const std::vector<std::string> namesAfter = Sections(after);
  if (namesAfter.size() < names.size() || namesAfter.size() > names.size() + 1) {
    std::string both;
    for (const std::string& n : names) both += "[" + n + "]";
    both += " became ";
    for (const std::string& n : namesAfter) both += "[" + n + "]";
    Fail("section count changed: " + both + " when [" + section + "] " + key + " was set; text:\n" +
         text + "\nwritten:\n" + written);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != namesAfter[i]) Fail("section " + std::to_string(i) + " renamed");
  }
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    const std::string got = after.GetString(lookups[i].first, lookups[i].second, kMissing);
    if (got != answers[i]) {
      Fail("[" + lookups[i].first + "] " + lookups[i].second + " was '" + answers[i] + "', now '" +
           got + "'");
    }
  }
  const std::string back = after.GetString(section, key, kMissing);
  if (Plain(value) && back != value) Fail("the edited key does not read back");
  if (back != value) {
    after.Close();
    return 0;
  }
  after.SetString(section, key, value);
  after.Close();
  if (ReadAll(path) != written) Fail("a second write-back changed the file");
  return 0;
}
