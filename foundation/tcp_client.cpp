// TCP/IPv4 stream sockets over BSD sockets.
//
// Connect with a time-out is a non-blocking connect followed by poll and
// SO_ERROR; the socket is blocking again afterwards. Receive waits with poll
// against one deadline for the whole call, so a peer that trickles bytes
// cannot stretch it; SO_RCVTIMEO is set as well and bounds every single read.
#include "foundation/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/error_code.h"

namespace {

using Clock = std::chrono::steady_clock;

// close() is a cancellation point; a socket is closed from destructors, where
// a cancellation must not begin.
void CloseDescriptor(int fd) {
  int previous = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  close(fd);
  // Putting back the earlier state keeps cancellation disabled for a caller that had already
  // disabled it.
  pthread_setcancelstate(previous, nullptr);
}

// Accepts dotted IPv4 text only and resolves no host names; a null or malformed address gives
// false. Port and address are stored in network byte order.
bool MakeAddress(const char* address, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return address != nullptr && inet_pton(AF_INET, address, &out->sin_addr) == 1;
}

// 1500 ms becomes 1 s and 500000 µs, which keeps tv_usec below one million. 0 gives a zero
// timeval, which the socket options take as no limit.
timeval ToTimeval(uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

// Milliseconds left until the deadline, at least 0.
int RemainingMs(Clock::time_point deadline) {
  // The cast drops fractions, so 0.9 ms left counts as 0. A passed deadline must not come out
  // negative, because WaitFor would then wait without limit.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd; 0 ready, EAGAIN on time-out, else errno.
// timeoutMs < 0 waits without limit.
int WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, timeoutMs);
    // poll also returns a positive count for an error or a hang-up, so 0 means only that the next
    // socket call will not wait; that call reports the actual failure.
    if (n > 0) return 0;
    if (n == 0) return EAGAIN;
    if (errno != EINTR) return errno;
  }
}

// 0 or errno.
int SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return errno;
  // Changes the one bit and keeps the descriptor's other status flags.
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) return errno;
  return 0;
}

// The foundation result for an error number: 1 for 0, else the system-error
// code.
int32_t Outcome(int err) { return err == 0 ? 1 : MErrorCode::FromErrno(err); }

}  // namespace

// ---------------------------------------------------------------------------
// MTcpClient

int32_t MTcpClient::Open() {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return MErrorCode::FromLastError();
  fd_ = fd;
  receiveTimeoutMs_ = 0;
  return 1;
}

// Every failure after the switch to non-blocking mode tries to restore blocking mode first, since
// Send and an unlimited Receive rely on it. A failed attempt leaves the descriptor open; Open or
// Close disposes of it.
int32_t MTcpClient::Connect(const char* address, uint16_t port, uint32_t timeoutMs) {
  if (fd_ < 0) return Outcome(ENOTCONN);
  sockaddr_in to;
  if (!MakeAddress(address, port, &to)) return Outcome(EINVAL);
  int rc = SetBlocking(fd_, false);
  if (rc != 0) return Outcome(rc);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
    // continues in the background, so both cases wait for its outcome instead of calling connect
    // again.
    if (errno != EINPROGRESS && errno != EINTR) {
      rc = errno;
      SetBlocking(fd_, true);
      return Outcome(rc);
    }
    rc = WaitFor(fd_, POLLOUT, timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs));
    if (rc != 0) {
      SetBlocking(fd_, true);
      // Connect reports its time-out as ETIMEDOUT, unlike Receive and Accept, which pass on
      // EAGAIN.
      return Outcome(rc == EAGAIN ? ETIMEDOUT : rc);
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A socket turns writable when the attempt fails as well as when it succeeds; only SO_ERROR
    // tells the two apart.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      SetBlocking(fd_, true);
      return Outcome(error);
    }
  }
  return Outcome(SetBlocking(fd_, true));
}

int32_t MTcpClient::SetTimeouts(uint32_t sendMs, uint32_t receiveMs) {
  if (fd_ < 0) return Outcome(ENOTCONN);
  const timeval send = ToTimeval(sendMs);
  const timeval receive = ToTimeval(receiveMs);
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0) {
    return MErrorCode::FromLastError();
  }
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0) {
    return MErrorCode::FromLastError();
  }
  // Remembered only once both options are set, because Receive computes its deadline from this
  // value.
  receiveTimeoutMs_ = receiveMs;
  return 1;
}

