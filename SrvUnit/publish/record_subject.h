// Where a broadcast record goes on NATS and what it carries besides its bytes:
// the subject PREFIX.<unit>.<kind>.<code>, the message id that lets JetStream
// drop a record sent twice, and the names of the headers. Pure functions;
// thread-safe. docs/nats.md describes the layout for consumers.
#pragma once

#include <cstdint>
#include <string>

#include "zarni/broadcast.h"

// Header names of every message.
constexpr const char* kNatsMsgIdHeader = "Nats-Msg-Id";
constexpr const char* kZarniKindHeader = "Zarni-Kind";
constexpr const char* kZarniSequenceHeader = "Zarni-Seq";
constexpr const char* kZarniDateHeader = "Zarni-Date";
constexpr const char* kZarniRunHeader = "Zarni-Run";
// With [NatsConfig] TimeHeaders = 1: the wall clock (nanoseconds since the
// Unix epoch, UTC, in decimal) of the data callback's arrival of the frame
// that carried the record (quote records of pushed frames, with the hop
// latencies on), and of the broadcast taking the record for its datagram.
constexpr const char* kZarniArrivalHeader = "Zarni-Arrival-Ns";
constexpr const char* kZarniSentHeader = "Zarni-Sent-Ns";

// "quote", "start", "reference", "arbitrage"; "other" for a kind the
// broadcast does not send.
const char* RecordKindToken(uint8_t kind);

// The code of a record as one subject token: letters, digits, '_' and '-'
// stay, every other byte (GBK, '.', blanks) becomes %XX; the NUL padding
// ends it. The start of day has no code: its token is its date, yyyymmdd.
std::string RecordCodeToken(const BroadcastRecord& record);

std::string RecordSubject(const std::string& prefix, const std::string& unit,
                          const BroadcastRecord& record);

// Unique for every record the unit ever sends: the unit, the date and the run
// (one numbering: a value that grows with every broadcast initialisation) and
// the sequence number.
std::string RecordMessageId(const std::string& unit, int32_t day, uint64_t run, uint32_t sequence);
