// StoreSettings: what the store's tables need of the settings — the paths of
// their files, the data root, CacheMavnow, NoCheckLocalDate, the book depths
// and the history keep days. DataIO takes it from the settings once, at Open
// and at each InitDay, and hands each table a copy; the tables never read the
// settings themselves (settings do not change during a day).
#pragma once

#include <cstdint>
#include <string>

struct StoreSettings {
  std::string dataRoot;  // as set, without a trailing '/'
  std::string rootPath;  // the data root with its '/'
  std::string realtimeDir;
  std::string mavinfoPath;
  std::string nametblPath;
  std::string mavnowPath;
  std::string mavnowexPath;
  std::string mavhisnPath;
  std::string mavhisn2Path;
  std::string mavtranPath;
  std::string mavtlPath;
  std::string cdpPath;
  bool cacheMavnow = false;
  bool noCheckLocalDate = false;
  uint8_t buySellNum[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // book depth per category
  int32_t keep1MinDays = 0;
  int32_t keep5MinDays = 0;

  // Book depth of category k (1 beyond the twelve).
  uint8_t BookDepth(int k) const { return k >= 0 && k < 12 ? buySellNum[k] : 1; }
  // The history files of one instrument code (a separator in it becomes '_').
  std::string DayLinePath(const char* code) const;
  std::string OneMinutePath(const char* code) const;
  std::string NMinutePath(const char* code) const;
};

// The store's settings as the settings hold them now.
StoreSettings ReadStoreSettings();
