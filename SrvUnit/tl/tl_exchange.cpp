// Building TL requests and running one exchange.
#include "SrvUnit/tl/tl_exchange.h"

#include <cstdio>
#include <cstring>

#include "foundation/error_code.h"

namespace {

TLMessage BlankRequest(uint8_t command) {
  TLMessage message;
  // Zeroing the whole message first means payload bytes a request leaves unset go out as zeros,
  // and payloadLength stays 0 unless the caller sets it.
  std::memset(&message, 0, sizeof message);
  message.direction = kTLRequest;
  message.command = command;
  message.one = 1;
  return message;
}

}  // namespace

TLMessage MakeEntryRequest(int entry) {
  TLMessage message = BlankRequest(kTLCommandFileEntry);
  char digits[8];
  // The remainder holds a non-negative entry to three digits: 7 gives "007", 1000 wraps to "000".
  std::snprintf(digits, sizeof digits, "%03d", entry % 1000);
  std::memcpy(message.payload, digits, 3);
  message.payloadLength = 3;
  return message;
}

TLMessage MakeHeaderRequest() { return BlankRequest(kTLCommandFileHeader); }

TLMessage MakeItemRequest(const char code[6], int32_t hhmmss) {
  TLMessage message = BlankRequest(kTLCommandItemValue);
  TLItemRequest item;
  std::memcpy(item.code, code, sizeof item.code);
  // For example, 93015 splits into hour 9, minute 930 % 100 = 30 and second 15.
  item.hour = static_cast<uint32_t>(hhmmss / 10000);
  item.minute = static_cast<uint32_t>(hhmmss / 100 % 100);
  item.second = static_cast<uint32_t>(hhmmss % 100);
  std::memcpy(message.payload, &item, sizeof item);
  message.payloadLength = sizeof item;
  return message;
}

void TLItemCode(int index, char out[6]) {
  // The inner number runs fastest: index 0 gives "010100", 8 gives "020300" and 23 gives "040600".
  const int contract = index / 6 + 1;
  const int kind = index % 6 + 1;
  out[0] = '0';
  out[1] = static_cast<char>('0' + contract);
  out[2] = '0';
  out[3] = static_cast<char>('0' + kind);
  out[4] = '0';
  out[5] = '0';
}

bool IsPolledTLItemCode(const char code[6]) {
  return code[0] == '0' && code[1] >= '1' && code[1] <= '4' && code[2] == '0' && code[3] >= '1' &&
         code[3] <= '6' && code[4] == '0' && code[5] == '0';
}

TLTry ExchangeTLMessage(MTcpClient& socket, const TLMessage& request, TLMessage* reply,
                        int* error) {
  // This must come before the send, or a late reply to an earlier request could be read as the
  // answer to this one.
  socket.DiscardPending();
  int32_t rc = socket.Send(&request, sizeof request);
  if (rc != 1) {
    *error = MErrorCode::ToErrno(rc);
    return TLTry::kSendFailed;
  }
  rc = socket.Receive(reply, sizeof *reply, nullptr);
  if (rc != 1) {
    *error = MErrorCode::ToErrno(rc);
    return TLTry::kReceiveFailed;
  }
  // Checked before the length, so kBadLength is returned only for messages marked as replies.
  if (reply->direction != kTLReply) {
    *error = kTLRefusedError;
    return TLTry::kRefused;
  }
  // A length of exactly 480 passes; 481 does not. The reply stays filled in, so the receive thread
  // can log the declared length.
  if (reply->payloadLength > kTLPayloadSize) {
    *error = kTLRefusedError;
    return TLTry::kBadLength;
  }
  *error = 0;
  return TLTry::kAccepted;
}
