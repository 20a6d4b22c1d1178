/*
 * Packs instruments, clock seconds and quotes into byte frames of at most kMaxFrameBytes. Name
 * records are copied at fixed offsets, while the other kinds go through a RecordWriter, whose
 * negative encode result is taken as a full frame. The batcher opens a frame on the first Add, and
 * Take must be called to get the last, partly filled one.
 */
#include "drivers/sim/sim_frames.h"

#include <algorithm>
#include <cstring>

std::vector<SimFrame> BuildNameTableFrames(const std::vector<SimInstrument>& instruments) {
  constexpr uint16_t kRecordSize = sizeof(NameCodeEntry);
  // Whole records only: (8000 - 2) / 15 gives 533, so a full frame is 7997 bytes long.
  constexpr size_t kPerFrame = (kMaxFrameBytes - sizeof(uint16_t)) / kRecordSize;
  std::vector<SimFrame> frames;
  for (size_t first = 0; first < instruments.size(); first += kPerFrame) {
    size_t n = std::min(kPerFrame, instruments.size() - first);
    SimFrame frame(sizeof(uint16_t) + n * kRecordSize);
    std::memcpy(frame.data(), &kRecordSize, sizeof kRecordSize);
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(frame.data() + sizeof(uint16_t) + i * kRecordSize, &instruments[first + i].entry,
                  kRecordSize);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

SimFrame BuildClockFrame(int32_t date, const std::vector<int32_t>& hhmmss, uint8_t first,
                         uint8_t second) {
  SimFrame buffer(kMaxFrameBytes);
  RecordWriter writer;
  writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  for (int32_t t : hhmmss) {
    // The first second that does not fit ends the frame, and the later ones are dropped.
    if (EncodeClock(writer, date, t, first, second) < 0) break;
  }
  buffer.resize(writer.Finish());
  return buffer;
}

QuoteFrameBatcher::QuoteFrameBatcher() : buffer_(kMaxFrameBytes) {}

void QuoteFrameBatcher::Begin() {
  writer_.Begin(buffer_.data(), static_cast<uint32_t>(buffer_.size()));
  open_ = true;
}

void QuoteFrameBatcher::Close() {
  if (!open_) return;
  if (writer_.RecordCount() > 0) {
    uint32_t length = writer_.Finish();
    // Copies the bytes out, because the next Begin writes over the same buffer.
    frames_.emplace_back(buffer_.begin(), buffer_.begin() + length);
  }
  open_ = false;
}

void QuoteFrameBatcher::Add(const DecodedQuote& quote) {
  if (!open_) Begin();
  if (EncodeQuote(writer_, layout_, quote) < 0) {
    // A whole record is far below the frame size, so it fits a fresh frame.
    Close();
    Begin();
    // A record refused by an empty frame too is dropped and not counted.
    if (EncodeQuote(writer_, layout_, quote) < 0) return;
  }
  ++records_;
}

std::vector<SimFrame> QuoteFrameBatcher::Take() {
  Close();
  std::vector<SimFrame> out;
  out.swap(frames_);
  return out;
}

std::vector<SimFrame> BuildSnapshotFrames(const SimMarket& market) {
  QuoteFrameBatcher batcher;
  for (size_t row = 0; row < market.Count(); ++row) {
    batcher.Add(market.Quote(static_cast<uint16_t>(row)));
  }
  return batcher.Take();
}
