// The close-of-day job: a final snapshot through the update dispatch, pruning
// of the backup directories of earlier days, the day's backup directory, and
// each table's close of day (copies into the backup, history files).
//
// The job is restartable: every step leaves its files either complete or in a
// state the next run of the job on the same day completes (a copy under a
// temporary name, a day's bars written again whole), and a failed file costs
// that file only. The job's result and the log's closing line say whether it
// failed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/store/close_files.h"
#include "SrvUnit/store/data_dirs.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/store_counters.h"
#include "SrvUnit/store/store_links.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"
#include "foundation/file.h"
#include "foundation/file_flusher.h"
#include "foundation/text.h"

namespace {

constexpr std::size_t kMaxBackups = 100;

// Removes all but the `keep` highest-named sub-directories of the real-time
// directory (names of the form YYYYMMDD.dat sort by date). The day's own
// directory, there when the day's close runs again, is not counted, so a
// repeated close removes nothing a first one kept.
void PruneBackups(const std::string& realtimeDir, const std::string& today, int32_t keep) {
  std::vector<std::string> names;
  MFileFind find;
  MFileInfo entry;
  if (find.First(realtimeDir + "*.*", &entry) < 0) return;
  do {
    if (entry.type == kFileTypeDirectory && entry.name != "." && entry.name != ".." &&
        entry.name != today && names.size() < kMaxBackups) {
      names.push_back(entry.name);
    }
  } while (find.Next(&entry) == 1);
  find.Close();
  // Descending byte order, unsigned characters.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  if (keep < 0) keep = 0;
  for (std::size_t i = static_cast<std::size_t>(keep); i < names.size(); ++i) {
    MFile::RemoveDirectoryTree(realtimeDir + names[i]);
  }
}

}  // namespace

int32_t DataIO::CloseDay(const CloseStopRequest& stop) {
  LogInfo(0, "<DataIO>开始收盘作业...");
  closeWatch_.Start();
  const int32_t today = LocalDateNow();
  const uint16_t count = market_.GetInstrumentCount();
  std::vector<DecodedQuote> snapshot;
  try {
    snapshot.resize(count);
  } catch (const std::bad_alloc&) {
    LogError(0, "<DataIO>收盘作业发生错误[没有足够的内存可以分配]");
    return NoteClose(today, -1, 0);
  }
  const int32_t got = StoreMarketSource().GetDynamicData(snapshot.data(), count);
  if (got < 0) {
    LogError(0, "<DataIO>收盘作业发生错误[获取动态数据错误]");
    return NoteClose(today, -2, 0);
  }
  for (int32_t i = 0; i < got && i < count; ++i) UpdateQuote(snapshot[i]);
  snapshot.clear();
  snapshot.shrink_to_fit();

  MConfigIO& config = ConfigIO();
  const std::string realtimeDir = config.GetRealtimeDir();
  std::string backupDir = config.GetDailyDataPath();
  PruneBackups(realtimeDir, backupDir.substr(backupDir.find_last_of('/') + 1),
               config.GetMaxBackupFileDays());
  int32_t failed = 0;
  const int32_t created = MFile::CreateDirectory(backupDir);
  if (created != 1 && !MFile::Exists(backupDir)) {  // an existing one is the day's
    LogError(0, "<DataIO>创建备份目录%s发生错误[%s]", backupDir.c_str(),
             MErrorCode::GetText(created).c_str());
    ++failed;
  }
  if (RefuseLinkedDirectory(config.GetRootPath(),
                            backupDir)) {  // no copy goes there; each counts as failed
    backupDir.clear();
    ++failed;
  }

  // With the quote file written from memory once a minute, the final snapshot
  // is written now, before the file is copied and closed for the day. Each
  // step ends between two files once a stop is requested; what is left the
  // next close of the day completes.
  base_.Flush();
  if (!StopRequested(stop)) failed += market_.CloseDay(backupDir);
  if (!StopRequested(stop)) failed += base_.CloseDay(backupDir, stop);
  if (!StopRequested(stop)) failed += trend_.CloseDay(backupDir, HistorySources(), stop);
  if (!StopRequested(stop)) failed += tick_.CloseDay(backupDir);
  // Nothing counts as closed before it is on the disk: the files written
  // through the flusher, then every name created or renamed (the copies, new
  // history files, the files rewritten whole).
  TheFileFlusher().SyncAll();
  failed += SyncDataDirectories(backupDir);

  if (StopRequested(stop)) {
    LogWarning(0, "<DataIO>收盘作业被停止,未完成[下次启动时重新收盘]...");
    return NoteClose(today, kCloseStopped, failed);
  }
  if (failed > 0) {
    LogError(0, "<DataIO>收盘作业失败[%d个文件未能写入,下次收盘或启动时补写]...", failed);
  } else {
    LogInfo(0, "<DataIO>收盘作业结束...");
  }
  initialised_.store(false, std::memory_order_release);
  return NoteClose(today, failed > 0 ? kCloseFilesFailed : 1, failed);
}

int32_t DataIO::NoteClose(int32_t date, int32_t result, int32_t failedFiles) {
  closeFailedFiles_.store(failedFiles);
  closeResult_.store(result);
  closeDate_.store(date);
  StoreCounters& counters = TheStoreCounters();
  counters.lastCloseMillis.store(closeWatch_.Elapsed(), std::memory_order_relaxed);
  counters.lastCloseTime.store(MDateTime::Now().TimeOfDay(), std::memory_order_relaxed);
  counters.closeJobs.fetch_add(1, std::memory_order_relaxed);
  return result;
}

DataIO::CloseOutcome DataIO::GetLastClose() const {
  CloseOutcome outcome;
  outcome.date = closeDate_.load();
  outcome.result = closeResult_.load();
  outcome.failedFiles = closeFailedFiles_.load();
  return outcome;
}
