/*
 * Gathers what is known of a market from small record files and answers by row or by code. The
 * loaders fill parallel vectors whose index is the row number, plus a name table searched by code.
 * Each loader skips a part that is already filled, so the first source wins, and an explicit
 * LoadInfo has to come before LoadRealtime or LoadHistory to find the right header in place. The
 * lookups by code try the name table first and fall back to the row vectors.
 */
#include "market_context.h"

#include <cstring>
#include <filesystem>

#include "binary_file.h"
#include "text.h"

namespace zarnidump {
namespace {

constexpr std::size_t kLimit = 64u << 20;  // no real-time quote file comes near this

std::string Join(const std::string& directory, const char* name) {
  return (std::filesystem::path(directory) / name).string();
}

}  // namespace

// Both layouts skip the midday break by switching the offset. With 241 slots, slot 0 is 540
// (09:00), slot 150 is 690 (11:30) and slot 151 is 811 (13:31). With 271 slots, slot 0 is 555
// (09:15), slot 135 is 690 and slot 136 is 781 (13:01). The slot itself is not range-checked.
uint16_t SlotMinuteOf(bool layout241, uint16_t slot) {
  if (layout241) return static_cast<uint16_t>(slot <= 150 ? slot + 540 : slot + 660);
  return static_cast<uint16_t>(slot <= 135 ? slot + 555 : slot + 645);
}

bool MarketContext::LoadInfo(const std::string& path) {
  std::string bytes, error;
  // Sixteen bytes are enough to accept the header. On failure the earlier info_ and path stay as
  // they were.
  if (!ReadSmallFile(path, sizeof(MarketFileHeader), &bytes, &error) || bytes.size() < 16) {
    return false;
  }
  // A file shorter than the struct leaves its tail zero, so categories beyond its end read as
  // magnification 0, which means unknown.
  std::memset(&info_, 0, sizeof info_);
  std::memcpy(&info_, bytes.data(), bytes.size());
  hasInfo_ = true;
  infoPath_ = path;
  return true;
}

void MarketContext::LoadRealtime(const std::string& directory) {
  if (!hasInfo_) LoadInfo(Join(directory, "mavinfo.kdt"));
  std::string bytes, error;
  const std::string quotes = Join(directory, "mavnow.kdt");
  if (codes_.empty() && ReadSmallFile(quotes, kLimit, &bytes, &error)) {
    quotesPath_ = quotes;
    // A trailing partial record is ignored. Categories and codes are pushed in pairs, so one index
    // serves both.
    for (std::size_t at = 0; at + sizeof(QuoteRecord) <= bytes.size(); at += sizeof(QuoteRecord)) {
      QuoteRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      categories_.push_back(record.category);
      // Codes stay as raw bytes because FindRow compares them with raw bytes; CodeOfRow converts
      // them for display.
      codes_.push_back(FieldBytes(record.code, sizeof record.code));
    }
  }
  if (names_.empty() && ReadSmallFile(Join(directory, "mavnowex.kdt"), kLimit, &bytes, &error)) {
    for (std::size_t at = 0; at + sizeof(QuoteExRecord) <= bytes.size();
         at += sizeof(QuoteExRecord)) {
      QuoteExRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      names_.push_back(FieldText(record.name, sizeof record.name));
    }
  }
}

void MarketContext::LoadHistory(const std::string& historyDirectory) {
  std::string bytes, error;
  const std::string path = Join(historyDirectory, "nametbl.kdt");
  if (nameTable_.empty() && ReadSmallFile(path, kLimit, &bytes, &error)) {
    nameTablePath_ = path;
    for (std::size_t at = 0; at + sizeof(NameTableRecord) <= bytes.size();
         at += sizeof(NameTableRecord)) {
      NameTableRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      nameTable_.push_back(record);
    }
  }
  // …/sysdata/history/zarni → …/sysdata/realtime/zarni
  const std::filesystem::path history(historyDirectory);
  // A path ending in a slash has an empty filename, so its parent is taken to get the same
  // directory without the slash.
  const std::filesystem::path zarni = history.has_filename() ? history : history.parent_path();
  if (zarni.filename() == "zarni" && zarni.parent_path().filename() == "history") {
    LoadRealtime((zarni.parent_path().parent_path() / "realtime" / "zarni").string());
  }
}

int MarketContext::InstrumentCount() const {
  // The header's count wins even when the quotes hold a different number of rows.
  if (hasInfo_) return info_.instrumentCount;
  if (!codes_.empty()) return static_cast<int>(codes_.size());
  return -1;
}

int MarketContext::FindRow(const std::string& code) const {
  for (std::size_t r = 0; r < codes_.size(); ++r) {
    if (codes_[r] == code) return static_cast<int>(r);
  }
  return -1;
}

std::string MarketContext::CodeOfRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= codes_.size()) return std::string();
  return FieldText(codes_[row].data(), codes_[row].size());
}

std::string MarketContext::NameOfRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= names_.size()) return std::string();
  return names_[row];
}

int MarketContext::CategoryOfRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= categories_.size()) return -1;
  return categories_[row];
}

int MarketContext::CategoryOfCode(const std::string& code) const {
  for (const NameTableRecord& record : nameTable_) {
    if (FieldBytes(record.code, sizeof record.code) == code) return record.category;
  }
  // An unknown code passes through as row -1, which the row lookup turns into -1 again.
  return CategoryOfRow(FindRow(code));
}

std::string MarketContext::NameOfCode(const std::string& code) const {
  for (const NameTableRecord& record : nameTable_) {
    if (FieldBytes(record.code, sizeof record.code) == code) {
      return FieldText(record.name, sizeof record.name);
    }
  }
  return NameOfRow(FindRow(code));
}

uint32_t MarketContext::MagnificationOfCategory(int category) const {
  if (!hasInfo_ || category < 0 || category >= kMaxCategories) return 0;
  return info_.categories[category].priceMagnification;
}

uint32_t MarketContext::MagnificationOfRow(int row) const {
  const uint32_t byCategory = MagnificationOfCategory(CategoryOfRow(row));
  if (byCategory != 0 || !hasInfo_ || row < 0) return byCategory;
  uint32_t byRange = 0;
  // The stored count is clamped so that a damaged header cannot index past the category array.
  const int count = info_.categoryCount < kMaxCategories ? info_.categoryCount : kMaxCategories;
  for (int k = 0; k < count; ++k) {
    const CategoryEntry& entry = info_.categories[k];
    // The range is half open: firstRow 10 with 5 instruments covers rows 10 to 14. The loop has no
    // break, so an overlapping later entry replaces the value, even with 0.
    if (entry.firstRow <= row && row < entry.firstRow + entry.instrumentCount) {
      byRange = entry.priceMagnification;
    }
  }
  return byRange;
}

bool MarketContext::Uses241Slots(int row) const {
  // Without a header this is false, so SlotMinute falls back to the 271-slot layout.
  return hasInfo_ && info_.categoryCount > 3 && row >= info_.categories[3].firstRow;
}

uint16_t MarketContext::SlotMinute(int row, uint16_t slot) const {
  return SlotMinuteOf(Uses241Slots(row), slot);
}

std::string CodeOfHistoryFile(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

}  // namespace zarnidump
