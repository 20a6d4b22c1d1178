// Undoing the record transform without knowing the sender's date, and turning
// a checked record into one line of text or one JSON object.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "SrvUnit/broadcast/record_transform.h"

namespace zarnilisten {

// TransformGuess: the sender chose its transform for the date of its last
// daily initialisation, which a receiver does not know. Undo tries the date
// that matched last, then the receiver's local date, the day before, the day
// after, two and three days before, and keeps the first whose undone record
// carries a matching checksum. One thread.
class TransformGuess {
 public:
  explicit TransformGuess(const uint8_t installKey[8]);

  // record: 128 bytes, undone in place when a date matches (true, *date set);
  // left as received otherwise.
  bool Undo(uint8_t* record, int32_t localDate, int32_t* date);
  int32_t CurrentDate() const { return current_; }

 private:
  bool TryDate(int32_t date, uint8_t* record);

  uint8_t key_[8];
  std::map<int32_t, RecordTransform> transforms_;
  int32_t current_ = 0;
};

// The sender of a datagram as text, "127.0.0.1:40000".
std::string SenderText(uint32_t address, uint16_t port);
// The code field of a checked, undone quote, daily-reference or arbitrage
// record, up to its first NUL (the sender's bytes, GBK); false for the kinds
// without a code.
bool RecordCodeBytes(const uint8_t* record, std::string* code);
// One line for a checked, undone record. JSON members are named in snake_case,
// as the columns of zarnidump are.
std::string RecordText(const uint8_t* record, const std::string& sender);
std::string RecordJson(const uint8_t* record, const std::string& sender);

}  // namespace zarnilisten
