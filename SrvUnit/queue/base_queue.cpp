// The record ring: consistency checks in a fixed order, each with its result,
// location number and text; straight copies between the caller and the ring.
#include "SrvUnit/queue/base_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/system_info.h"

namespace {

// Keeps variable-length records in a ring over the attached block, with its two positions in the
// block's header. Write checks its arguments and the free space, copies headers and parts through
// CopyIn, and publishes the new write position last; Read mirrors this with CopyOut and the read
// position. A failure before that last store therefore leaves the ring as it was. Attach must
// succeed before either works, and every refusal goes through Fail, which records a text and hands
// back the result code.
constexpr const char* kSource = "SrvUnit\\DataQueue\\s_CBaseQueue";

constexpr const char* kTextArguments = "输入的参数错误";
constexpr const char* kTextNotOpen = "队列已经关闭或没有打开不能操作";

// atomic_ref gives atomic access to the plain integers of the block header, so the header keeps
// its fixed layout; it relies on the block's 4-byte alignment.
uint32_t LoadAcquire(uint32_t& field) {
  return std::atomic_ref<uint32_t>(field).load(std::memory_order_acquire);
}
void StoreRelease(uint32_t& field, uint32_t value) {
  std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
}

}  // namespace

s_CBaseQueue::s_CBaseQueue() = default;
s_CBaseQueue::~s_CBaseQueue() = default;

int32_t s_CBaseQueue::StoreFailure(int32_t result, const char* prefix, const char* format,
                                   va_list args) {
  // The text is formatted on the stack, so errorLock_ is held only for the final copy.
  char text[kErrorTextSize];
  int used = std::snprintf(text, sizeof text, "%s", prefix);
  if (used < 0) used = 0;
  if (static_cast<std::size_t>(used) < sizeof text) {
    std::vsnprintf(text + used, sizeof text - used, format, args);
  }
  StoreErrorText(text);
  return result;
}

// The location number identifies the check that failed. Returning the result lets callers refuse
// and report in one statement.
int32_t s_CBaseQueue::Fail(int32_t result, int location, const char* format, ...) {
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "%d %s-%d:", MSystemInfo::ProcessId(), kSource, location);
  va_list args;
  va_start(args, format);
  StoreFailure(result, prefix, format, args);
  va_end(args);
  return result;
}

void s_CBaseQueue::StoreErrorText(const char* text) {
  std::lock_guard<std::mutex> hold(errorLock_);
  std::size_t n = std::min(std::strlen(text), kErrorTextSize - 1);
  std::memcpy(lastError_, text, n);
  lastError_[n] = '\0';
}

void s_CBaseQueue::CopyErrorText(char* out) {
  std::lock_guard<std::mutex> hold(errorLock_);
  std::memcpy(out, lastError_, kErrorTextSize);
}

int32_t s_CBaseQueue::Attach(void* block, uint32_t size) {
  // Detaching first means that a refused Attach leaves the queue closed, even if it was open
  // before.
  Detach();
  if (block == nullptr) return Fail(kQueueBadArgument, 522, "初始化指针为NULL");
  if (size < kQueueMinBlock) {
    return Fail(kQueueTooSmall, 527, "初始化数据长度[%u]不得小于%u", size, kQueueMinBlock);
  }
  // The upper bound keeps sums such as capacity_ - readPos + writePos within 32 bits.
  if (size > kQueueMaxBlock) {
    return Fail(kQueueTooLarge, 532, "初始化数据长度[%u]不得大于%u", size, kQueueMaxBlock);
  }
  header_ = static_cast<QueueBlockHeader*>(block);
  // Zeroing the header sets both positions to 0, so records already in the block are discarded.
  std::memset(header_, 0, sizeof(QueueBlockHeader));
  header_->magic = kQueueBlockMagic;
  // The smallest block, 2064 bytes, leaves 2048 for data.
  capacity_ = size - static_cast<uint32_t>(sizeof(QueueBlockHeader));
  header_->capacity = capacity_;
  data_ = static_cast<uint8_t*>(block) + sizeof(QueueBlockHeader);
  open_ = 1;
  return 0;
}

void s_CBaseQueue::Detach() {
  open_ = 0;
  data_ = nullptr;
  header_ = nullptr;
  capacity_ = 0;
}

int32_t s_CBaseQueue::Reset() {
  if (!open_) return Fail(kQueueNotOpen, 670, "%s", kTextNotOpen);
  StorePositions(0, 0);
  return 0;
}

QueueBlockHeader* s_CBaseQueue::GetHeader() {
  if (!open_) {
    Fail(0, 617, "队列已经关闭或初始化,不能操作");
    return nullptr;
  }
  return header_;
}

