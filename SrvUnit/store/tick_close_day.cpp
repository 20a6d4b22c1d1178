// The tick table's close of day: the day's copy of mavtran.kdt.
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/tick_data.h"

int32_t MTickData::CloseDay(const std::string& backupDirectory) {
  MAutoLock hold(&lock_);
  const bool copied = BackupCopy(ConfigIO().GetMavtranPath(), backupDirectory + "/mavtra.kdt");
  file_.Close();
  return copied ? 0 : 1;
}
