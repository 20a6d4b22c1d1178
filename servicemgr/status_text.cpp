/*
 * Builds the console's status answer as plain text from a table snapshot. FormatStatus writes the
 * process line, then for each unit a state line followed by its status report, if one came. The
 * layout of a report is chosen by the number of bytes kept, not by its kind. All ages are measured
 * against the one time passed in.
 */
#include "servicemgr/status_text.h"

#include <cstdio>
#include <cstring>

#include "servicemgr/utf8_text.h"
#include "zarni/config_record.h"
#include "zarni/driver_api.h"

namespace zarni::svc {

namespace {

// Whole seconds, rounded down: 2.9 s gives 2. A report stamped later than `now` counts as 0 s old
// instead of giving a negative age.
long long AgeSeconds(SteadyTime then, SteadyTime now) {
  if (now < then) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

std::string StateText(const UnitRecord& unit, SteadyTime now) {
  if (!unit.stateKnown) return "unknown";
  std::string text;
  if (unit.state == 1) {
    text = "running";
  } else if (unit.state == 0) {
    text = "stopped";
  } else {
    text = "state " + std::to_string(unit.state);
  }
  return text + " (reported " + std::to_string(AgeSeconds(unit.stateTime, now)) + " s ago)";
}

// N is deduced from the array itself, so the read stops at the field's own width even when the
// text fills it without a NUL.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return BoundedText(field, N);
}

void AppendLine(std::string& out, const char* label, const std::string& value) {
  out += "    ";
  out += label;
  out += value;
  out += '\n';
}

// Needs at least sizeof(ConfigRecord) bytes in `info`; AppendStatusInfo checks this before the
// call. Bytes beyond the record are ignored.
void AppendConfigRecord(std::string& out, const std::vector<uint8_t>& info) {
  ConfigRecord record;
  std::memcpy(&record, info.data(), sizeof record);
  char number[64];
  AppendLine(out, "driver path:        ", Field(record.driverPath));
  AppendLine(out, "second driver path: ", Field(record.secondDriverPath));
  // Padding to six digits keeps the leading zero of a morning time: 93000 is shown as 093000.
  std::snprintf(number, sizeof number, "%06d", record.openTime);
  AppendLine(out, "open time:          ", number);
  std::snprintf(number, sizeof number, "%06d", record.closeTime);
  AppendLine(out, "close time:         ", number);
  AppendLine(out, "data root:          ", Field(record.dataRoot));
  AppendLine(out, "driver mode:        ", std::to_string(record.driverMode));
  std::string tl = record.useTLData != 0 ? "on" : "off";
  tl += ", server " + Field(record.tlAddress) + ":" + std::to_string(record.tlPort);
  tl += ", file " + Field(record.tlFilePath);
  AppendLine(out, "TL data:            ", tl);
}

void AppendStatusInfo(std::string& out, const UnitRecord& unit, SteadyTime now) {
  if (!unit.infoKnown) return;
  // The length shown is the one the unit gave, which can exceed the bytes kept: a report of 10000
  // bytes is shown as 10000 though only 8192 are stored.
  out += "  status report: kind " + std::to_string(unit.infoKind) + ", " +
         std::to_string(unit.infoLength) + " bytes, " +
         std::to_string(AgeSeconds(unit.infoTime, now)) + " s ago\n";
  if (unit.info.size() >= sizeof(ConfigRecord)) {
    AppendConfigRecord(out, unit.info);
  } else if (unit.info.size() == sizeof(DriverStatusRecord)) {
    // Copied into a local record because the byte vector holds raw bytes, not an object of this
    // type.
    DriverStatusRecord record;
    std::memcpy(&record, unit.info.data(), sizeof record);
    AppendLine(out, "driver running:     ", record.running != 0 ? "yes" : "no");
  }
}

}  // namespace

std::string FormatStatus(const TableSnapshot& table, SteadyTime now, int pid) {
  std::string out;
  if (!table.processRegistered) {
    out = "no process has registered (pid " + std::to_string(pid) + ")\n";
  } else {
    out = "process " + table.processName + " (kind " + std::to_string(table.processKind) +
          "), pid " + std::to_string(pid) + ", " + std::to_string(table.units.size()) +
          (table.units.size() == 1 ? " unit\n" : " units\n");
  }
  for (const UnitRecord& unit : table.units) {
    char type[16];
    std::snprintf(type, sizeof type, "0x%04X", unit.unitType);
    out += "unit " + std::to_string(unit.id) + " \"" + unit.name + "\" type " + type + ": " +
           StateText(unit, now) + "\n";
    AppendStatusInfo(out, unit, now);
  }
  // Converting once at the end is enough: the ASCII text around each name or path separates their
  // high bytes, so each is judged by its own encoding.
  return ToValidUtf8(out);  // names and paths may be GBK
}

}  // namespace zarni::svc
