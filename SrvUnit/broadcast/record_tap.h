// IRecordTap: a second reader of every record the broadcast sends (the NATS
// publisher is one). The broadcast calls it with the record as built — checksum
// set, before the day's transform — in the order the records leave, under the
// broadcast's lock: an implementation copies the record and returns at once; it
// never blocks, never logs and never calls back into the broadcast.
#pragma once

#include <cstdint>

#include "zarni/broadcast.h"

class IRecordTap {
 public:
  virtual ~IRecordTap() = default;
  // Init succeeded: the sequence numbers start again at 0, for the local date
  // `day` (yyyymmdd). A tap set while the broadcast runs hears it at once,
  // for the numbering in force (its sequence numbers go on).
  virtual void NumberingStarted(int32_t day) = 0;
  virtual void RecordSent(const BroadcastRecord& record) = 0;
};
