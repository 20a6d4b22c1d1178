// What zarnidump knows about the market a file belongs to, read from the
// files beside it: mavinfo.kdt (categories, price magnifications, minute-slot
// layouts), mavnow.kdt (row → category and code), mavnowex.kdt (row → name)
// and the history's nametbl.kdt (code → category and name). Every part is
// optional; what is missing gives no answer (empty text, -1, 0).
// Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarni/records.h"

namespace zarnidump {

// Minute-slot rules of the trend, tick and history files.
uint16_t SlotMinuteOf(bool layout241, uint16_t slot);  // minute of the day

class MarketContext {
 public:
  // The real-time files of one directory (the real-time directory or a day
  // backup directory).
  void LoadRealtime(const std::string& directory);
  // The history directory's nametbl.kdt, and the real-time directory of the
  // same data root (…/history/zarni → …/realtime/zarni) for mavinfo.kdt.
  void LoadHistory(const std::string& historyDirectory);
  // An explicit mavinfo.kdt, in place of the one beside the file.
  bool LoadInfo(const std::string& path);

  bool HasInfo() const { return hasInfo_; }
  const MarketFileHeader& Info() const { return info_; }
  const std::string& InfoPath() const { return infoPath_; }
  // Instrument count: mavinfo.kdt's, else the rows of mavnow.kdt, else -1.
  int InstrumentCount() const;

  bool HasQuotes() const { return !codes_.empty(); }
  const std::string& QuotesPath() const { return quotesPath_; }
  int FindRow(const std::string& code) const;  // first row with that code, -1
  std::string CodeOfRow(int row) const;
  std::string NameOfRow(int row) const;
  int CategoryOfRow(int row) const;

  bool HasNameTable() const { return !nameTable_.empty(); }
  const std::string& NameTablePath() const { return nameTablePath_; }
  int CategoryOfCode(const std::string& code) const;  // name table, else mavnow.kdt
  std::string NameOfCode(const std::string& code) const;

  // Price magnification of a category's entry in mavinfo.kdt (0 unknown).
  uint32_t MagnificationOfCategory(int category) const;
  // Of a row: by its category byte in mavnow.kdt, else by the entry whose
  // rows contain it (a later entry wins).
  uint32_t MagnificationOfRow(int row) const;
  // A row uses 241 slots when the market has more than 3 categories and the
  // row lies at or after the first row of entry 3; 271 otherwise.
  bool Uses241Slots(int row) const;
  uint16_t SlotMinute(int row, uint16_t slot) const;

 private:
  bool hasInfo_ = false;
  MarketFileHeader info_{};
  std::string infoPath_;
  std::string quotesPath_;
  std::vector<uint8_t> categories_;
  std::vector<std::string> codes_;
  std::vector<std::string> names_;
  std::string nameTablePath_;
  std::vector<NameTableRecord> nameTable_;
};

// The code of a history file from its name (IF2701.1mn → IF2701).
std::string CodeOfHistoryFile(const std::string& path);

}  // namespace zarnidump
