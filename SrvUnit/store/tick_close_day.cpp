// The tick table's close of day: the day's copy of mavtran.kdt.
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/tick_data.h"

void MTickData::CloseDay(const std::string& backupDirectory) {
  MAutoLock hold(&lock_);
  MFile::Copy(ConfigIO().GetMavtranPath(), backupDirectory + "/mavtra.kdt", true);
  file_.Close();
}
