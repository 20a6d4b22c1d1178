// The TL (arbitrage) data protocol and the TL file, for the unit, the TL data
// server and every program that reads the file.
//
// Protocol: TCP, one fixed 491-byte TLMessage in each direction per exchange,
// integers little-endian. The client sends a request (direction 1) and reads
// one reply (direction 2):
//
//   command 1  file entry    request payload: entry number "%03d" (3 bytes)
//                            reply payload 0 … 21: one TLFileEntry
//   command 2  file header   request payload: none
//                            reply payload 0 … 31: the TLFileHeader
//   command 4  item value    request payload: TLItemRequest (18 bytes)
//                            reply: payload length / 38 TLDataRecords; the
//                            first one is used
//
// TL file: the 32-byte TLFileHeader at offset 0, then the 300 TLFileEntry
// records in entry-number order from offset 32; 6632 bytes in all. Entries and
// header are the server's; the unit carries them unread.
//
// This header needs nothing but the C++ standard library.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kTLRequest = 1;
constexpr uint8_t kTLReply = 2;

constexpr uint8_t kTLCommandFileEntry = 1;
constexpr uint8_t kTLCommandFileHeader = 2;
constexpr uint8_t kTLCommandItemValue = 4;

constexpr std::size_t kTLMessageSize = 491;
constexpr std::size_t kTLPayloadSize = 480;
constexpr int kTLEntryCount = 300;
constexpr int kTLItemCodeCount = 24;  // "%02d%02d00", 1 … 4 outer, 1 … 6 inner

#pragma pack(push, 1)

struct TLMessage {
  uint8_t direction;       // 1 request, 2 reply
  uint8_t command;         // 1 file entry, 2 file header, 4 item value
  uint8_t one;             // always 1
  uint32_t zero;           // always 0
  uint32_t payloadLength;  // bytes of payload in use; the rest is zero
  uint8_t payload[kTLPayloadSize];
};
static_assert(sizeof(TLMessage) == kTLMessageSize);
static_assert(offsetof(TLMessage, direction) == 0);
static_assert(offsetof(TLMessage, command) == 1);
static_assert(offsetof(TLMessage, one) == 2);
static_assert(offsetof(TLMessage, zero) == 3);
static_assert(offsetof(TLMessage, payloadLength) == 7);
static_assert(offsetof(TLMessage, payload) == 11);

// Payload of an item-value request.
struct TLItemRequest {
  char code[6];   // item code, e.g. "010200"
  uint32_t hour;  // local time of the polling pass
  uint32_t minute;
  uint32_t second;
};
static_assert(sizeof(TLItemRequest) == 18);
static_assert(offsetof(TLItemRequest, hour) == 6);
static_assert(offsetof(TLItemRequest, minute) == 10);
static_assert(offsetof(TLItemRequest, second) == 14);

// One TL item value: the first record of an item-value reply.
struct TLDataRecord {
  char code[6];  // item code as requested: contract selector, kind selector, "00"
  double stamp;  // newer values have larger stamps
  double value1;
  double value2;
  double value3;
};
static_assert(sizeof(TLDataRecord) == 38);
static_assert(offsetof(TLDataRecord, stamp) == 6);
static_assert(offsetof(TLDataRecord, value1) == 14);
static_assert(offsetof(TLDataRecord, value2) == 22);
static_assert(offsetof(TLDataRecord, value3) == 30);

struct TLFileEntry {
  uint8_t bytes[22];
};
static_assert(sizeof(TLFileEntry) == 22);

struct TLFileHeader {
  uint8_t bytes[32];
};
static_assert(sizeof(TLFileHeader) == 32);

// The whole TL file.
struct TLFile {
  TLFileHeader header;
  TLFileEntry entries[kTLEntryCount];
};
static_assert(sizeof(TLFile) == 6632);
static_assert(offsetof(TLFile, entries) == 32);

#pragma pack(pop)