uint32_t s_CBaseQueue::LoadReadPos() const { return LoadAcquire(header_->readPos); }
uint32_t s_CBaseQueue::LoadWritePos() const { return LoadAcquire(header_->writePos); }

void s_CBaseQueue::StorePositions(uint32_t readPos, uint32_t writePos) {
  // These are two separate stores, not one atomic step: a thread running in between would pair the
  // new write position with the old read position.
  StoreRelease(header_->writePos, writePos);
  StoreRelease(header_->readPos, readPos);
}

void s_CBaseQueue::StoreReadPos(uint32_t readPos) { StoreRelease(header_->readPos, readPos); }

uint32_t s_CBaseQueue::CopyIn(uint32_t pos, const void* source, uint32_t n) {
  // A position equal to the capacity (never written by the ring itself) wraps.
  uint32_t first = pos < capacity_ ? std::min(n, capacity_ - pos) : 0;
  const uint8_t* from = static_cast<const uint8_t*>(source);
  if (first > 0) std::memcpy(data_ + pos, from, first);
  // The rest continues at the start of the data area. With capacity 2048, pos 2040 and n 20, 8
  // bytes go to the end, 12 to the start, and 12 is returned.
  if (n > first) {
    std::memcpy(data_, from + first, n - first);
    return n - first;
  }
  pos += first;
  // A copy that ends exactly at the end returns 0, which keeps stored positions below the
  // capacity.
  return pos >= capacity_ ? 0 : pos;
}

uint32_t s_CBaseQueue::CopyOut(uint32_t pos, void* target, uint32_t n) const {
  uint32_t first = pos < capacity_ ? std::min(n, capacity_ - pos) : 0;
  uint8_t* to = static_cast<uint8_t*>(target);
  if (first > 0) std::memcpy(to, data_ + pos, first);
  if (n > first) {
    std::memcpy(to + first, data_, n - first);
    return n - first;
  }
  pos += first;
  return pos >= capacity_ ? 0 : pos;
}

int32_t s_CBaseQueue::Write(const QueueWriteList* list) {
  if (list == nullptr || list->count < 1 || list->count > kQueueMaxParts) {
    return Fail(kQueueBadArgument, 308, "%s", kTextArguments);
  }
  if (!open_) return Fail(kQueueNotOpen, 314, "%s", kTextNotOpen);

  const int count = list->count;
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (list->length[i] < 1 || list->data[i] == nullptr) {
      return Fail(kQueueBadPart, 324, "第%d个写入长度%d不能小于%d或地址为空", i + 1,
                  static_cast<int>(list->length[i]), 1);
    }
    // Four 16-bit lengths cannot overflow the 32-bit sum; the limit below then makes it fit the
    // 16-bit total field.
    total += list->length[i];
  }
  const bool multi = count > 1;
  if (multi) total += sizeof(QueuePartsHeader);
  // The second limit refuses what could not fit even an empty ring: with capacity 2048 the longest
  // total is 2043, which with its record header takes 2047 bytes.
  if (total >= kQueueMaxTotal || total >= capacity_ - 4) {
    return Fail(kQueueRecordTooLong, 344, "写入长度%u不能大于等于%u或%u", total, kQueueMaxTotal,
                capacity_ - 4);
  }

  // The read position belongs to the reader: acquire, so that its copies out
  // of the space about to be reused are complete.
  const uint32_t readPos = LoadAcquire(header_->readPos);
  // Relaxed order is enough here because only the writing side advances this position.
  const uint32_t writePos =
      std::atomic_ref<uint32_t>(header_->writePos).load(std::memory_order_relaxed);
  // Equal positions give the whole capacity. With capacity 2048, writePos 2000 and readPos 100,
  // space is 148, so a total of 143 fits and 144 does not.
  const uint32_t space = writePos < readPos ? readPos - writePos : capacity_ - writePos + readPos;
  if (capacity_ < space || capacity_ < readPos || capacity_ < writePos) {
    return Fail(kQueueConfused, 364, "队列混乱错误");
  }
  // Strictly below, so that a full ring never looks empty.
  if (!(total + sizeof(QueueRecordHeader) < space)) {
    return Fail(kQueueNoSpace, 371, "没有足够的空间");
  }

  // Both headers are assembled here and copied in one call, since they too may wrap at the end of
  // the ring.
  uint8_t heads[sizeof(QueueRecordHeader) + sizeof(QueuePartsHeader)] = {};
  QueueRecordHeader record{multi ? kQueueMultiMagic : kQueueSingleMagic,
                           static_cast<uint16_t>(total)};
  std::memcpy(heads, &record, sizeof record);
  uint32_t headBytes = sizeof record;
  if (multi) {
    QueuePartsHeader parts{};
    parts.count = static_cast<uint16_t>(count);
    parts.magic = kQueuePartsMagic;
    for (int i = 0; i < count; ++i) parts.length[i] = list->length[i];
    std::memcpy(heads + headBytes, &parts, sizeof parts);
    headBytes += sizeof parts;
  }
  uint32_t pos = CopyIn(writePos, heads, headBytes);
  for (int i = 0; i < count; ++i) pos = CopyIn(pos, list->data[i], list->length[i]);

  // Until this store the reader cannot see the record, so it must stay after all copies.
  StoreRelease(header_->writePos, pos);
  return static_cast<int32_t>(total);
}

