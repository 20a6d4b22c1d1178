// MIniFile: the byte-level INI reader, the lookups and edits, and the
// write-back that keeps every byte of text it did not understand.
//
// The parser walks the text one byte at a time through six states:
//   0 between items, 1 section name, 2 after a CR (skip to the next LF),
//   3 key name, 4 value, 5 comment.
// Text that belongs to no item (comments, blank lines, lines without '=') is
// the "gap". When the next item starts, the gap — at most 512 bytes of it — is
// copied into the tail of the item before it (the current section or key); the
// gap start moves only when a section header or a value ends, so a later item
// copies the same gap again, longer. Writing back emits each header or key line
// in its canonical form followed by its tail verbatim.
//
// Every tail taken from the middle of the text ends between items, so any item
// may follow it. Two kinds of tail may end inside a line: one cut at 512 bytes,
// and the tail of the text's last item (the file need not end with a line end).
// After such an "open" tail, and before a line added by SetString, the writer
// starts a new line (a line end is written first when the text before does not
// end with one), so that the rewritten text reads back the same way even when
// a merged section or an added line now follows that tail.
#include "foundation/ini_file.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "foundation/error_code.h"
#include "foundation/text.h"

namespace {

constexpr std::size_t kNameRoom = 255;  // bytes kept of a section or key name
// Bytes kept of a value read from the text: a path as long as the system
// allows (PATH_MAX less its NUL), so that no file is ever opened or loaded
// from a cut copy of a path. Values set by SetString keep kNameRoom bytes.
constexpr std::size_t kValueRoom = 4095;
constexpr std::size_t kTailRoom = 512;  // bytes kept of the text after an item
constexpr std::size_t kCompared = 256;  // bytes compared of two names
constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
constexpr char kNewTail[] = "\r\n";

enum ParserState : uint8_t {
  kBetween = 0,
  kSectionName = 1,
  kAfterCr = 2,
  kKeyName = 3,
  kValue = 4,
  kComment = 5,
};

enum GapTarget : uint8_t { kGapToSection = 0, kGapToKey = 1 };

struct IniKey {
  std::string name;
  std::string value;
  std::string tail;
  bool tailOpen = false;  // the tail may end inside a line (see above)
  bool added = false;     // created by SetString, not read from the text
};

bool SameName(const std::string& a, const std::string& b) {
  return CompareNoCase(a.c_str(), b.c_str(), kCompared) == 0;
}

// The form of a name under which two names that SameName calls equal are
// one key of a hash table: the bytes before the first NUL, at most kCompared
// of them, ASCII letters in lower case.
std::string FoldedName(const std::string& name) {
  std::string folded;
  for (std::size_t i = 0; i < name.size() && i < kCompared && name[i] != '\0'; ++i) {
    const char ch = name[i];
    folded.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return folded;
}

// Names to positions, the first of each folded name: lookups in constant
// time, so that a text of many sections or keys loads in linear time.
using NameIndex = std::unordered_map<std::string, std::size_t>;

struct IniSection {
  std::string name;
  std::vector<IniKey> keys;
  NameIndex keyIndex;  // folded key name -> position in keys
  std::string tail;
  bool tailOpen = false;
  bool added = false;

  // The key's position, added at the end when new.
  std::size_t KeyAt(const std::string& keyName, bool* isNew) {
    const auto [at, inserted] = keyIndex.try_emplace(FoldedName(keyName), keys.size());
    *isNew = inserted;
    if (inserted) {
      keys.emplace_back();
      keys.back().name = keyName;
    }
    return at->second;
  }
};

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

void StripTrailingBlanks(std::string* text) {
  while (!text->empty() && IsBlank(text->back())) text->pop_back();
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool StartsWithByteOrderMark(const char* text, std::size_t length) {
  return text != nullptr && length >= kByteOrderMark.size() &&
         std::string_view(text, kByteOrderMark.size()) == kByteOrderMark;
}

std::string Cut(const std::string& text) { return text.substr(0, kNameRoom); }

// Names drop leading blanks, values only a leading space (a tab ends a value).
void Append(std::string* buffer, char ch, bool isValue) {
  if (buffer->size() >= (isValue ? kValueRoom : kNameRoom)) return;
  if (buffer->empty() && (ch == ' ' || (!isValue && ch == '\t'))) return;
  buffer->push_back(ch);
}

}  // namespace

struct MIniFile::Tree {
  std::vector<IniSection> sections = std::vector<IniSection>(1);  // [0] is the root
  NameIndex sectionIndex = NameIndex{{"", 0}};                    // folded section name -> position
  uint8_t state = kBetween;
  uint32_t gapStart = 0;
  uint8_t gapTarget = kGapToSection;
  std::string sectionName;
  std::string keyName;
  std::string value;
  std::size_t currentSection = 0;
  std::size_t currentKey = kNoKey;  // index in sections[keySection].keys
  std::size_t keySection = 0;
  bool dirty = false;
  bool loaded = false;
  bool byteOrderMark = false;  // the text began with a UTF-8 BOM, written back in front
  std::string path;

  // Frees every section and key, empties the root, clears loaded.
  void Clear() {
    sections.clear();
    sections.emplace_back();
    sectionIndex = NameIndex{{"", 0}};
    loaded = false;
  }

  void ResetForParse() {
    Clear();
    byteOrderMark = false;
    state = kBetween;
    gapStart = 0;
    gapTarget = kGapToSection;
    sectionName.clear();
    keyName.clear();
    value.clear();
    currentSection = 0;
    currentKey = kNoKey;
    keySection = 0;
    dirty = false;
    path.clear();
  }

  IniSection* FindSection(const std::string& name) {
    const auto found = sectionIndex.find(FoldedName(name));
    return found != sectionIndex.end() ? &sections[found->second] : nullptr;
  }

  static IniKey* FindKey(IniSection* section, const std::string& name) {
    const auto found = section->keyIndex.find(FoldedName(name));
    return found != section->keyIndex.end() ? &section->keys[found->second] : nullptr;
  }

  // The section's position, added at the end when new.
  std::size_t SectionAt(const std::string& name, bool* isNew) {
    const auto [at, inserted] = sectionIndex.try_emplace(FoldedName(name), sections.size());
    *isNew = inserted;
    if (inserted) {
      sections.emplace_back();
      sections.back().name = name;
    }
    return at->second;
  }

  // The open flag of the node that takes the gap.
  bool* TargetOpen() {
    if (gapTarget == kGapToKey && currentKey != kNoKey) {
      return &sections[keySection].keys[currentKey].tailOpen;
    }
    return &sections[currentSection].tailOpen;
  }

  // Hands the text between the gap start and `position` to the current item.
  void FlushGap(const char* text, uint32_t position) {
    if (position <= gapStart) return;
    const std::size_t length = position - gapStart;
    const std::size_t kept = length < kTailRoom ? length : kTailRoom;
    std::string* tail = &sections[currentSection].tail;
    if (gapTarget == kGapToKey && currentKey != kNoKey) {
      tail = &sections[keySection].keys[currentKey].tail;
    }
    tail->assign(text + gapStart, kept);
    *TargetOpen() = length > kTailRoom;
  }

  void EndSectionName(uint32_t position) {
    gapStart = position + 1;
    gapTarget = kGapToSection;
    StripTrailingBlanks(&sectionName);
    bool isNew = false;
    currentSection = SectionAt(sectionName, &isNew);
  }

  void EndKeyName() {
    StripTrailingBlanks(&keyName);
    keySection = currentSection;
    bool isNew = false;
    currentKey = sections[currentSection].KeyAt(keyName, &isNew);
    value.clear();
  }

  int32_t EndValue(uint32_t position) {
    if (currentKey == kNoKey) return kErrIniState;
    StripTrailingBlanks(&value);
    sections[keySection].keys[currentKey].value = value;
    gapTarget = kGapToKey;
    gapStart = position;  // the byte that ended the value begins the key's tail
    return 1;
  }

  int32_t ParseChar(char ch, const char* text, uint32_t position) {
    switch (state) {
      case kBetween:
        if (ch == ' ' || ch == '\t' || ch == '\n') return 1;
        if (ch == '\r') {
          state = kAfterCr;
        } else if (ch == ';') {
          state = kComment;  // the comment stays in the gap
        } else if (ch == '[') {
          FlushGap(text, position);
          sectionName.clear();
          state = kSectionName;
        } else {
          FlushGap(text, position);
          keyName.assign(1, ch);
          state = kKeyName;
        }
        return 1;
      case kSectionName:
        if (ch == '\r') {
          state = kAfterCr;  // header abandoned
        } else if (ch == '\n') {
          state = kBetween;
        } else if (ch == ']') {
          EndSectionName(position);
          state = kBetween;
        } else {
          Append(&sectionName, ch, false);
        }
        return 1;
      case kAfterCr:
        if (ch == '\n') state = kBetween;
        return 1;
      case kKeyName:
        if (ch == '\r') {
          state = kAfterCr;  // a line without '=' yields nothing
        } else if (ch == '\n') {
          state = kBetween;
        } else if (ch == '=') {
          EndKeyName();
          state = kValue;
        } else {
          Append(&keyName, ch, false);
        }
        return 1;
      case kValue:
        if (ch == '\n' || ch == '\r' || ch == ';' || ch == '\t') {
          const int32_t result = EndValue(position);
          if (result < 0) return result;
          state = ch == '\r' ? kAfterCr : ch == ';' ? kComment : kBetween;
        } else {
          Append(&value, ch, true);
        }
        return 1;
      case kComment:
        if (ch == '\r') {
          state = kAfterCr;
        } else if (ch == '\n') {
          state = kBetween;
        }
        return 1;
      default:
        return kErrIniState;
    }
  }

  // The whole text that Close writes back.
  std::string Render() const {
    std::string out = byteOrderMark ? std::string(kByteOrderMark) : std::string();
    // Starts a line unless the text so far ends with one (or is empty).
    auto startLine = [&out, this]() {
      if (out.size() == (byteOrderMark ? kByteOrderMark.size() : 0) || out.back() == '\n') return;
      out += out.back() == '\r' ? "\n" : "\r\n";
    };
    bool afterOpenTail = false;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const IniSection& section = sections[i];
      if (i != 0) {
        if (section.added || afterOpenTail) startLine();
        out += '[';
        out += section.name;
        out += ']';
      }
      out += section.tail;
      afterOpenTail = section.tailOpen;
      for (const IniKey& key : section.keys) {
        if (key.added || afterOpenTail) startLine();
        out += key.name;
        out += " = ";
        out += key.value;
        out += key.tail;
        afterOpenTail = key.tailOpen;
      }
    }
    return out;
  }
};

MIniFile::MIniFile() : tree_(std::make_unique<Tree>()) {}

MIniFile::~MIniFile() { Close(); }

int32_t MIniFile::Open(const std::string& path) {
  Close();
  if (MFile::Open(path, kFileReadShared) != 1) {
    const int32_t created = MFile::Create(path);
    if (created != 1) return created;
    tree_->dirty = true;
    tree_->path = path;
    return 0;  // the new file stays open until Close
  }
  const int32_t size = MFile::Seek(0, kSeekEnd);
  if (size < 0) {
    MFile::Close();
    return 0;
  }
  if (size == 0) {
    MFile::Close();
    tree_->ResetForParse();
    tree_->path = path;
    tree_->loaded = true;
    return 1;
  }
  std::string text;
  try {
    text.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    MFile::Close();
    return 0;
  }
  const bool whole = MFile::Seek(0, kSeekBegin) == 0 &&
                     MFile::Read(text.data(), static_cast<uint32_t>(size)) == size;
  MFile::Close();
  if (!whole) return 0;
  if (Parse(text.data(), static_cast<uint32_t>(size)) < 0) {
    tree_->ResetForParse();
    return 0;
  }
  tree_->path = path;
  return 1;
}

int32_t MIniFile::Parse(const char* text, uint32_t length) {
  if (text == nullptr) length = 0;
  const char* const original = text;
  try {
    tree_->ResetForParse();
    // A UTF-8 byte-order mark is not part of the first line; it is kept and
    // written back in front of the text.
    if (StartsWithByteOrderMark(text, length)) {
      text += kByteOrderMark.size();
      length -= static_cast<uint32_t>(kByteOrderMark.size());
    }
    for (uint32_t i = 0; i < length; ++i) {
      const int32_t result = tree_->ParseChar(text[i], text, i);
      if (result < 0) return result;
    }
    // End a pending value and hand the text after the last item to it.
    for (char ch : {'\r', '\n', '['}) {
      const int32_t result = tree_->ParseChar(ch, text, length);
      if (result < 0) return result;
    }
    *tree_->TargetOpen() = true;  // the last item's tail ends where the text ends
    tree_->byteOrderMark = text != original;
  } catch (const std::bad_alloc&) {
    return kErrIniNoMemory;
  }
  tree_->loaded = true;
  return 1;
}

bool MIniFile::IsLoaded() const { return tree_->loaded; }

std::string MIniFile::GetString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) {
  if (!tree_->loaded) return defaultValue;
  IniSection* found = tree_->FindSection(section);
  if (found == nullptr) return defaultValue;
  const IniKey* entry = Tree::FindKey(found, key);
  return entry != nullptr ? entry->value : defaultValue;
}

