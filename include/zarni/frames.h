// The frames library for driver writers: everything a driver needs to build
// the record payloads of its market frames exactly as the unit decodes them.
// A driver includes this header and zarni/driver_api.h and links the one
// library zarni_frames (the unit's decode module, whose decoders read what
// these encoders write); nothing else of the unit.
//
// RecordWriter builds one frame payload in a caller's buffer. Bit-coded:
// Begin zero-fills the buffer and reserves byte 0; each WriteRecord encodes
// one record with the codecs' compact forms from bit 8 on; Finish stores the
// number of unused low bits of the last byte in byte 0 and gives the payload
// length. Plain: byte 0 is 0xFF and each field follows as its raw
// little-endian value. A record that does not fit leaves no trace:
// WriteRecord returns -1 and the payload is exactly as before the call, so a
// producer can Finish this frame and start the next one with the same record.
// A bit-coded writer never uses the last bit of its buffer; a plain one ends
// below byte 8192.
//
// Record layouts of the market frames: the 35-field quote record (snapshot and
// update frames) and the 4-field market-clock record.
//
// Quote record, in frame order: row (Word), last price P (UInt), high, open
// and low as deltas to P (SInt), volume (Count), amount (Amount), open
// interest (Count), close and settlement (UInt, absolute), five bid levels and
// five ask levels of (price delta, volume), previous close delta, previous
// settlement delta, previous open interest (Count), limit-up and limit-down
// deltas. Deltas are added to P in 32 bits with wrap-around; the row shift
// (the main driver's instrument count for secondary-driver records) is added
// to the row in 16 bits.
//
// Market-clock record: two small numbers (Byte3, Byte4; not used by the
// unit), the market date YYYYMMDD (Date) and the market time HHMMSS (Time).
//
// A layout is built once and reused for every record of every frame: encoding
// and decoding allocate nothing. Layouts hold pointers into themselves and are
// neither copied nor moved.
//
// Thread-safety: one writer and one layout per thread; the buffer belongs to
// the writer between Begin and Finish.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zarni/decoded_quote.h"
#include "zarni/field_codec.h"

class RecordWriter {
 public:
  enum class Mode { kBitCoded, kPlain };

  // Starts a payload in buffer[0, capacity). 1, or -1 when there is no buffer
  // or no room for byte 0 (the writer then refuses every record).
  int Begin(uint8_t* buffer, uint32_t capacity, Mode mode = Mode::kBitCoded);

  // Appends one record: the position after it (bits when bit-coded, bytes when
  // plain; > 0), or -1 when it does not fit (nothing of it is kept).
  int WriteRecord(CodecSpan codecs);

  // Completes the payload (pad count into byte 0 when bit-coded) and returns
  // its length in bytes; 0 without a successful Begin. Records may still be
  // appended afterwards, followed by another Finish.
  uint32_t Finish();

  // Payload length in bytes so far (byte 0 included).
  uint32_t Length() const;
  uint32_t RecordCount() const { return records_; }
  Mode GetMode() const { return mode_; }

 private:
  void Erase(uint32_t from, uint32_t to);  // zeroes what a failed record wrote

  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  Mode mode_ = Mode::kBitCoded;
  uint32_t position_ = 0;  // bits when bit-coded, bytes when plain
  uint32_t records_ = 0;
};

class QuoteLayout {
 public:
  static constexpr size_t kFieldCount = 35;

  QuoteLayout();
  QuoteLayout(const QuoteLayout&) = delete;
  QuoteLayout& operator=(const QuoteLayout&) = delete;

  CodecSpan Codecs() { return codecs_; }

  // Calls f on every codec in field order (as its concrete type) until f
  // returns false; false when f stopped the walk. Codecs() lists the same
  // codecs in the same order.
  template <typename F>
  bool ForEachCodec(F&& f) {
    if (!(f(row_) && f(last_) && f(high_) && f(open_) && f(low_) && f(volume_) && f(amount_) &&
          f(openInterest_) && f(close_) && f(settle_))) {
      return false;
    }
    for (int k = 0; k < DecodedQuote::kLevels; ++k) {
      if (!(f(bidPrice_[k]) && f(bidVolume_[k]))) return false;
    }
    for (int k = 0; k < DecodedQuote::kLevels; ++k) {
      if (!(f(askPrice_[k]) && f(askVolume_[k]))) return false;
    }
    return f(preClose_) && f(preSettle_) && f(preOpenInterest_) && f(limitUp_) && f(limitDown_);
  }

  // The decoded record as a DecodedQuote, rowShift added to the row.
  void Fill(DecodedQuote& out, uint16_t rowShift) const;
  // Loads the codecs from a quote for encoding: prices other than close and
  // settlement become deltas to the last price (32-bit wrap-around).
  void Load(const DecodedQuote& in);

 private:
  WordCodec row_;
  UIntCodec last_;
  SIntCodec high_, open_, low_;
  CountCodec volume_;
  AmountCodec amount_;
  CountCodec openInterest_;
  UIntCodec close_, settle_;
  SIntCodec bidPrice_[DecodedQuote::kLevels];
  CountCodec bidVolume_[DecodedQuote::kLevels];
  SIntCodec askPrice_[DecodedQuote::kLevels];
  CountCodec askVolume_[DecodedQuote::kLevels];
  SIntCodec preClose_, preSettle_;
  CountCodec preOpenInterest_;
  SIntCodec limitUp_, limitDown_;
  std::array<FieldCodec*, kFieldCount> codecs_;
};

class ClockLayout {
 public:
  static constexpr size_t kFieldCount = 4;

  ClockLayout();
  ClockLayout(const ClockLayout&) = delete;
  ClockLayout& operator=(const ClockLayout&) = delete;

  CodecSpan Codecs() { return codecs_; }

  // As QuoteLayout::ForEachCodec.
  template <typename F>
  bool ForEachCodec(F&& f) {
    return f(first_) && f(second_) && f(date_) && f(time_);
  }

  int32_t Date() const { return static_cast<int32_t>(date_.Get()); }
  int32_t Time() const { return static_cast<int32_t>(time_.Get()); }
  uint8_t First() const { return first_.Get(); }
  uint8_t Second() const { return second_.Get(); }
  void Load(int32_t date, int32_t time, uint8_t first = 0, uint8_t second = 0);

 private:
  Byte3Codec first_;
  Byte4Codec second_;
  DateCodec date_;
  TimeCodec time_;
  std::array<FieldCodec*, kFieldCount> codecs_;
};

// Appends one quote record to the writer: RecordWriter::WriteRecord's result
// (> 0, or -1 when the record does not fit and nothing of it was kept).
int EncodeQuote(RecordWriter& writer, QuoteLayout& layout, const DecodedQuote& quote);
int EncodeQuote(RecordWriter& writer, const DecodedQuote& quote);
// Appends one market-clock record; result as EncodeQuote.
int EncodeClock(RecordWriter& writer, int32_t date, int32_t time, uint8_t first = 0,
                uint8_t second = 0);
