/*
 * Collects the broadcast on a thread of its own and turns each quote record into a latency sample.
 * Start binds the socket and launches Loop, which reads datagrams in batches and, under lock_,
 * updates the samples and counters that Reset and Latencies use under the same lock. The counters
 * are atomic as well, so a caller can poll progress without waiting for a batch.
 */
#include "bench/e2e/e2e_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "bench/e2e/e2e_feed.h"
#include "zarni/broadcast.h"

namespace e2e {

namespace {

constexpr int kBatch = 64;

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

int Receiver::Start() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0) return -1;
  // 256 MiB, asked for past the system's limit first, which needs a privilege; the plain option is
  // the fallback and is capped by that limit.
  int size = 256 << 20;
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  setsockopt(socket_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  // The 100 ms receive timeout lets Loop see stop_ when no datagram arrives; without it Stop could
  // wait in join for ever.
  timeval timeout{0, 100000};
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The port stays 0, so bind picks a free one and getsockname tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socklen_t length = sizeof address;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  samples_.reserve(16u << 20);
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return ntohs(address.sin_port);
}

void Receiver::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void Receiver::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  samples_.clear();
  quotes_ = 0;
  datagrams_ = 0;
  others_ = 0;
  socketDrops_ = 0;
  // The kernel's drop counter runs on for the life of the socket; the last value seen becomes the
  // new zero.
  dropBase_ = lastDropCounter_;
}

std::vector<int64_t> Receiver::Latencies(uint64_t first, uint64_t last) {
  std::vector<int64_t> out;
  std::lock_guard<std::mutex> hold(lock_);
  for (const QuoteSample& s : samples_) {
    if (s.sequence >= first && s.sequence <= last) out.push_back(s.latencyNs);
  }
  return out;
}

void Receiver::Loop() {
  static uint8_t buffers[kBatch][kBroadcastDatagramSize];
  static uint8_t controls[kBatch][256];
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  while (!stop_) {
    // recvmmsg overwrites the headers, msg_controllen among them, so they are set up again for
    // each batch.
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = {buffers[i], sizeof buffers[i]};
      std::memset(&messages[i], 0, sizeof messages[i]);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i];
      messages[i].msg_hdr.msg_controllen = sizeof controls[i];
    }
    // Blocks for the first datagram only and then takes what is already queued, up to 64.
    const int n = recvmmsg(socket_, messages, kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    const int64_t fallback = RealNs();
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < n; ++i) {
      // The time read after the batch serves only datagrams that carry no kernel stamp.
      int64_t received = fallback;
      for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c != nullptr;
           c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SO_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          received = static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
        } else if (c->cmsg_type == SO_RXQ_OVFL) {
          std::memcpy(&lastDropCounter_, CMSG_DATA(c), sizeof lastDropCounter_);
          socketDrops_.store(lastDropCounter_ - dropBase_, std::memory_order_relaxed);
        }
      }
      datagrams_.fetch_add(1, std::memory_order_relaxed);
      // A short datagram counts as a datagram, but none of its slots is read.
      if (messages[i].msg_len < kBroadcastDatagramSize) continue;
      uint64_t quotes = 0;
      for (int slot = 0; slot < kBroadcastSlots; ++slot) {
        const uint8_t* r = buffers[i] + slot * kBroadcastRecordSize;
        if (LoadU32(r) == kBroadcastEmptySlot) continue;
        if (!IsBroadcastQuoteKind(r[6])) {
          others_.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        const uint32_t sequence = LoadU32(r + offsetof(BroadcastQuote, volume));
        const int64_t stamp = StampFromWords(LoadU32(r + offsetof(BroadcastQuote, bidVolume0)),
                                             LoadU32(r + offsetof(BroadcastQuote, askVolume0)));
        samples_.push_back({sequence, LatencyNs(stamp, received)});
        ++quotes;
      }
      // Added once per datagram, after its samples are stored.
      quotes_.fetch_add(quotes, std::memory_order_release);
    }
  }
}

}  // namespace e2e
