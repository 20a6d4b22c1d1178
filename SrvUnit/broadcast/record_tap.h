// IRecordTap: a second reader of every record the broadcast sends (the NATS
// publisher is one); IWireTap: a third one that also sees each record as it
// leaves on the wire (the recovery service keeps those). The broadcast calls it with the record as
// built — checksum set, before the day's transform — in the order the records leave, under the
// broadcast's lock: an implementation copies the record and returns at once; it
// never blocks, never logs and never calls back into the broadcast.
#pragma once

#include <cstdint>

#include "zarni/broadcast.h"

class IRecordTap {
 public:
  virtual ~IRecordTap() = default;
  // Init succeeded: the sequence numbers start again at 0, for the local date
  // `day` (yyyymmdd), as the numbering `run` (larger with every Init, also
  // across restarts of the unit: the wall clock's millisecond or one more).
  // A tap set while the broadcast runs hears it at once, for the numbering in
  // force (its sequence numbers go on).
  virtual void NumberingStarted(int32_t day, uint64_t run) = 0;
  virtual void RecordSent(const BroadcastRecord& record) = 0;
};

// Called like IRecordTap, after the transform: `built` is the record as
// IRecordTap sees it, `sent` the same record with the day's transform
// applied, byte for byte what the datagram carries.
class IWireTap {
 public:
  virtual ~IWireTap() = default;
  virtual void NumberingStarted(int32_t day, uint64_t run) = 0;
  virtual void RecordOnWire(const BroadcastRecord& built, const BroadcastRecord& sent) = 0;
};
