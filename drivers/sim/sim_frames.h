// The frames of the simulated driver, built with the unit's own record
// encoders so that what the unit decodes is exactly what was meant.
//
// Pulled frames (name table, kind 17; snapshot, kind 18) and pushed frames
// (quote updates, kind 19; market clock, kind 15) are at most kMaxFrameBytes
// long. A name-table frame is a u16 record size (15) followed by whole
// NameCodeEntry records; the other kinds are bit-coded record payloads.
//
// Thread-safety: the free functions touch only their arguments; a
// QuoteFrameBatcher belongs to one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/sim/sim_market.h"
#include "zarni/driver_api.h"
#include "zarni/frames.h"

using SimFrame = std::vector<uint8_t>;

constexpr uint32_t kMaxFrameBytes = kPulledFrameBufferSize;  // 8000

// Name-table frames of the instruments in row order.
std::vector<SimFrame> BuildNameTableFrames(const std::vector<SimInstrument>& instruments);

// One frame of market-clock records, one per second listed, all with the
// given date and the two small numbers (market number, market state).
SimFrame BuildClockFrame(int32_t date, const std::vector<int32_t>& hhmmss, uint8_t first,
                         uint8_t second);

// Collects quote records into bit-coded frames: a record that does not fit
// closes the frame and starts the next one.
class QuoteFrameBatcher {
 public:
  QuoteFrameBatcher();
  void Add(const DecodedQuote& quote);
  // Records in the open frame.
  uint32_t OpenRecords() const { return open_ ? writer_.RecordCount() : 0; }
  uint32_t Records() const { return records_; }
  // Closes the open frame and hands over every frame built so far.
  std::vector<SimFrame> Take();

 private:
  void Begin();
  void Close();

  QuoteLayout layout_;
  RecordWriter writer_;
  SimFrame buffer_;
  bool open_ = false;
  uint32_t records_ = 0;
  std::vector<SimFrame> frames_;
};

// Snapshot frames: one record per instrument, in row order.
std::vector<SimFrame> BuildSnapshotFrames(const SimMarket& market);
