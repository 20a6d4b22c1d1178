// The store's settings, taken from the settings in one go.
#include "SrvUnit/store/store_settings.h"

#include "SrvUnit/config/config_io.h"

// The three path methods build from this object's own dataRoot through static helpers, so a
// table's copy keeps the root it was taken with.
std::string StoreSettings::DayLinePath(const char* code) const {
  return MConfigIO::DayLinePathIn(dataRoot, code);
}
std::string StoreSettings::OneMinutePath(const char* code) const {
  return MConfigIO::OneMinutePathIn(dataRoot, code);
}
std::string StoreSettings::NMinutePath(const char* code) const {
  return MConfigIO::NMinutePathIn(dataRoot, code);
}

StoreSettings ReadStoreSettings() {
  MConfigIO& config = ConfigIO();
  StoreSettings s;
  s.dataRoot = config.GetDataRoot();
  s.rootPath = config.GetRootPath();
  s.realtimeDir = config.GetRealtimeDir();
  s.mavinfoPath = config.GetMavinfoPath();
  s.nametblPath = config.GetNametblPath();
  s.mavnowPath = config.GetMavnowPath();
  s.mavnowexPath = config.GetMavnowexPath();
  s.mavhisnPath = config.GetMavhisnPath();
  s.mavhisn2Path = config.GetMavhisn2Path();
  s.mavtranPath = config.GetMavtranPath();
  s.mavtlPath = config.GetMavtlPath();
  s.cdpPath = config.GetCdpPath();
  // Any nonzero value turns it on; MTickData::ReconcileWithQuotes then adds a tick only for a
  // larger volume, not for a changed price at equal volume.
  s.cacheMavnow = config.GetCacheMavnow() != 0;
  s.noCheckLocalDate = config.GetNoCheckLocalDate() != 0;
  // The bound must match the size of buySellNum and the limit in BookDepth, which answers 1 for k
  // = 12 without reading the array.
  for (int k = 0; k < 12; ++k) s.buySellNum[k] = config.GetBuySellNum(static_cast<uint8_t>(k));
  s.keep1MinDays = config.GetKeep1MinDays();
  s.keep5MinDays = config.GetKeep5MinDays();
  return s;
}
