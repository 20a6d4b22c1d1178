// MDatagramSocket over the BSD socket calls. Sockets are opened with
// SOCK_CLOEXEC so that nothing leaks into programs the process starts.
#include "foundation/datagram_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/error_code.h"

namespace {

// Converts both fields from host to network byte order here, so the callers stay in host order;
// the memset clears the padding as well.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

int32_t SetIntOption(int fd, int level, int name, int value) {
  if (fd < 0) return MErrorCode::FromErrno(EBADF);
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) return MErrorCode::FromLastError();
  return 1;
}

}  // namespace

MDatagramSocket::~MDatagramSocket() { Close(); }

// Replaces an open socket rather than leaking it. The new one starts unbound and without the
// options set before, so Bind and the Enable calls must be repeated. On failure fd_ is negative
// and the object counts as closed.
int32_t MDatagramSocket::Open() {
  Close();
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) return MErrorCode::FromLastError();
  return 1;
}

void MDatagramSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a repeated Close, such as the destructor's, do nothing; otherwise it could close a
    // descriptor number the process has since reused.
    fd_ = -1;
  }
}

int32_t MDatagramSocket::Bind(uint32_t address, uint16_t port) {
  if (fd_ < 0) return MErrorCode::FromErrno(EBADF);
  const sockaddr_in a = MakeAddress(address, port);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    return MErrorCode::FromLastError();
  }
  return 1;
}

// After Bind with port 0 this tells which port the system picked. Either pointer may be null.
int32_t MDatagramSocket::GetLocalAddress(uint32_t* address, uint16_t* port) const {
  if (fd_ < 0) return MErrorCode::FromErrno(EBADF);
  sockaddr_in a;
  socklen_t length = sizeof a;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    return MErrorCode::FromLastError();
  }
  if (address != nullptr) *address = ntohl(a.sin_addr.s_addr);
  if (port != nullptr) *port = ntohs(a.sin_port);
  return 1;
}

int32_t MDatagramSocket::EnableBroadcast() {
  return SetIntOption(fd_, SOL_SOCKET, SO_BROADCAST, 1);
}

int32_t MDatagramSocket::EnableDestinationInfo() {
  return SetIntOption(fd_, IPPROTO_IP, IP_PKTINFO, 1);
}

int32_t MDatagramSocket::SetReceiveBufferSize(int32_t bytes) {
  return SetIntOption(fd_, SOL_SOCKET, SO_RCVBUF, bytes);
}

int32_t MDatagramSocket::SendTo(uint32_t address, uint16_t port, const void* data,
                                uint32_t length) {
  if (fd_ < 0) return MErrorCode::FromErrno(EBADF);
  const sockaddr_in a = MakeAddress(address, port);
  const ssize_t sent =
      sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  if (sent < 0) return MErrorCode::FromLastError();
  return static_cast<int32_t>(sent);
}

// Waits in poll, then takes one datagram with recvmsg, which also delivers the sender and, if
// enabled, the destination address. info is written only once a datagram was taken; a time-out or
// an error leaves it as it was.
int32_t MDatagramSocket::Receive(void* buffer, uint32_t size, int32_t timeoutMs,
                                 MDatagramInfo* info) {
  if (fd_ < 0) return MErrorCode::FromErrno(EBADF);
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (ready == 0) return 0;
  if (ready < 0) return errno == EINTR ? 0 : MErrorCode::FromLastError();

  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  iovec io{buffer, size};
  // Room for one packet-info record, aligned because the CMSG macros read cmsghdr structures in
  // place.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // poll can report a datagram that the kernel then drops, for example for a bad checksum; without
  // MSG_DONTWAIT the call could block past the time-out. That case comes back as EAGAIN and counts
  // as a time-out.
  const ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return MErrorCode::FromLastError();
  }
  if (info != nullptr) {
    *info = MDatagramInfo{};
    info->fromAddress = ntohl(from.sin_addr.s_addr);
    info->fromPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo packet;
        // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
        std::memcpy(&packet, CMSG_DATA(c), sizeof packet);
        info->toAddress = ntohl(packet.ipi_addr.s_addr);
      }
    }
  }
  return static_cast<int32_t>(got);
}

bool ParseIPv4Address(const std::string& text, uint32_t* address) {
  uint32_t value = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const std::size_t start = i;
    uint32_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      number = number * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    if (i == start || number > 255) return false;
    value = (value << 8) | number;
  }
  if (i != text.size()) return false;
  if (address != nullptr) *address = value;
  return true;
}

std::string FormatIPv4Address(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

bool IsConnectionAbortedError(int32_t code) { return code == MErrorCode::FromErrno(ECONNABORTED); }
// Receive already turns EINTR into 0, so this matters for codes from calls such as SendTo.
bool IsInterruptedError(int32_t code) { return code == MErrorCode::FromErrno(EINTR); }
