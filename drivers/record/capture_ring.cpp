/*
 * Entries lie back to back in a byte array, each a fixed head followed by its payload, and may
 * wrap around the end. write_ and read_ only grow, so their difference is the room in use and
 * their remainder by the size is the place in the array.
 */
#include "drivers/record/capture_ring.h"

#include <cstring>

// The storage is allocated once, so storing an entry never allocates.
CaptureRing::CaptureRing(uint32_t capacity) : data_(capacity) {}

bool CaptureRing::Put(uint8_t kind, uint64_t monoNs, int64_t wallNs, const void* a,
                      uint32_t aLength, const void* b, uint32_t bLength) {
  return Store(kind, monoNs, wallNs, a, aLength, b, bLength, true);
}

bool CaptureRing::TryPut(uint8_t kind, uint64_t monoNs, int64_t wallNs, const void* a,
                         uint32_t aLength, const void* b, uint32_t bLength) {
  return Store(kind, monoNs, wallNs, a, aLength, b, bLength, false);
}

bool CaptureRing::Store(uint8_t kind, uint64_t monoNs, int64_t wallNs, const void* a,
                        uint32_t aLength, const void* b, uint32_t bLength, bool count) {
  const uint64_t need = sizeof(CaptureEntryHead) + static_cast<uint64_t>(aLength) + bLength;
  std::lock_guard<std::mutex> hold(producers_);
  // Relaxed is enough, since write_ changes only under the mutex held here. The acquire on read_
  // pairs with Drain's release, so room counted as free has already been copied out.
  const uint64_t write = write_.load(std::memory_order_relaxed);
  const uint64_t used = write - read_.load(std::memory_order_acquire);
  // With 1000 bytes, write 1500 and read 900, 600 are used and 400 free: a payload of 376 plus the
  // 24-byte head just fits. An entry larger than the whole ring never does.
  if (need > data_.size() - used) {
    if (!count) return false;
    lostRecords_.fetch_add(1, std::memory_order_relaxed);
    lostBytes_.fetch_add(aLength + bLength, std::memory_order_relaxed);
    return false;
  }
  CaptureEntryHead head{};
  head.length = aLength + bLength;
  head.kind = kind;
  head.monoNs = monoNs;
  head.wallNs = wallNs;
  CopyIn(write, &head, sizeof head);
  if (aLength > 0) CopyIn(write + sizeof head, a, aLength);
  if (bLength > 0) CopyIn(write + sizeof head + aLength, b, bLength);
  // Must stay after the copies: it is what makes the entry visible to Drain.
  write_.store(write + need, std::memory_order_release);
  return true;
}

void CaptureRing::CopyIn(uint64_t at, const void* source, uint32_t length) {
  const size_t size = data_.size();
  const size_t offset = static_cast<size_t>(at % size);
  // With a size of 1000, 24 bytes at position 1990 start at offset 990: 10 fit before the end and
  // 14 go to the front.
  const size_t first = length < size - offset ? length : size - offset;
  std::memcpy(data_.data() + offset, source, first);
  if (first < length) {
    std::memcpy(data_.data(), static_cast<const uint8_t*>(source) + first, length - first);
  }
}

void CaptureRing::CopyOut(uint64_t at, void* target, uint32_t length) const {
  const size_t size = data_.size();
  const size_t offset = static_cast<size_t>(at % size);
  const size_t first = length < size - offset ? length : size - offset;
  std::memcpy(target, data_.data() + offset, first);
  if (first < length) {
    std::memcpy(static_cast<uint8_t*>(target) + first, data_.data(), length - first);
  }
}
