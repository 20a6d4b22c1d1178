// The ring of the current numbering's records and the last record of each row.
#include "SrvUnit/recovery/record_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "SrvUnit/store/store_counters.h"

// Hashes the same three fields that RowEqual compares, so equal keys land in one bucket. The whole
// code array is mixed, padding included: two codes that differ only after a NUL are different
// rows.
std::size_t MRecordRing::RowHash::operator()(const zarni::RowKey& key) const {
  // FNV-1a over the kind, the code and the arbitrage kind.
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  mix(static_cast<uint8_t>(key.kind));
  for (char c : key.code) mix(static_cast<uint8_t>(c));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(key.arbitrageKind >> (8 * i)));
  return static_cast<std::size_t>(h);
}

bool MRecordRing::RowEqual::operator()(const zarni::RowKey& a, const zarni::RowKey& b) const {
  return a.kind == b.kind && std::memcmp(a.code, b.code, sizeof a.code) == 0 &&
         a.arbitrageKind == b.arbitrageKind;
}

// Leaves run at 0, so Copy answers kUnknownRun until NumberingStarted is called. A capacity of 0
// turns recording off: RecordOnWire then returns at once.
void MRecordRing::Reset(uint32_t capacity) {
  std::lock_guard<std::mutex> hold(lock_);
  // Not value-initialised: the pages are taken only as the ring fills.
  ring_.reset(new BroadcastRecord[capacity]);
  marks_.reset(new uint16_t[capacity]());
  mark_ = 1;
  capacity_ = capacity;
  state_ = RingState();
  rowIndex_.clear();
  rows_.clear();
  rowKeys_.clear();
}

uint32_t MRecordRing::Capacity() const {
  std::lock_guard<std::mutex> hold(lock_);
  return capacity_;
}

void MRecordRing::NumberingStarted(int32_t, uint64_t run) {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = RingState();
  state_.run = run;
  state_.closesBefore = TheStoreCounters().closeJobs.load(std::memory_order_acquire);
  // Raising the mark makes each place of the old run stale without touching the ring. After 65535
  // the mark wraps to 0, the value of a place never written, so the marks are cleared and counting
  // resumes at 1.
  if (capacity_ > 0 && ++mark_ == 0) {
    // Once in 65,535 numberings every place is forgotten at once.
    std::fill(marks_.get(), marks_.get() + capacity_, uint16_t{0});
    mark_ = 1;
  }
  rowIndex_.clear();
  rows_.clear();
  rowKeys_.clear();
}

void MRecordRing::RecordOnWire(const BroadcastRecord& built, const BroadcastRecord& sent) {
  std::lock_guard<std::mutex> hold(lock_);
  if (capacity_ == 0) return;
  const uint32_t seq = built.sequence;
  ring_[seq % capacity_] = sent;
  marks_[seq % capacity_] = mark_;
  // Two threads may hand over two numbers in swapped order: the newest is the
  // highest.
  if (!state_.any || seq > state_.newest) state_.newest = seq;
  state_.any = true;
  // With capacity 1000 and newest 1499, oldest is 500, and 500 to 1499 are exactly 1000 records;
  // up to newest 999 it stays 0.
  state_.oldest = state_.newest + 1 >= capacity_ ? state_.newest + 1 - capacity_ : 0;

  zarni::RowKey key{};
  // The key comes from the record as built, since the transform may have changed the sent bytes. A
  // record without a row key stays in the ring only.
  if (!zarni::RowKeyOf(reinterpret_cast<const uint8_t*>(&built), &key)) return;
  const auto found = rowIndex_.find(key);
  if (found == rowIndex_.end()) {
    rowIndex_.emplace(key, rows_.size());
    rows_.push_back(sent);
    rowKeys_.push_back(key);
  } else if (rows_[found->second].sequence < seq) {
    // A late, lower number never replaces a newer one. The test reads the sequence of the sent
    // copy, so the transform must leave that field unchanged; Copy relies on this too.
    rows_[found->second] = sent;
  }
}

RingState MRecordRing::State() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

MRecordRing::CopyResult MRecordRing::Copy(uint64_t run, uint32_t first, uint32_t count,
                                          BroadcastRecord* out, uint32_t* oldest) const {
  std::lock_guard<std::mutex> hold(lock_);
  *oldest = state_.oldest;
  if (run != state_.run || state_.run == 0) return CopyResult::kUnknownRun;
  // The sum is 64-bit so that a range near the top of uint32_t cannot wrap: first 4294967295 with
  // count 2 ends at 4294967296 and is refused.
  if (!state_.any || uint64_t(first) + count - 1 > state_.newest) return CopyResult::kNotYetSent;
  if (first < state_.oldest) return CopyResult::kGone;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t place = (first + i) % capacity_;
    const BroadcastRecord& held = ring_[place];
    // A number handed over out of order may not be in its place yet.
    if (marks_[place] != mark_ || held.sequence != first + i) return CopyResult::kNotYetSent;
    // Records copied before a later place fails remain in out, so its content counts only on kOk.
    out[i] = held;
  }
  return CopyResult::kOk;
}

bool MRecordRing::Rows(uint64_t run, std::size_t from, std::vector<BroadcastRecord>* out,
                       std::vector<zarni::RowKey>* keys) const {
  std::lock_guard<std::mutex> hold(lock_);
  out->clear();
  keys->clear();
  if (run != state_.run) return false;
  // Rows are only appended during a run, so from is a stable position: with 2500 rows, from 2000
  // yields 500, and from 2500 yields true with empty vectors, which ends the paging.
  const std::size_t end = std::min(rows_.size(), from + kCopyChunk);
  for (std::size_t i = from; i < end; ++i) {
    out->push_back(rows_[i]);
    keys->push_back(rowKeys_[i]);
  }
  return true;
}
