// PublishBuffer: the bounded first-in first-out buffer between the broadcast
// and the publisher's thread. Push never waits: when the buffer holds its
// bound, the record is counted as dropped instead. The taker waits for records
// (at most a given time) and takes them in batches. The broadcast pushes under
// its own lock, so there is one pusher at a time; one taker. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zarni/broadcast.h"

struct PublishItem {
  BroadcastRecord record;  // as built, before the transform
  int32_t day;             // date of the numbering, yyyymmdd
  uint64_t run;            // the numbering (see RecordMessageId)
  // The wall clock in nanoseconds since the Unix epoch (0: not taken): the
  // arrival of the record's frame at the data callback, and the broadcast's
  // taking of the record (only with [NatsConfig] TimeHeaders = 1).
  uint64_t arrivalUnixNs = 0;
  uint64_t sentUnixNs = 0;
};

class PublishBuffer {
 public:
  explicit PublishBuffer(std::size_t capacity);

  // false: the buffer was full and the record is dropped (and counted).
  bool Push(const PublishItem& item);
  // Waits up to timeoutMs for a record unless one is there; appends up to
  // `max` records to `out`, oldest first. Their count.
  std::size_t Take(std::vector<PublishItem>* out, std::size_t max, int timeoutMs);
  // Ends every wait of Take at once (for stopping).
  void Wake();

  // A new bound; the records beyond it, newest first, are dropped (and counted).
  void SetCapacity(std::size_t capacity);
  std::size_t Capacity();
  std::size_t Size();
  uint64_t Dropped();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<PublishItem> slots_;
  std::size_t head_ = 0;  // oldest record
  std::size_t count_ = 0;
  uint64_t dropped_ = 0;
  bool waiting_ = false;  // the taker sleeps on ready_
  bool woken_ = false;
};
