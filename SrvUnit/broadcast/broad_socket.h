// MBroadSocket: the broadcast module's datagram socket and its destination
// list. Start opens and binds the socket, allows broadcasting and loads the
// destinations (LoadDestinations, supplied by the concrete kind); SendToAll
// sends one datagram to each destination in list order; SetPort moves every
// destination to another port. Sending is fire-and-forget: errors are kept in
// LastError and never logged; every datagram is counted (broadcast_counters.h).
//
// MUdpSocket (udp_broad_socket.h) is the one kind on this platform: there is no
// IPX on Linux. Not thread-safe: BroadCast calls it under its own lock.
#pragma once

#include <cstdint>

#include "foundation/datagram_socket.h"

constexpr int32_t kMaxDestinations = 64;
constexpr int32_t kSocketKindUdp = 0;
constexpr int32_t kSocketKindIpx = 1;
// A send that fails with the connection-aborted error is tried this often in all.
constexpr int32_t kSendAttempts = 3;

class MBroadSocket {
 public:
  explicit MBroadSocket(int32_t kind);
  virtual ~MBroadSocket();
  MBroadSocket(const MBroadSocket&) = delete;
  MBroadSocket& operator=(const MBroadSocket&) = delete;

  // Opens the socket for sending to `port`: 1, or 0 with the error in LastError.
  int32_t Start(uint16_t port);
  // 0 when not ready, else 1 (whatever each destination's send gave).
  int32_t SendToAll(const void* data, uint32_t length);
  void SetPort(uint16_t port);
  // Fills the destination list from `path`, or from the kind's default file
  // when path is null.
  virtual void LoadDestinations(const char* path) = 0;

  int32_t Kind() const { return kind_; }
  bool IsReady() const { return ready_ != 0; }
  int32_t DestinationCount() const { return destinationCount_; }
  uint32_t Destination(int32_t index) const { return destinations_[index].address; }
  uint16_t DestinationPort() const { return destinationPort_; }
  uint32_t LocalAddress() const { return localAddress_; }
  uint16_t LocalPort() const { return localPort_; }
  int32_t LastError() const { return lastError_; }

 protected:
  struct DestinationEntry {
    uint32_t address;
    uint16_t port;
    int32_t counterSlot;  // its counts in BroadcastCounters, or -1
  };

  // Adds an address unless it is listed already or the list is full: 1 added,
  // 0 duplicate, -1 full.
  int32_t AddDestination(uint32_t address);
  void ClearDestinations() { destinationCount_ = 0; }

 private:
  int32_t kind_;
  uint16_t localPort_ = 0;        // 0: any free port; the bound port after Start
  uint16_t destinationPort_ = 0;  // port of every destination
  uint32_t localAddress_ = 0;     // bound address after Start
  DestinationEntry destinations_[kMaxDestinations] = {};
  MDatagramSocket socket_;
  int32_t ready_ = 0;
  int32_t destinationMode_ = 0;  // 1: Start loads the destination list
  int32_t destinationCount_ = 0;
  int32_t lastError_ = 0;
};
