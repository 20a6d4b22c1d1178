// One request/reply exchange with the TL data server, and the requests the
// client sends. A reply is accepted only when all 491 bytes arrive and its
// direction byte is 2 and its declared payload length fits the 480-byte
// payload; its command byte is not examined. Nothing else in a reply
// is used to index or size anything: callers read fixed offsets of the
// 480-byte payload. Pure functions over one socket; no shared state.
#pragma once

#include <cerrno>
#include <cstdint>

#include "foundation/tcp_client.h"
#include "zarni/tl.h"

enum class TLTry : uint8_t {
  kAccepted,
  kSendFailed,     // the request did not go out
  kReceiveFailed,  // no complete reply: time-out, closed, or a socket error
  kRefused,        // 491 bytes arrived, but not a reply
  kBadLength,      // a reply whose declared payload length exceeds the 480 bytes it holds
};

// The error number a refused reply counts as: the stream may be read out of
// step, which only a new connection mends.
constexpr int kTLRefusedError = EPROTO;

TLMessage MakeEntryRequest(int entry);  // entry 0 … 999
TLMessage MakeHeaderRequest();
TLMessage MakeItemRequest(const char code[6], int32_t hhmmss);

// The i-th polled item code (i 0 … 23): "%02d%02d00" with 1 … 4 outer and
// 1 … 6 inner; `out` gets 6 characters, no terminator.
void TLItemCode(int index, char out[6]);
// True when `code` is one of the 24 polled item codes.
bool IsPolledTLItemCode(const char code[6]);

// Drops input left over from an earlier exchange, sends the request and reads
// one reply. *error is 0 on acceptance, else the socket error number, or
// kTLRefusedError for a refused reply or one with a bad length.
TLTry ExchangeTLMessage(MTcpClient& socket, const TLMessage& request, TLMessage* reply, int* error);