int32_t MIniFile::GetInt(const std::string& section, const std::string& key, int32_t defaultValue) {
  const std::string text = GetString(section, key, FormatText("%d", defaultValue));
  return ReadDecimal(text.c_str());
}

bool MIniFile::GetBool(const std::string& section, const std::string& key, bool defaultValue) {
  const std::string text = GetString(section, key, defaultValue ? "true" : "false");
  return std::strcmp(text.c_str(), "false") != 0;
}

int32_t MIniFile::SetString(const std::string& section, const std::string& key,
                            const std::string& value) {
  try {
    IniSection* found = tree_->FindSection(section);
    if (found == nullptr) {
      bool isNew = false;
      found = &tree_->sections[tree_->SectionAt(Cut(section), &isNew)];
      found->tail = kNewTail;
      found->added = true;
    }
    IniKey* entry = Tree::FindKey(found, key);
    if (entry == nullptr) {
      bool isNew = false;
      entry = &found->keys[found->KeyAt(Cut(key), &isNew)];
      entry->tail = kNewTail;
      entry->added = true;
    }
    entry->value = Cut(value);
  } catch (const std::bad_alloc&) {
    return kErrIniNoMemory;
  }
  tree_->dirty = true;
  return 1;
}

int32_t MIniFile::SetInt(const std::string& section, const std::string& key, int32_t value) {
  return SetString(section, key, FormatText("%d", value));
}

