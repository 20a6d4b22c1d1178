// The tick table's close of day: the day's copy of mavtran.kdt.
#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/realtime_files.h"
#include "SrvUnit/store/tick_data.h"

int32_t MTickData::CloseDay(const std::string& backupDirectory) {
  SectionLock hold(lock_);
  // Records held in memory through an outage go into the file before it is
  // copied; what still cannot be written is given up with the day.
  const bool stored = WriteHeldLocked();
  outage_.Reset();
  const bool copied =
      BackupRealtimeFile(settings_.realtimeDir, RealtimeFile::kMavtran, backupDirectory);
  file_.Close();
  return (stored ? 0 : 1) + (copied ? 0 : 1);
}
