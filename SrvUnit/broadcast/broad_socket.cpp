// MBroadSocket: start-up of the socket and the send loop over the destinations.
#include "SrvUnit/broadcast/broad_socket.h"

#include "SrvUnit/broadcast/broadcast_counters.h"

// Only records the kind; the socket stays unopened until Start, and SendToAll returns 0 until
// then.
MBroadSocket::MBroadSocket(int32_t kind) : kind_(kind) {}

MBroadSocket::~MBroadSocket() { socket_.Close(); }

int32_t MBroadSocket::Start(uint16_t port) {
  // Cleared first, so a Start that fails at a later step leaves SendToAll refusing to send.
  ready_ = 0;
  destinationMode_ = 1;
  // Zero lets Bind take a free port; without this reset a second Start would ask for the port of
  // the first.
  localPort_ = 0;
  destinationPort_ = port;
  int32_t result = socket_.Open();
  if (result < 0) {
    lastError_ = result;
    return 0;
  }
  // Every entry starts as the all-ones address on the destination port; only
  // the first destination-count entries are ever used.
  for (DestinationEntry& d : destinations_) d = DestinationEntry{kAllOnesAddress, port, -1};
  result = socket_.Bind(kAnyAddress, localPort_);
  if (result < 0) {
    lastError_ = result;
    return 0;
  }
  // Reads back the port the system chose, replacing the zero passed to Bind.
  socket_.GetLocalAddress(&localAddress_, &localPort_);
  result = socket_.EnableBroadcast();
  if (result < 0) {
    lastError_ = result;
    return 0;
  }
  ready_ = 1;
  if (destinationMode_ != 0) LoadDestinations(nullptr);
  return 1;
}

int32_t MBroadSocket::SendToAll(const void* data, uint32_t length) {
  if (ready_ == 0) return 0;
  for (int32_t i = 0; i < destinationCount_; ++i) {
    const DestinationEntry& d = destinations_[i];
    bool ok = false;
    // Only aborted or interrupted sends are retried, up to three tries. Another error ends this
    // destination's tries, and the outer loop still goes on to the next one.
    for (int32_t attempt = 1; attempt <= kSendAttempts; ++attempt) {
      const int32_t sent = socket_.SendTo(d.address, d.port, data, length);
      if (sent >= 0) {
        ok = true;
        break;
      }
      lastError_ = sent;
      if (!IsConnectionAbortedError(sent) && !IsInterruptedError(sent)) break;
    }
    // Counts once per destination, not per try: two aborted sends and then a success add one sent
    // and no failure, though lastError_ keeps the second error.
    TheBroadcastCounters().NoteSend(d.counterSlot, ok);
  }
  return 1;
}

void MBroadSocket::SetPort(uint16_t port) {
  destinationPort_ = port;
  // Each entry holds its own copy of the port, so listed entries are rewritten here;
  // destinationPort_ serves those added later.
  for (int32_t i = 0; i < destinationCount_; ++i) destinations_[i].port = port;
}

int32_t MBroadSocket::AddDestination(uint32_t address) {
  // Looks for duplicates before checking for room, so a listed address gives 0 even when all 64
  // entries are taken.
  for (int32_t i = 0; i < destinationCount_; ++i) {
    if (destinations_[i].address == address) return 0;
  }
  if (destinationCount_ >= kMaxDestinations) return -1;
  destinations_[destinationCount_].address = address;
  destinations_[destinationCount_].port = destinationPort_;
  destinations_[destinationCount_].counterSlot = TheBroadcastCounters().SlotOf(address);
  ++destinationCount_;
  return 1;
}