int32_t MIniFile::SetBool(const std::string& section, const std::string& key, bool value) {
  return SetString(section, key, value ? "true" : "false");
}

int32_t MIniFile::GetSectionCount() const {
  return static_cast<int32_t>(tree_->sections.size() - 1);
}

std::string MIniFile::GetSectionName(uint16_t index) const {
  const std::size_t at = static_cast<std::size_t>(index) + 1;
  if (at >= tree_->sections.size()) return std::string();
  return tree_->sections[at].name;
}

// Writes the tree back when it changed. A file that cannot be opened or
// created is skipped; a write that fails leaves the file's length alone.
void MIniFile::Close() {
  Tree& tree = *tree_;
  if (tree.dirty && !tree.path.empty()) {
    if (MFile::Open(tree.path, kFileWriteShared) == 1 || MFile::Create(tree.path) == 1) {
      std::string text;
      bool written = false;
      try {
        text = tree.Render();
        written = MFile::Seek(0, kSeekBegin) == 0 &&
                  MFile::Write(text.data(), static_cast<uint32_t>(text.size())) ==
                      static_cast<int32_t>(text.size());
      } catch (const std::bad_alloc&) {
        written = false;
      }
      if (written) {
        tree.dirty = false;
        MFile::SetEndOfFile();
      }
    }
  }
  MFile::Close();
  // The tree is gone: forget the path too, so that a later Close (the
  // destructor's) can never write an empty tree over the file.
  tree.Clear();
  tree.dirty = false;
  tree.path.clear();
}

