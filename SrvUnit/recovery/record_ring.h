// MRecordRing: what the recovery service answers from, filled as the
// broadcast sends. It holds the last `capacity` records of the current
// numbering exactly as they left (after the transform), by sequence number,
// and the last record sent for every row (a quote, a daily reference, an
// arbitrage value of one kind), so that a snapshot gives each row the record
// with the row's last number. Both start empty at every new numbering.
//
// Memory: capacity × 130 bytes, taken at Reset (130 MB per million records:
// the record and the run mark of its place), plus 128 bytes and a map entry
// per row.
//
// Thread-safety: the broadcast calls the IWireTap side under its own lock, in
// the order the records leave; the readers on any thread. One mutex guards
// everything, held by the tap for one record and by a reader for one chunk
// of at most kCopyChunk records, so that a reader never holds the sender
// longer than a copy of that many records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "SrvUnit/broadcast/record_tap.h"
#include "zarni/broadcast.h"
#include "zarni/receive.h"

struct RingState {
  uint64_t run = 0;  // 0: no numbering yet
  bool any = false;  // a record has been sent in this run
  uint32_t newest = 0;
  uint32_t oldest = 0;  // the oldest number still held
  // The store's close-of-day jobs counted when this run began: one more now
  // means the day of this run has been closed (a day's initialisation always
  // begins a new run first).
  uint64_t closesBefore = 0;
};

class MRecordRing : public IWireTap {
 public:
  static constexpr uint32_t kCopyChunk = 1024;
  enum class CopyResult { kOk, kUnknownRun, kGone, kNotYetSent };

  // Empties the ring and makes room for `capacity` records.
  void Reset(uint32_t capacity);
  uint32_t Capacity() const;

  void NumberingStarted(int32_t day, uint64_t run) override;
  void RecordOnWire(const BroadcastRecord& built, const BroadcastRecord& sent) override;

  RingState State() const;
  // Copies records first … first + count − 1 of `run` (count ≤ kCopyChunk).
  // kGone when `first` is no longer held (`*oldest` says which is).
  CopyResult Copy(uint64_t run, uint32_t first, uint32_t count, BroadcastRecord* out,
                  uint32_t* oldest) const;
  // The last record of rows `from` … (at most kCopyChunk), in the order the
  // rows were first sent; their keys beside them. False when the run is not
  // `run` any more.
  bool Rows(uint64_t run, std::size_t from, std::vector<BroadcastRecord>* out,
            std::vector<zarni::RowKey>* keys) const;

 private:
  mutable std::mutex lock_;
  std::unique_ptr<BroadcastRecord[]> ring_;
  // Which numbering wrote each place (0: none yet), so that a place the
  // current run has not reached yet never passes for one of its records.
  std::unique_ptr<uint16_t[]> marks_;
  uint16_t mark_ = 0;
  uint32_t capacity_ = 0;
  RingState state_;
  struct RowHash {
    std::size_t operator()(const zarni::RowKey& key) const;
  };
  struct RowEqual {
    bool operator()(const zarni::RowKey& a, const zarni::RowKey& b) const;
  };
  std::unordered_map<zarni::RowKey, std::size_t, RowHash, RowEqual> rowIndex_;
  std::vector<BroadcastRecord> rows_;
  std::vector<zarni::RowKey> rowKeys_;
};
