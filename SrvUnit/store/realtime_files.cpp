// The paths and the backup copies of the day's real-time files.
#include "SrvUnit/store/realtime_files.h"

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/close_files.h"

std::string RealtimeFilePath(const RealtimeFileEntry& entry) {
  return ConfigIO().GetRealtimeDir() + entry.name;
}

bool BackupRealtimeFile(RealtimeFile file, const std::string& backupDirectory) {
  const RealtimeFileEntry& entry = RealtimeFileOf(file);
  if (entry.backupName == nullptr) return true;
  return BackupCopy(RealtimeFilePath(entry), backupDirectory + "/" + entry.backupName);
}