std::vector<std::string> ReadIniSectionLines(const std::string& path, const std::string& section) {
  constexpr std::size_t kSectionRoom = 2048;
  std::vector<std::string> lines;
  try {
    MFile file;
    if (file.Open(path, kFileReadShared) != 1) return lines;
    const int32_t size = file.Size();
    if (size <= 0) return lines;
    std::string text(static_cast<std::size_t>(size), '\0');
    const int32_t got = file.Read(text.data(), static_cast<uint32_t>(size));
    file.Close();
    if (got <= 0) return lines;
    text.resize(static_cast<std::size_t>(got));
    if (StartsWithByteOrderMark(text.data(), text.size())) text.erase(0, kByteOrderMark.size());

    bool inSection = false;
    bool full = false;
    std::size_t used = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();

      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;  // blank line
      if (line[first] == '[') {
        const std::size_t close = line.find(']', first + 1);
        if (close != std::string::npos) {
          std::string name = line.substr(first + 1, close - first - 1);
          const std::size_t nameStart = name.find_first_not_of(" \t");
          name = nameStart == std::string::npos ? std::string() : name.substr(nameStart);
          StripTrailingBlanks(&name);
          inSection = SameName(name, section);
          continue;
        }
      }
      if (!inSection || full || line[first] == ';') continue;
      if (used + line.size() > kSectionRoom) {
        full = true;  // this line and every later one are dropped
        continue;
      }
      used += line.size();
      lines.push_back(std::move(line));
    }
  } catch (const std::bad_alloc&) {
    lines.clear();
  }
  return lines;
}
