// Subjects, message ids and kind names of the published records.
#include "SrvUnit/publish/record_subject.h"

#include <cstdio>
#include <cstring>

// Builds the subject and message id of a record by joining tokens with '.' and '-'. RecordSubject
// reads the kind from byte 6 and has RecordCodeToken cut the code from the raw bytes, escaping
// what would split or break a subject.
const char* RecordKindToken(uint8_t kind) {
  if (IsBroadcastQuoteKind(kind)) return "quote";
  switch (kind) {
    case kBroadcastStartOfDay:
      return "start";
    case kBroadcastDailyReference:
      return "reference";
    case kBroadcastArbitrage:
      return "arbitrage";
    default:
      return "other";
  }
}

std::string RecordCodeToken(const BroadcastRecord& record) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  if (bytes[6] == kBroadcastStartOfDay) {
    uint32_t date = 0;
    // The date starts at an odd offset, so it is copied out instead of read through a pointer.
    std::memcpy(&date, bytes + 7, sizeof date);
    return std::to_string(date);
  }
  std::string token;
  for (int i = 9; i < 15 && bytes[i] != 0; ++i) {
    const char c = static_cast<char>(bytes[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (plain) {
      token += c;
    } else {
      char escaped[4];
      // Three characters and the NUL fill the array: '.' gives %2E. A '%' becomes %25, so an
      // escape cannot be confused with plain text.
      std::snprintf(escaped, sizeof escaped, "%%%02X", bytes[i]);
      token += escaped;
    }
  }
  // NATS does not allow an empty subject token.
  return token.empty() ? "_" : token;
}

std::string RecordSubject(const std::string& prefix, const std::string& unit,
                          const BroadcastRecord& record) {
  const uint8_t kind = reinterpret_cast<const uint8_t*>(&record)[6];
  return prefix + "." + unit + "." + RecordKindToken(kind) + "." + RecordCodeToken(record);
}

std::string RecordMessageId(const std::string& unit, int32_t day, uint64_t run, uint32_t sequence) {
  return unit + "-" + std::to_string(day) + "-" + std::to_string(run) + "-" +
         std::to_string(sequence);
}
