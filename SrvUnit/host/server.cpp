// Start-up and shut-down, step by step in their fixed order.
#include "SrvUnit/host/server.h"

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/host/command_io.h"
#include "SrvUnit/host/settings_reload.h"
#include "SrvUnit/monitor/monitor_io.h"
#include "SrvUnit/monitor/status_history.h"
#include "SrvUnit/process/dcd_process.h"
#include "SrvUnit/process/status_io.h"
#include "SrvUnit/process/unit_links.h"
#include "SrvUnit/publish/nats_publisher.h"
#include "SrvUnit/recovery/recovery_service.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/error_code.h"
#include "foundation/file_flusher.h"
#include "foundation/instance_lock.h"
#include "foundation/open_files.h"
#include "foundation/system_info.h"
#include "foundation/thread.h"
#include "zarni/service_api.h"

namespace {

void RaiseFileLimit() {
  int64_t before = -1;
  const int64_t now = RaiseOpenFilesLimit(&before);
  if (now < 0) {
    LogWarning(0, "[Global_StartServer]无法读取进程的打开文件数上限");
  } else if (now != before) {
    LogInfo(0, "[Global_StartServer]进程的打开文件数上限由%lld提高到%lld",
            static_cast<long long>(before), static_cast<long long>(now));
  }
}

// The service-manager library is bound before start-up begins, so what the
// settings load found is logged at once, before registration, with unit id 0
// (as the banner is); nothing waits for a registration that may never come.
void LogSettingsProblems(int32_t loadResult) {
  for (const SettingsProblem& problem : ConfigIO().GetSettingsProblems()) {
    if (problem.refused) {
      LogError(0, "%s", problem.text.c_str());
    } else {
      LogWarning(0, "%s", problem.text.c_str());
    }
  }
  if (loadResult < 0 && loadResult != kSettingsMissing) {
    LogError(0, "[Global_StartServer]设置文件%s中有无法使用的设置，服务单元不能启动",
             MConfigIO::SettingsPath().c_str());
  }
}

// One unit per data root: the lock on <root>/zarnidcd.lock is held until the
// process ends (the kernel drops it then, however the process ends).
MInstanceLock& DataRootLock() {
  static MInstanceLock lock;
  return lock;
}

int32_t LockDataRoot() {
  const std::string path = ConfigIO().GetRootPath() + kDataRootLockName;
  int32_t holder = 0;
  const int32_t result = DataRootLock().Acquire(path, &holder);
  if (result == 1) return 1;
  if (result == kLockHeldElsewhere) {
    LogError(0,
             "[Global_StartServer]数据根目录%s正由另一个运行中的zarnidcd[PID=%d]使用，服务单元不能"
             "启动",
             ConfigIO().GetRootPath().c_str(), static_cast<int>(holder));
  } else {
    LogError(0, "[Global_StartServer]无法锁定数据根目录的锁文件%s[%s]，服务单元不能启动",
             path.c_str(), MErrorCode::GetText(result).c_str());
  }
  return -1;
}

}  // namespace

int32_t Global_StartServer() {
  try {
    // The store's links to the driver and broadcast modules.
    LinkUnitModules();
    // 1. System information: the program directory. The open-files limit
    // raised to the hard limit: the day's files never wait for a descriptor.
    MSystemInfo::Record();
    RaiseFileLimit();
    // 2. Settings, holidays, data directories.
    int32_t result = ConfigIO().LoadSettings();
    LogSettingsProblems(result);
    if (result < 0) {
      Global_EndServer(true);
      return kStartSettingsRefused;
    }
    RememberStartSettings();
    // Every data file written from now on is flushed as [MarketConfig]
    // SyncIntervalMs says.
    TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
    // No other live unit may serve the same data root.
    result = LockDataRoot();
    if (result < 0) {
      Global_EndServer(true);
      return result;
    }
    // 3. Registration with the service manager.
    result = StatusIO().Register(&CommandIO());
    if (result < 0) {
      Global_EndServer(true);
      return result;
    }
    // 4. Console commands: nothing to prepare.
    // 5. Store: the empty state.
    TheDataIO().Open();
    // 6. Broadcast: socket, destinations, port; with [NatsConfig] Url, every
    // record it sends also goes to the NATS publisher's buffer.
    result = ThePublisher().Start(ConfigIO().GetNatsSettings());
    if (result < 0) {
      Global_EndServer(true);
      return result;
    }
    if (ThePublisher().Running()) TheBroadCast().SetTap(&ThePublisher());
    // With [Recovery] Port, every record sent is also kept for resends and
    // snapshots; the unit runs without the service when its port cannot be
    // bound.
    if (TheRecoveryService().Start(ConfigIO().GetRecoverySettings()) > 0) {
      TheBroadCast().SetWireTap(&TheRecoveryService().Ring());
    }
    result = TheBroadCast().Init();
    if (result <= 0) {
      Global_EndServer(true);
      return result < 0 ? result : -1;
    }
    // 7. Driver module: frame queue, consumer thread, drivers.
    result = DriverIO().Init();
    if (result < 0) {
      Global_EndServer(true);
      return result;
    }
    // 8. Market-day controller.
    result = DcdProcessIO().Start();
    if (result < 0) {
      Global_EndServer(true);
      return result;
    }
    // 9. The monitor's HTTP endpoint, when the settings ask for it; the unit
    // runs without it when its port cannot be bound.
    // The status page's history is sampled only while the page can be read.
    if (TheMonitorIO().Start() > 0) TheStatusHistory().Start();
    return 1;
  } catch (...) {
    WriteLog(kLogError, 0, 0, "[Global_StartServer]初始化服务单元发生未知异常");
    return -1;
  }
}

void Global_EndServer(bool failed) {
  try {
    // 1. Every worker leaves its loop at its next check.
    SetProcessStopFlag();
    // The monitor's HTTP endpoint: no more readers.
    TheMonitorIO().Stop();
    TheStatusHistory().Stop();
    TheRecoveryService().Stop();
    // 2. Market-day controller (and with it the TL client).
    DcdProcessIO().Stop();
    // 3. Driver module: queue, consumer thread, drivers.
    DriverIO().Stop();
    // 4. Store: back to the empty state.
    TheDataIO().Close();
    // 5. Broadcast: the socket.
    TheBroadCast().Close();
    TheBroadCast().SetTap(nullptr);
    TheBroadCast().SetWireTap(nullptr);
    ThePublisher().Stop();
    // 6. Settings export (does nothing unless the settings file was unreadable).
    ConfigIO().ExportSettings();
    WriteLog(failed ? kLogError : kLogInfo, 0, 0, "[Global_EndServer]股指期货转码机已经停止");
  } catch (...) {
    WriteLog(kLogError, 0, 0, "[Global_EndServer]释放服务单元发生未知异常");
  }
}