// send may take only part of the data, so the loop continues from the first unsent byte. The send
// limit applies to each send call, not to the whole loop. On failure the caller does not learn how
// many bytes went out.
int32_t MTcpClient::Send(const void* data, uint32_t length) {
  if (fd_ < 0) return Outcome(ENOTCONN);
  const char* in = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = send(fd_, in + done, length - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Outcome(errno == EWOULDBLOCK ? EAGAIN : errno);
    }
    done += static_cast<uint32_t>(n);
  }
  return 1;
}

int32_t MTcpClient::Receive(void* buffer, uint32_t length, uint32_t* received) {
  uint32_t done = 0;
  if (received != nullptr) *received = 0;
  if (fd_ < 0) return Outcome(ENOTCONN);
  const bool limited = receiveTimeoutMs_ > 0;
  // Fixed once for the whole call: with a 1000 ms limit and bytes arriving at 400 ms and 900 ms,
  // the next wait gets only 100 ms.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs_);
  char* out = static_cast<char*>(buffer);
  int result = 0;
  while (done < length) {
    if (limited) {
      result = WaitFor(fd_, POLLIN, RemainingMs(deadline));
      if (result != 0) break;
    }
    // With a limit set, recv must not block: poll can report data that recv then does not find,
    // and a blocking read would wait by SO_RCVTIMEO, past the deadline.
    const ssize_t n = recv(fd_, out + done, length - done, limited ? MSG_DONTWAIT : 0);
    if (n < 0) {
      // Nothing was read, so go back to poll with whatever time is left.
      if (errno == EINTR || (limited && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      result = errno == EWOULDBLOCK ? EAGAIN : errno;
      break;
    }
    if (n == 0) {
      // The peer closed before everything arrived. If 10 of 16 bytes came, the caller gets this
      // code and 10 in *received.
      result = ECONNRESET;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  if (received != nullptr) *received = done;
  return Outcome(done == length ? 0 : result);
}

uint32_t MTcpClient::DiscardPending() {
  if (fd_ < 0) return 0;
  char scratch[4096];
  uint32_t dropped = 0;
  // At most 1 MiB per call: a peer that sends without end cannot hold us here.
  while (dropped < (1u << 20)) {
    const ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // An empty queue, a closed peer and an error all end the loop alike; the next Send or Receive
    // has to discover which it was.
    if (n <= 0) break;
    dropped += static_cast<uint32_t>(n);
  }
  return dropped;
}

void MTcpClient::Close() {
  if (fd_ >= 0) CloseDescriptor(fd_);
  fd_ = -1;
  // A socket that Accept later places in this object must not inherit the old limit.
  receiveTimeoutMs_ = 0;
}

// ---------------------------------------------------------------------------
// MTcpListener

int32_t MTcpListener::Listen(const char* address, uint16_t port) {
  Close();
  sockaddr_in at;
  if (!MakeAddress(address, port, &at)) return Outcome(EINVAL);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return MErrorCode::FromLastError();
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(fd, 16) != 0) {
    // Saved first, because closing the descriptor may overwrite errno.
    const int rc = errno;
    CloseDescriptor(fd);
    return Outcome(rc);
  }
  sockaddr_in bound;
  socklen_t length = sizeof bound;
  // With port 0 the system chooses the number during bind, so the real port has to be read back.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int rc = errno;
    CloseDescriptor(fd);
    return Outcome(rc);
  }
  // Set only after every step succeeded, so a failed Listen leaves the object closed with port 0.
  fd_ = fd;
  port_ = ntohs(bound.sin_port);
  return 1;
}

int32_t MTcpListener::Accept(MTcpClient* out, uint32_t timeoutMs) {
  if (fd_ < 0) return Outcome(ENOTCONN);
  if (out == nullptr) return Outcome(EINVAL);
  // A time-out of 0 only checks for a waiting connection here, whereas in Connect it means no
  // limit of its own.
  const int rc = WaitFor(fd_, POLLIN, static_cast<int>(timeoutMs));
  if (rc != 0) return Outcome(rc);
  int fd;
  do {
    fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Outcome(errno == EWOULDBLOCK ? EAGAIN : errno);
  // Closed only once a new connection exists, so a time-out or failure leaves the socket in `out`
  // untouched.
  out->Close();
  out->fd_ = fd;
  return 1;
}

void MTcpListener::Close() {
  if (fd_ >= 0) CloseDescriptor(fd_);
  fd_ = -1;
  port_ = 0;
}
