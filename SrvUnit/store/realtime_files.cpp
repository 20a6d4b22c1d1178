// The paths and the backup copies of the day's real-time files.
#include "SrvUnit/store/realtime_files.h"

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/close_files.h"

std::string RealtimeFilePath(const std::string& realtimeDir, const RealtimeFileEntry& entry) {
  // Joined with no separator, so realtimeDir must already end in one; backupDirectory below gets
  // its slash added.
  return realtimeDir + entry.name;
}

std::string RealtimeFilePath(const RealtimeFileEntry& entry) {
  return RealtimeFilePath(ConfigIO().GetRealtimeDir(), entry);
}

bool BackupRealtimeFile(const std::string& realtimeDir, RealtimeFile file,
                        const std::string& backupDirectory) {
  const RealtimeFileEntry& entry = RealtimeFileOf(file);
  // mavhisn2.kdt and mavtl.kdt have no copy; true keeps callers from counting that as a failure.
  if (entry.backupName == nullptr) return true;
  // The copy's name can differ: mavhisn.kdt is saved as mavhis.kdt.
  return BackupCopy(RealtimeFilePath(realtimeDir, entry), backupDirectory + "/" + entry.backupName);
}
