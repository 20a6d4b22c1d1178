// The tick table's close of day: the day's copy of mavtran.kdt.
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/tick_data.h"

void MTickData::CloseDay(const std::string& backupDirectory) {
  MAutoLock hold(&lock_);
  // Records held in memory through an outage go into the file before it is
  // copied; what still cannot be written is given up with the day.
  WriteHeldLocked();
  outage_.Reset();
  MFile::Copy(ConfigIO().GetMavtranPath(), backupDirectory + "/mavtra.kdt", true);
  file_.Close();
}
