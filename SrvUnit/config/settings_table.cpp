// The rows of the settings table and the loop that reads them.
#include "SrvUnit/config/settings_table.h"

#include <cstddef>
#include <cstring>

#include "SrvUnit/config/setting_rules.h"
#include "foundation/ini_file.h"
#include "foundation/text.h"

namespace {

// Ranges of the integer settings and what a wrong value does (see
// setting_rules.h): the start is refused where a wrong value would change what
// the unit does with the market or whom it talks to; elsewhere the default
// stands in, with a warning.
constexpr OnBadValue kRefuse = OnBadValue::kRefuse;
constexpr OnBadValue kUseDefault = OnBadValue::kUseDefault;
constexpr ValueKind kTime = ValueKind::kTimeOfDay;
constexpr ValueKind kInt = ValueKind::kInteger;

// The fields a row fills.
struct Into {
  ConfigRecord& record;
  ExtraSettings& extra;
};

using NumberField = void (*)(Into&, int32_t);
using FlagField = void (*)(Into&, bool);
using TextField = void (*)(Into&, const std::string&);

enum class RowKind : uint8_t { kNumber, kFlag, kText, kChoice };

struct SettingRow {
  RowKind kind;
  // Section and key of every row; the default, range and what a bad value
  // does of a number.
  IntSetting setting;
  const char* text = nullptr;   // a text's default; a choice's default word
  const char* other = nullptr;  // a choice's other word (the one that sets the flag)
  NumberField number = nullptr;
  FlagField flag = nullptr;     // a flag and a choice
  TextField written = nullptr;  // a text
  // A number whose bad value refuses the start only while [TLData] UseTLData
  // is set (read before it); otherwise its default stands in.
  bool refusedOnlyWithTL = false;
};

constexpr IntSetting NameOnly(const char* section, const char* key) {
  return {section, key, 0, 0, 0, kUseDefault};
}

constexpr SettingRow Number(IntSetting setting, NumberField field) {
  SettingRow row{RowKind::kNumber, setting};
  row.number = field;
  return row;
}

constexpr SettingRow NumberRefusedWithTL(IntSetting setting, NumberField field) {
  SettingRow row = Number(setting, field);
  row.refusedOnlyWithTL = true;
  return row;
}

// A boolean, false unless written.
constexpr SettingRow Flag(const char* section, const char* key, FlagField field) {
  SettingRow row{RowKind::kFlag, NameOnly(section, key)};
  row.flag = field;
  return row;
}

constexpr SettingRow Text(const char* section, const char* key, const char* defaultValue,
                          TextField field) {
  SettingRow row{RowKind::kText, NameOnly(section, key), defaultValue};
  row.written = field;
  return row;
}

// One of two words (in any case): the flag is set by `other`.
constexpr SettingRow Choice(const char* section, const char* key, const char* defaultWord,
                            const char* other, FlagField field) {
  SettingRow row{RowKind::kChoice, NameOnly(section, key), defaultWord, other};
  row.flag = field;
  return row;
}

// A text into its fixed field, cut to the field's width less one.
template <std::size_t kWidth>
void Cut(char (&field)[kWidth], const std::string& value) {
  CopyTerminated(field, kWidth, value.c_str());
}

void DropTrailingBackslash(char* text) {
  const std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\\') text[length - 1] = '\0';
}

// The [BuySellNum] keys in UTF-8 and in the GBK spelling of older installations.
constexpr IntSetting BuySellNum(const char* key, int32_t defaultValue, const char* gbk) {
  return {"BuySellNum", key, defaultValue, 1, 5, kUseDefault, kInt, gbk};
}

const SettingRow kRows[] = {
    Number({"DriverConfig", "DriverMode", 0, 0, 3, kRefuse},
           [](Into& to, int32_t v) { to.record.driverMode = static_cast<uint8_t>(v); }),
    // The record holds a cut copy of a long path (for the status report); the
    // drivers are loaded from the whole paths.
    Text("DriverConfig", "DriverPath", "",
         [](Into& to, const std::string& v) {
           Cut(to.record.driverPath, v);
           to.extra.driverPath = v;
         }),
    Text("DriverConfig", "2ndDriverPath", "",
         [](Into& to, const std::string& v) {
           Cut(to.record.secondDriverPath, v);
           to.extra.secondDriverPath = v;
         }),
    Number({"MarketConfig", "OpenTime", 90000, 0, 235959, kRefuse, kTime},
           [](Into& to, int32_t v) { to.record.openTime = v; }),
    Number({"MarketConfig", "CloseTime", 160000, 0, 235959, kRefuse, kTime},
           [](Into& to, int32_t v) { to.record.closeTime = v; }),
    Flag("MarketConfig", "NoCheckLocalDate",
         [](Into& to, bool v) { to.record.noCheckLocalDate = v; }),
    Number({"servermanger", "port", 6001, 1, 65535, kUseDefault},
           [](Into& to, int32_t v) { to.record.managerPort = static_cast<uint16_t>(v); }),
    // A trailing backslash of the Windows spelling is dropped from the record.
    Text("KovoConfig", "KovoPath", "",
         [](Into& to, const std::string& v) {
           to.extra.dataRootWritten = v;
           Cut(to.record.dataRoot, v);
           DropTrailingBackslash(to.record.dataRoot);
         }),
    Flag("BroadCastConfig", "SendIpxFlag", [](Into& to, bool v) { to.record.sendIpx = v; }),
    Flag("TLData", "UseTLData", [](Into& to, bool v) { to.record.useTLData = v; }),
    Text("TLData", "TlDataIPAddr", "127.0.0.1",
         [](Into& to, const std::string& v) { Cut(to.record.tlAddress, v); }),
    NumberRefusedWithTL({"TLData", "TlDataPort", 8000, 1, 65535, kRefuse},
                        [](Into& to, int32_t v) { to.record.tlPort = static_cast<uint16_t>(v); }),
    Text("TLData", "TlDataFilePath", "",
         [](Into& to, const std::string& v) { Cut(to.record.tlFilePath, v); }),
    Number({"MarketConfig", "keep1mindays", 0, 0, 10000, kUseDefault},
           [](Into& to, int32_t v) { to.record.keep1MinDays = v; }),
    Number({"MarketConfig", "keep5mindays", 0, 0, 10000, kUseDefault},
           [](Into& to, int32_t v) { to.record.keep5MinDays = v; }),
    Number({"MarketConfig", "maxbackupfiledays", 10, 0, 10000, kUseDefault},
           [](Into& to, int32_t v) { to.record.maxBackupFileDays = v; }),
    Number(BuySellNum("股指", 5, "\xB9\xC9\xD6\xB8"),
           [](Into& to, int32_t v) { to.record.buySellNum[0] = static_cast<uint8_t>(v); }),
    Number(BuySellNum("上海", 1, "\xC9\xCF\xBA\xA3"),
           [](Into& to, int32_t v) { to.record.buySellNum[1] = static_cast<uint8_t>(v); }),
    Number(BuySellNum("大连", 1, "\xB4\xF3\xC1\xAC"),
           [](Into& to, int32_t v) { to.record.buySellNum[2] = static_cast<uint8_t>(v); }),
    Number(BuySellNum("郑州", 1, "\xD6\xA3\xD6\xDD"),
           [](Into& to, int32_t v) { to.record.buySellNum[3] = static_cast<uint8_t>(v); }),
    Number({"BroadCastConfig", "sendinitpkg", 1, 0, 1, kUseDefault},
           [](Into& to, int32_t v) { to.record.sendInitPacket = static_cast<uint8_t>(v); }),
    Number({"MarketConfig", "CacheMavnow", 0, 0, 1, kUseDefault},
           [](Into& to, int32_t v) { to.record.cacheMavnow = static_cast<uint8_t>(v); }),
    // Kept out of the record: never exported, logged or put into the status report.
    Text("BroadCastConfig", "InstallKey", "",
         [](Into& to, const std::string& v) { to.extra.installKey = v; }),
    Number({"MarketConfig", "SyncIntervalMs", 100, 0, 60000, kUseDefault},
           [](Into& to, int32_t v) { to.extra.syncIntervalMs = v; }),
    Number({"TLData", "TlFetchTimeout", 30, 1, 3600, kUseDefault},
           [](Into& to, int32_t v) { to.extra.tlFetchTimeout = v; }),
    Number({"BroadCastConfig", "RecordsPerDatagram", 1, 1, 4, kUseDefault},
           [](Into& to, int32_t v) { to.extra.recordsPerDatagram = v; }),
    // The consumer thread's CPU: -1 leaves it to the scheduler.
    Number({"DriverConfig", "ConsumerCpu", -1, -1, 1023, kUseDefault},
           [](Into& to, int32_t v) { to.extra.consumerCpu = v; }),
    Choice("DriverConfig", "ConsumerWait", "sleep", "poll",
           [](Into& to, bool v) { to.extra.consumerPolls = v; }),
};

void ReadRow(MIniFile& ini, SettingsChecker& check, const SettingRow& row, Into& to) {
  const IntSetting& s = row.setting;
  switch (row.kind) {
    case RowKind::kNumber: {
      IntSetting rule = s;
      if (row.refusedOnlyWithTL && to.record.useTLData == 0) rule.onBad = kUseDefault;
      row.number(to, check.Read(rule));
      break;
    }
    case RowKind::kFlag:
      row.flag(to, ini.GetBool(s.section, s.key, false));
      break;
    case RowKind::kText:
      row.written(to, ini.GetString(s.section, s.key, row.text));
      break;
    case RowKind::kChoice: {
      const std::string word = ini.GetString(s.section, s.key, row.text);
      const bool other = EqualsNoCase(word, row.other);
      if (!other && !EqualsNoCase(word, row.text)) {
        check.Warn(std::string("设置[") + s.section + "] " + s.key + "的值\"" + word + "\"不是" +
                   row.text + "或" + row.other + "：使用" + row.text);
      }
      row.flag(to, other);
      break;
    }
  }
}

}  // namespace

void ReadSettingsTable(MIniFile& ini, SettingsChecker& check, ConfigRecord* record,
                       ExtraSettings* extra) {
  Into to{*record, *extra};
  for (const SettingRow& row : kRows) ReadRow(ini, check, row, to);
}
