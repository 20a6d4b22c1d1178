// MTcpClient: one TCP/IPv4 stream socket — opened and connected by the client,
// or handed out connected by MTcpListener::Accept. MTcpListener: a listening
// TCP/IPv4 socket (for servers and tools).
//
// Results: 1 on success, else the system-error code 0x80000000 + errno
// (MErrorCode::FromErrno). A time-out reports EAGAIN, a peer that closed the
// connection ECONNRESET, an operation on a socket that is not open ENOTCONN,
// an address that is not a dotted IPv4 address EINVAL. Sends never
// raise SIGPIPE. Descriptors are close-on-exec. Closing is never a thread
// cancellation point, so a destructor can always close.
//
// An object is used by one thread at a time; nothing here logs.
#pragma once

#include <cstdint>

class MTcpClient {
 public:
  MTcpClient() = default;
  ~MTcpClient() { Close(); }
  MTcpClient(const MTcpClient&) = delete;
  MTcpClient& operator=(const MTcpClient&) = delete;

  // Close, then create a new stream socket.
  int32_t Open();
  // Connects the open socket, waiting at most timeoutMs (0: the system's own
  // limit).
  int32_t Connect(const char* address, uint16_t port, uint32_t timeoutMs);
  // SO_SNDTIMEO / SO_RCVTIMEO; 0 means no limit. The receive limit also bounds
  // Receive as a whole.
  int32_t SetTimeouts(uint32_t sendMs, uint32_t receiveMs);
  // Sends all `length` bytes.
  int32_t Send(const void* data, uint32_t length);
  // Reads until `length` bytes have arrived, the peer closes, an error occurs
  // or the receive time-out has passed since the call began. *received (when
  // not null) is the count that arrived; 1 is returned only for all of them.
  int32_t Receive(void* buffer, uint32_t length, uint32_t* received);
  // Reads and drops whatever has already arrived, without waiting; the count.
  uint32_t DiscardPending();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  friend class MTcpListener;
  int fd_ = -1;
  uint32_t receiveTimeoutMs_ = 0;
};

class MTcpListener {
 public:
  MTcpListener() = default;
  ~MTcpListener() { Close(); }
  MTcpListener(const MTcpListener&) = delete;
  MTcpListener& operator=(const MTcpListener&) = delete;

  // Close, then listen on address:port (port 0: one the system picks) with
  // SO_REUSEADDR.
  int32_t Listen(const char* address, uint16_t port);
  // The port listened on; 0 when not listening.
  uint16_t Port() const { return port_; }
  // Waits at most timeoutMs for a connection and hands it to `out` (closing
  // what `out` held). The EAGAIN code when none came.
  int32_t Accept(MTcpClient* out, uint32_t timeoutMs);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
