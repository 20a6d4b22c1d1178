// ConfigRecord: every setting of zarnidcd.ini in one packed record. The unit
// copies it whole into its status report, so the service manager and its
// control client can show the settings in force. Packed little-endian; strings
// are NUL-terminated inside their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ConfigRecord {
  char driverPath[80];        // [DriverConfig] DriverPath
  char secondDriverPath[80];  // [DriverConfig] 2ndDriverPath
  int32_t openTime;           // [MarketConfig] OpenTime, hhmmss
  int32_t closeTime;          // [MarketConfig] CloseTime, hhmmss
  char dataRoot[80];          // [KovoConfig] KovoPath
  uint8_t sendIpx;            // [BroadCastConfig] SendIpxFlag
  uint8_t useTLData;          // [TLData] UseTLData
  char tlAddress[80];         // [TLData] TlDataIPAddr
  uint16_t tlPort;            // [TLData] TlDataPort
  char tlFilePath[256];       // [TLData] TlDataFilePath
  uint16_t managerPort;       // [servermanger] port
  uint8_t noCheckLocalDate;   // [MarketConfig] NoCheckLocalDate
  int32_t keep1MinDays;       // [MarketConfig] keep1mindays
  int32_t keep5MinDays;       // [MarketConfig] keep5mindays
  int32_t maxBackupFileDays;  // [MarketConfig] maxbackupfiledays
  uint8_t buySellNum[4];      // [BuySellNum] 股指 上海 大连 郑州
  uint8_t sendInitPacket;     // [BroadCastConfig] sendinitpkg
  uint8_t cacheMavnow;        // [MarketConfig] CacheMavnow
  uint8_t driverMode;         // [DriverConfig] DriverMode
};
#pragma pack(pop)

static_assert(sizeof(ConfigRecord) == 610);
static_assert(offsetof(ConfigRecord, secondDriverPath) == 80);
static_assert(offsetof(ConfigRecord, openTime) == 160);
static_assert(offsetof(ConfigRecord, closeTime) == 164);
static_assert(offsetof(ConfigRecord, dataRoot) == 168);
static_assert(offsetof(ConfigRecord, sendIpx) == 248);
static_assert(offsetof(ConfigRecord, useTLData) == 249);
static_assert(offsetof(ConfigRecord, tlAddress) == 250);
static_assert(offsetof(ConfigRecord, tlPort) == 330);
static_assert(offsetof(ConfigRecord, tlFilePath) == 332);
static_assert(offsetof(ConfigRecord, managerPort) == 588);
static_assert(offsetof(ConfigRecord, noCheckLocalDate) == 590);
static_assert(offsetof(ConfigRecord, keep1MinDays) == 591);
static_assert(offsetof(ConfigRecord, keep5MinDays) == 595);
static_assert(offsetof(ConfigRecord, maxBackupFileDays) == 599);
static_assert(offsetof(ConfigRecord, buySellNum) == 603);
static_assert(offsetof(ConfigRecord, sendInitPacket) == 607);
static_assert(offsetof(ConfigRecord, cacheMavnow) == 608);
static_assert(offsetof(ConfigRecord, driverMode) == 609);

// The unit's status report (ReportStatusInfo, kind 0): the record followed by
// the u32 report marker.
constexpr uint32_t kStatusReportMarker = 0x01F40001u;
constexpr int32_t kStatusReportLength = static_cast<int32_t>(sizeof(ConfigRecord) + 4);
