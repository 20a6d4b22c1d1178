// The benchmark's broadcast receiver: a UDP socket on 127.0.0.1 (any free
// port) with a large buffer and kernel receive time stamps. A thread reads
// every datagram, takes each quote record of its four slots and keeps the
// record's sequence (the quote's volume) and its latency: the kernel's
// receive time minus the send time carried in the record (e2e_feed.h).
//
// Thread-safety: Start/Stop from one thread; the queries may be called from
// any thread while the receiver runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

struct QuoteSample {
  uint32_t sequence;
  int64_t latencyNs;
};

class Receiver {
 public:
  ~Receiver() { Stop(); }

  // Binds the socket and starts the thread: the port, or -1.
  int Start();
  void Stop();

  // Forgets every sample and count (between two runs, when no sender is left).
  void Reset();

  uint64_t QuoteCount() const { return quotes_.load(std::memory_order_acquire); }
  uint64_t DatagramCount() const { return datagrams_.load(std::memory_order_relaxed); }
  uint64_t OtherRecordCount() const { return others_.load(std::memory_order_relaxed); }
  // Datagrams the kernel dropped because the socket buffer was full.
  uint64_t SocketDrops() const { return socketDrops_.load(std::memory_order_relaxed); }

  // The latencies of the quotes whose sequence lies in [first, last].
  std::vector<int64_t> Latencies(uint64_t first, uint64_t last);

 private:
  void Loop();

  int socket_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<QuoteSample> samples_;
  std::atomic<uint64_t> quotes_{0};
  std::atomic<uint64_t> datagrams_{0};
  std::atomic<uint64_t> others_{0};
  std::atomic<uint64_t> socketDrops_{0};
  uint32_t dropBase_ = 0;
  uint32_t lastDropCounter_ = 0;
};

}  // namespace e2e
