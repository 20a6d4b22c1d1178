// Registration with the service manager and the status report.
#include "SrvUnit/process/status_io.h"

#include <cstring>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_counters.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/service/service_binding.h"
#include "SrvUnit/service/version.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/text.h"
#include "zarni/driver_api.h"
#include "zarni/unit_heartbeat.h"

// Built at the first call; the language makes that first construction safe between threads.
MStatusIO& StatusIO() {
  static MStatusIO instance;
  return instance;
}

// The process is registered first, then its unit. A negative result from either is logged and ends
// the start with -1, before the unit id is stored.
int32_t MStatusIO::Register(ICommandHandler* commands) {
  ServiceRegInfo service;
  std::memset(&service, 0, sizeof service);
  service.processKind = ConfigIO().GetDriverMode() == 3 ? 3 : 2;
  CopyField(service.processName, sizeof service.processName, kProcessName);
  int32_t result = g_Service.registerService(&service);
  if (result < 0) {
    LogError(0, "<ZarniDCD:MStatusIO>向服务管理器注册股指期货转码机进程发生错误[ERR=%d]", result);
    return -1;
  }

  UnitRegInfo unit;
  std::memset(&unit, 0, sizeof unit);
  CopyField(unit.name, sizeof unit.name, kProcessName);
  unit.unitType = kUnitType;
  unit.parentTag = 0xFFFF;
  unit.handler = commands;
  CopyField(unit.description, sizeof unit.description, kProcessName);
  CopyField(unit.executable, sizeof unit.executable, "zarnidcd");
  uint8_t id[4] = {};
  result = g_Service.registerSrvUnit(&unit, id);
  if (result < 0) {
    LogError(0, "<ZarniDCD:MStatusIO>向服务管理器注册股指期货转码机单元发生错误[ERR=%d]", result);
    return -1;
  }
  // The id comes back as bytes, low byte first, and only the first two are used: 0x34, 0x12 give
  // 0x1234. ReportStatus sends under this id, so Register has to succeed before the first report.
  SetUnitId(static_cast<uint16_t>(id[0] | (id[1] << 8)));

  std::string line = FormatText("<GlobalIO>Zarni版本[V%2.2f B%03d]", VersionNumber(kProgramVersion),
                                BuildNumber(kProgramVersion));
  WriteLog(kLogInfo, 0, 0, line.c_str());
  return 1;
}

void MStatusIO::ReportStatus(const DayStatus& day) {
  MAutoLock hold(&lock_);
  static uint8_t buffer[8000];
  std::memset(buffer, 0, sizeof buffer);
  ConfigRecord record;
  ConfigIO().GetConfigRecord(&record);
  std::memcpy(buffer, &record, sizeof record);
  const uint32_t marker = kStatusReportMarker;
  std::memcpy(buffer + sizeof record, &marker, sizeof marker);
  const UnitHeartbeat heartbeat = TakeHeartbeat(day);
  std::memcpy(buffer + kHeartbeatOffset, &heartbeat, sizeof heartbeat);
  // The whole record, its marker and the heartbeat are reported, so that the
  // manager never has to look past the length it was given.
  g_Service.reportStatusInfo(GetUnitId(), 0, buffer, kHeartbeatReportLength);
  // The unit's own state is confirmed with every report, as its drivers' are
  // below: the service manager shows how long ago a state was reported, and a
  // state told once at the driver start would look older with every report.
  // Reports come only while the market-day thread runs, which it does only
  // after every driver has started, so the state is always running here.
  g_Service.reportServiceStatus(GetUnitId(), 1);

  const int drivers = ConfigIO().GetDriverMode() == 3 ? 2 : 1;
  for (int index = 0; index < drivers; ++index) {
    DriverStatusRecord status;
    std::memset(&status, 0, sizeof status);
    DriverIO().GetDriverStatus(index, &status);
    const uint16_t subUnit = DriverIO().GetSubUnitId(index);
    g_Service.reportServiceStatus(subUnit, status.running != 0 ? 1 : 0);
    TheDriverCounters().driver[index].reportedRunning.store(status.running != 0 ? 1 : 0,
                                                            std::memory_order_relaxed);
    g_Service.reportStatusInfo(subUnit, 0, &status, sizeof status);
  }
}

// The day's state and clocks, and whether the consumer thread has made a pass
// since the previous report (the first report compares with the start).
UnitHeartbeat MStatusIO::TakeHeartbeat(const DayStatus& day) {
  UnitHeartbeat heartbeat;
  std::memset(&heartbeat, 0, sizeof heartbeat);
  heartbeat.marker = kUnitHeartbeatMarker;
  heartbeat.dayState = day.dayState;
  heartbeat.initStep = day.initStep;
  int32_t openTime = 0;
  ConfigIO().GetOpenCloseTime(&openTime, nullptr);
  heartbeat.openTime = openTime;
  MarketInfo market{};
  TheDataIO().GetMarketInfo(&market, nullptr, -1);
  heartbeat.marketDate = market.marketDate;
  heartbeat.marketTime = market.marketTime;
  heartbeat.lastFlushTime = day.lastFlushTime;
  const uint32_t passes = DriverIO().ConsumerPasses();
  heartbeat.consumerPasses = passes;
  heartbeat.consumerProgress = passes != lastConsumerPasses_ ? 1 : 0;
  lastConsumerPasses_ = passes;
  return heartbeat;
}
