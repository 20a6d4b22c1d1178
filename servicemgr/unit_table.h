// UnitTable: the registered process and its units, with the last state and
// status report each unit sent.
//
// Ids are 1, 2, 3 … in the order of registration and are never reused; there
// is no unregistration. Texts of the registration records are copied with the
// width of their field as the bound, since a text that fills its field carries
// no NUL.
//
// Thread-safety: every operation takes the table's mutex for the copy it makes
// and returns copies; no lock is held when the caller goes on to call a unit's
// command handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarni/service_api.h"

namespace zarni::svc {

using SteadyTime = std::chrono::steady_clock::time_point;

// The unit type the transcoder registers itself under.
constexpr uint16_t kTranscoderUnitType = 0x010B;
// Bytes of a status report that are kept; the rest of a longer report is dropped.
constexpr size_t kMaxStatusInfoBytes = 8192;
// Units a process may register.
constexpr size_t kMaxUnits = 256;

struct UnitRecord {
  uint16_t id = 0;
  std::string name;
  uint16_t unitType = 0;
  uint16_t parentTag = 0;
  ICommandHandler* handler = nullptr;
  std::string description;
  std::string executable;

  bool stateKnown = false;
  int32_t state = 0;
  SteadyTime stateTime{};

  bool infoKnown = false;
  int32_t infoKind = 0;
  int32_t infoLength = 0;     // length the unit gave
  std::vector<uint8_t> info;  // its first kMaxStatusInfoBytes bytes
  SteadyTime infoTime{};
};

struct TableSnapshot {
  bool processRegistered = false;
  std::string processName;
  uint16_t processKind = 0;
  std::vector<UnitRecord> units;
};

// A unit that can take a console command.
struct CommandTarget {
  uint16_t id = 0;
  std::string name;
  ICommandHandler* handler = nullptr;  // may be null (the unit takes no commands)
};

// A text field of a record: its bytes up to the first NUL or the field's end.
std::string BoundedText(const char* field, size_t width);

class UnitTable {
 public:
  void SetProcess(uint16_t kind, std::string name);

  // The new unit's id (positive), or -2 when the table is full.
  int32_t Add(const UnitRegInfo& info);

  // The unit's name; for unit 0 or an unknown id the process name, or
  // "zarnidcd" before the process registered.
  std::string NameOf(uint16_t unit) const;

  // The unit's registered type, or nullopt for an unknown id.
  std::optional<uint16_t> TypeOf(uint16_t unit) const;

  // False for an unknown unit.
  bool SetState(uint16_t unit, int32_t state);
  bool SetInfo(uint16_t unit, int32_t kind, const void* data, int32_t length);

  // The unit a command without @NAME goes to: the first unit of the
  // transcoder's type that has a handler, else the first unit with a handler.
  std::optional<CommandTarget> DefaultTarget() const;
  // The first unit registered under exactly these name bytes, or whose name
  // shown as UTF-8 (GBK converted, utf8_text.h) is these bytes.
  std::optional<CommandTarget> FindByName(std::string_view name) const;

  TableSnapshot Snapshot() const;

 private:
  mutable std::mutex mutex_;
  bool processRegistered_ = false;
  std::string processName_;
  uint16_t processKind_ = 0;
  std::vector<UnitRecord> units_;  // units_[id - 1]
};

}  // namespace zarni::svc
