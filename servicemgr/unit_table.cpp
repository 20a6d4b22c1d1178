/*
 * Keeps the units in a vector in which a unit's position follows from its id, so lookups by id are
 * a range check and an index. Registration appends a record, and the reports then overwrite its
 * state or status fields, so only the latest of each is kept. Readers get copies made under the
 * same mutex that the writers take.
 */
#include "servicemgr/unit_table.h"

#include <cstring>

#include "servicemgr/utf8_text.h"

namespace zarni::svc {

std::string BoundedText(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

void UnitTable::SetProcess(uint16_t kind, std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  processRegistered_ = true;
  processKind_ = kind;
  processName_ = std::move(name);
}

// The texts are copied before the lock is taken, which keeps the locked part short. The handler is
// stored as a bare pointer that the table never deletes.
int32_t UnitTable::Add(const UnitRegInfo& info) {
  UnitRecord unit;
  unit.name = BoundedText(info.name, sizeof info.name);
  unit.unitType = info.unitType;
  unit.parentTag = info.parentTag;
  unit.handler = info.handler;
  unit.description = BoundedText(info.description, sizeof info.description);
  unit.executable = BoundedText(info.executable, sizeof info.executable);
  std::lock_guard<std::mutex> lock(mutex_);
  if (units_.size() >= kMaxUnits) return -2;
  // The first unit gets 1, leaving 0 free to mean no unit. With at most 256 units the id fits in
  // 16 bits.
  unit.id = static_cast<uint16_t>(units_.size() + 1);
  units_.push_back(std::move(unit));
  return units_.back().id;
}

std::string UnitTable::NameOf(uint16_t unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Id 3 reads units_[2]. Id 0 must be excluded first, since 0 - 1 would index far outside the
  // vector.
  if (unit >= 1 && unit <= units_.size()) return units_[unit - 1].name;
  if (processRegistered_ && !processName_.empty()) return processName_;
  return "zarnidcd";
}

std::optional<uint16_t> UnitTable::TypeOf(uint16_t unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unit < 1 || unit > units_.size()) return std::nullopt;
  return units_[unit - 1].unitType;
}

bool UnitTable::SetState(uint16_t unit, int32_t state) {
  SteadyTime now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (unit < 1 || unit > units_.size()) return false;
  UnitRecord& record = units_[unit - 1];
  record.stateKnown = true;
  record.state = state;
  record.stateTime = now;
  return true;
}

bool UnitTable::SetInfo(uint16_t unit, int32_t kind, const void* data, int32_t length) {
  if (data == nullptr || length < 0) return false;
  // The check for a negative length has to come first: cast to size_t, it would become a huge
  // number. A length of 10000 keeps 8192 bytes, one of 45 keeps all 45.
  size_t kept = static_cast<size_t>(length) < kMaxStatusInfoBytes ? static_cast<size_t>(length)
                                                                  : kMaxStatusInfoBytes;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The caller's bytes are copied before locking, so `data` need not outlive the call and other
  // threads don't wait for the copy.
  std::vector<uint8_t> copy(bytes, bytes + kept);
  SteadyTime now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (unit < 1 || unit > units_.size()) return false;
  UnitRecord& record = units_[unit - 1];
  record.infoKnown = true;
  record.infoKind = kind;
  record.infoLength = length;
  record.info = std::move(copy);
  record.infoTime = now;
  return true;
}

std::optional<CommandTarget> UnitTable::DefaultTarget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // This pointer is good only while the lock is held, because a later Add may move the records.
  // The result therefore carries copies of the id and name.
  const UnitRecord* chosen = nullptr;
  for (const UnitRecord& unit : units_) {
    if (unit.handler != nullptr && unit.unitType == kTranscoderUnitType) {
      chosen = &unit;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const UnitRecord& unit : units_) {
      if (unit.handler != nullptr) {
        chosen = &unit;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return CommandTarget{chosen->id, chosen->name, chosen->handler};
}

std::optional<CommandTarget> UnitTable::FindByName(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const UnitRecord& unit : units_) {
    // The name as registered, or as the status and the log show it.
    if (unit.name == name || ToValidUtf8(unit.name) == name) {
      // Unlike DefaultTarget, this also returns a unit without a handler, so the caller must test
      // the pointer before using it.
      return CommandTarget{unit.id, unit.name, unit.handler};
    }
  }
  return std::nullopt;
}

TableSnapshot UnitTable::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copying everything under one lock gives a consistent view: no unit appears with half of an
  // update.
  return TableSnapshot{processRegistered_, processName_, processKind_, units_};
}

}  // namespace zarni::svc
