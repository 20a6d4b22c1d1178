// CaptureRing: the bounded buffer between the calls the recording driver
// sees and its writer thread.
//
// Put copies one entry (a kind, two time stamps and up to two pieces of
// payload) into the ring and returns at once: when the ring has no room the
// entry is dropped and counted, never waited for. Producers (the driver's
// threads in the data callback, the unit's threads in the pulls) serialise on
// a mutex that is held only for the copy; the consumer never takes it. Drain
// runs on the one consumer thread: it copies each entry out and hands it on,
// then frees its room. Positions are 64-bit byte counters, published with
// release and read with acquire, so the consumer sees only whole entries.
//
// Thread-safety: Put from any thread; Drain from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct CaptureEntryHead {
  uint32_t length;  // payload bytes after the head
  uint8_t kind;
  uint8_t reserved[3];
  uint64_t monoNs;
  int64_t wallNs;  // realtime clock, nanoseconds since the epoch
};
static_assert(sizeof(CaptureEntryHead) == 24);

class CaptureRing {
 public:
  explicit CaptureRing(uint32_t capacity);
  CaptureRing(const CaptureRing&) = delete;
  CaptureRing& operator=(const CaptureRing&) = delete;

  // True when stored; false when the ring had no room (the entry is counted
  // in LostRecords and LostBytes).
  bool Put(uint8_t kind, uint64_t monoNs, int64_t wallNs, const void* a, uint32_t aLength,
           const void* b = nullptr, uint32_t bLength = 0);
  // Put that counts nothing when there is no room.
  bool TryPut(uint8_t kind, uint64_t monoNs, int64_t wallNs, const void* a, uint32_t aLength,
              const void* b = nullptr, uint32_t bLength = 0);

  // Calls f(const CaptureEntryHead&, const uint8_t* payload) for every entry
  // stored so far, oldest first; the number of entries.
  template <typename F>
  uint64_t Drain(F&& f);

  uint64_t LostRecords() const { return lostRecords_.load(std::memory_order_relaxed); }
  uint64_t LostBytes() const { return lostBytes_.load(std::memory_order_relaxed); }
  uint32_t Capacity() const { return static_cast<uint32_t>(data_.size()); }

 private:
  bool Store(uint8_t kind, uint64_t monoNs, int64_t wallNs, const void* a, uint32_t aLength,
             const void* b, uint32_t bLength, bool count);
  void CopyIn(uint64_t at, const void* source, uint32_t length);
  void CopyOut(uint64_t at, void* target, uint32_t length) const;

  std::vector<uint8_t> data_;
  std::mutex producers_;
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> lostRecords_{0};
  std::atomic<uint64_t> lostBytes_{0};
  std::vector<uint8_t> scratch_;  // the consumer's copy of one entry
};

template <typename F>
uint64_t CaptureRing::Drain(F&& f) {
  uint64_t read = read_.load(std::memory_order_relaxed);
  const uint64_t write = write_.load(std::memory_order_acquire);
  uint64_t entries = 0;
  while (read < write) {
    CaptureEntryHead head;
    CopyOut(read, &head, sizeof head);
    if (scratch_.size() < head.length) scratch_.resize(head.length);
    CopyOut(read + sizeof head, scratch_.data(), head.length);
    read += sizeof head + head.length;
    read_.store(read, std::memory_order_release);
    f(static_cast<const CaptureEntryHead&>(head), static_cast<const uint8_t*>(scratch_.data()));
    ++entries;
  }
  return entries;
}
