// MDatagramSocket: one IPv4 UDP socket over BSD sockets — open, bind, the
// broadcast option, send to an address, receive with a time-out. The thin layer
// under the broadcast sender, the listener tool and the tests; the rest of the
// code never sees a socket header.
//
// Addresses and ports are in host byte order (127.0.0.1 is 0x7F000001).
// Results: 1, or a byte count, on success; 0 when a receive timed out; else the
// system-error code 0x80000000 + errno. Nothing here logs. An object is used by
// one thread at a time (its owner's lock); the descriptor is closed with the
// object.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kAnyAddress = 0;
constexpr uint32_t kLoopbackAddress = 0x7F000001u;
constexpr uint32_t kAllOnesAddress = 0xFFFFFFFFu;

// What arrived with a datagram. `to` is the address the datagram was sent to,
// known only after EnableDestinationInfo (else 0).
struct MDatagramInfo {
  uint32_t fromAddress = 0;
  uint16_t fromPort = 0;
  uint32_t toAddress = 0;
};

class MDatagramSocket {
 public:
  MDatagramSocket() = default;
  ~MDatagramSocket();
  MDatagramSocket(const MDatagramSocket&) = delete;
  MDatagramSocket& operator=(const MDatagramSocket&) = delete;

  // Close, then create a UDP/IPv4 socket.
  int32_t Open();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  int32_t Bind(uint32_t address, uint16_t port);
  // The bound address and port as the system reports them.
  int32_t GetLocalAddress(uint32_t* address, uint16_t* port) const;
  // SO_BROADCAST = 1: allows sending to broadcast addresses.
  int32_t EnableBroadcast();
  // Lets Receive report the destination address of each datagram.
  int32_t EnableDestinationInfo();
  int32_t SetReceiveBufferSize(int32_t bytes);

  // One datagram: the byte count sent, or the error code.
  int32_t SendTo(uint32_t address, uint16_t port, const void* data, uint32_t length);
  // Waits up to timeoutMs (negative: without limit) for one datagram: its
  // length (cut at size), 0 on time-out, or the error code. An interrupted wait
  // counts as a time-out.
  int32_t Receive(void* buffer, uint32_t size, int32_t timeoutMs, MDatagramInfo* info);

 private:
  int fd_ = -1;
};

// A dotted IPv4 address of exactly four decimal parts 0–255 ("127.0.0.1").
bool ParseIPv4Address(const std::string& text, uint32_t* address);
std::string FormatIPv4Address(uint32_t address);

// Errors a sender treats apart: the connection-aborted error, retried, and an
// interrupted call.
bool IsConnectionAbortedError(int32_t code);
bool IsInterruptedError(int32_t code);