int32_t s_CBaseQueue::Read(QueueReadList* list) {
  if (list == nullptr || list->count < 1 || list->count > kQueueMaxParts || list->size[0] == 0 ||
      list->buffer[0] == nullptr) {
    return Fail(kQueueBadArgument, 188, "%s", kTextArguments);
  }
  if (!open_) return Fail(kQueueNotOpen, 194, "%s", kTextNotOpen);

  // The write position belongs to the writer: acquire, so that the bytes it
  // published are visible.
  const uint32_t writePos = LoadAcquire(header_->writePos);
  const uint32_t readPos = LoadAcquire(header_->readPos);
  if (readPos == writePos) return 0;
  // With capacity 2048, readPos 2000 and writePos 100, 148 bytes are readable.
  const uint32_t readable =
      readPos < writePos ? writePos - readPos : capacity_ - readPos + writePos;
  if (readable < sizeof(QueueRecordHeader) || readPos > capacity_ || writePos > capacity_) {
    return Fail(kQueueConfused, 214, "队列混乱可读长度过小,或位置错误");
  }

  QueueRecordHeader record;
  uint32_t pos = CopyOut(readPos, &record, sizeof record);
  // The subtraction cannot wrap below zero, because readable was found to hold at least a record
  // header.
  if ((record.magic != kQueueSingleMagic && record.magic != kQueueMultiMagic) || record.total < 1 ||
      record.total > readable - sizeof(QueueRecordHeader) || record.total > kQueueMaxTotal) {
    return Fail(kQueueConfused, 231, "队列混乱读入数据头错误");
  }

  int parts = 1;
  // A single record is handled as one part whose length is the total, so both kinds share the loop
  // below.
  uint16_t lengths[kQueueMaxParts] = {record.total, 0, 0, 0};
  int32_t total = record.total;
  if (record.magic == kQueueMultiMagic) {
    QueuePartsHeader sub;
    pos = CopyOut(pos, &sub, sizeof sub);
    if (sub.magic != kQueuePartsMagic || sub.count < 1 || sub.count > kQueueMaxParts) {
      return Fail(kQueueConfused, 242, "队列混乱读入多数据头错误");
    }
    parts = sub.count;
    for (int i = 0; i < parts; ++i) lengths[i] = sub.length[i];
    // The result counts part bytes only: for parts of 10 and 20 bytes Write stores and returns 42,
    // while Read returns 30.
    total -= static_cast<int32_t>(sizeof sub);
  }

  int32_t copied = 0;
  for (int i = 0; i < parts; ++i) {
    const uint16_t length = lengths[i];
    // Earlier buffers may already be filled when a later one is refused, but the read position has
    // not moved, so a retry with larger buffers gets the whole record.
    if (i >= list->count || list->buffer[i] == nullptr || list->size[i] < length) {
      return Fail(kQueueTooSmall, 262, "读第%d个数据缓冲区过小或地址错误", i + 1);
    }
    // A damaged sub-header must not make the copy run past the record.
    if (copied + length > total) {
      return Fail(kQueueConfused, 279, "读取数据%d与写队列数据%d不符", copied + length, total);
    }
    pos = CopyOut(pos, list->buffer[i], length);
    list->readLength[i] = length;
    // A terminating NUL is added only where there is room: 6 bytes in a buffer of 10 get one at
    // index 6, 10 bytes get none.
    if (list->size[i] > length) static_cast<uint8_t*>(list->buffer[i])[length] = 0;
    copied += length;
  }
  for (int i = parts; i < list->count; ++i) list->readLength[i] = 0;
  // The loop catches lengths that exceed the total; this catches those that fall short of it.
  if (copied != total) {
    return Fail(kQueueConfused, 279, "读取数据%d与写队列数据%d不符", copied, total);
  }

  // This store hands the space back to the writer, which may overwrite it at once, so it must
  // follow the last copy.
  StoreRelease(header_->readPos, pos);
  return total;
}
