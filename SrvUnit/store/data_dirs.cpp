/*
 * Gathers the parent directories of the store's configured files, reduces them to distinct ones
 * and syncs those that exist. A failed sync is counted and the loop goes on, so the others still
 * reach the disk. Callers run the file flusher first, so contents are durable before names.
 */
#include "SrvUnit/store/data_dirs.h"

#include <algorithm>
#include <vector>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/service/log.h"
#include "foundation/error_code.h"
#include "foundation/file.h"

int32_t SyncDataDirectories(const std::string& backupDirectory) {
  MConfigIO& config = ConfigIO();
  // Only the directory part is kept, so the "0" merely fills the code argument.
  std::vector<std::string> directories = {
      MFile::DirectoryOf(config.GetMavnowPath()),
      MFile::DirectoryOf(config.GetDayLinePath("0")),
      MFile::DirectoryOf(config.GetOneMinutePath("0")),
      MFile::DirectoryOf(config.GetNMinutePath("0")),
      MFile::DirectoryOf(config.GetCdpPath()),
      MFile::DirectoryOf(config.GetNametblPath()),
  };
  if (!backupDirectory.empty()) directories.push_back(backupDirectory);
  // std::unique drops only adjacent duplicates, hence the sort.
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  int32_t failed = 0;
  for (const std::string& directory : directories) {
    if (MFile::CheckDirectory(directory) != 1) continue;
    const int32_t synced = MFile::SyncDirectory(directory);
    if (synced == 1) continue;
    LogError(0, "<DataIO>同步目录%s发生错误[%s]", directory.c_str(),
             MErrorCode::GetText(synced).c_str());
    ++failed;
  }
  return failed;
}
