// s_CBaseQueue: a ring of variable-length records on a memory block that the
// caller supplies.
//
// The block is a 16-byte header (QueueBlockHeader) followed by the data area.
// A record is a 4-byte record header (magic, total length), for records of two
// to four parts a 12-byte sub-header with the part lengths, and the parts'
// bytes; a record may wrap from the end of the data area to its start. Every
// operation checks the ring's consistency and, on a failure, stores a numbered
// error text ("<pid> SrvUnit\DataQueue\s_CBaseQueue-<location>:<text>").
//
// Write copies the parts straight into the ring and Read copies them straight
// into the caller's buffers (at most two pieces per part at the wrap); no
// allocation ever happens. Positions are published only after the bytes are
// copied: the write position with release order after the writer's copies, the
// read position with release order after the reader's copies, each side reading
// the other's position with acquire order. One writer and one reader may
// therefore run at the same time without a lock; several writers, or several
// readers, must be serialised by the caller (s_CLocalMtxQueue does that).
// Attach, Detach and Reset must not run while another thread uses the ring.
// The block must stay alive while attached and be aligned to 4 bytes.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

static_assert(std::endian::native == std::endian::little,
              "the queue block and its records are little-endian");

// Results of the queue operations.
constexpr int32_t kQueueBadArgument = -1;
constexpr int32_t kQueueNotOpen = -2;
constexpr int32_t kQueueConfused = -3;
constexpr int32_t kQueueTooSmall = -4;  // block size, or a read buffer
constexpr int32_t kQueueTooLarge = -5;
constexpr int32_t kQueueBadPart = -6;
constexpr int32_t kQueueRecordTooLong = -7;
constexpr int32_t kQueueNoSpace = -8;

constexpr uint32_t kQueueBlockMagic = 0x43515545;  // bytes 45 55 51 43, "EUQC"
constexpr uint16_t kQueueSingleMagic = 0x5144;     // bytes 44 51, "DQ"
constexpr uint16_t kQueueMultiMagic = 0x514D;      // bytes 4D 51, "MQ"
constexpr uint16_t kQueuePartsMagic = 0x5153;      // bytes 53 51, "SQ"
constexpr uint32_t kQueueMaxTotal = 0xFFE0;        // a total length stays below this
constexpr uint32_t kQueueMinBlock = 2064;
constexpr uint32_t kQueueMaxBlock = 0x7FFFFFFF;
constexpr int kQueueMaxParts = 4;

// The 16-byte header at the start of the block.
struct QueueBlockHeader {
  uint32_t magic;     // kQueueBlockMagic
  uint32_t writePos;  // 0 <= writePos < capacity
  uint32_t capacity;  // size of the data area in bytes
  uint32_t readPos;   // 0 <= readPos < capacity; equal positions: empty
};
static_assert(sizeof(QueueBlockHeader) == 16);
static_assert(offsetof(QueueBlockHeader, magic) == 0);
static_assert(offsetof(QueueBlockHeader, writePos) == 4);
static_assert(offsetof(QueueBlockHeader, capacity) == 8);
static_assert(offsetof(QueueBlockHeader, readPos) == 12);

// In front of every record in the ring.
struct QueueRecordHeader {
  uint16_t magic;  // kQueueSingleMagic or kQueueMultiMagic
  uint16_t total;  // parts (+ 12 for the sub-header), never this header
};
static_assert(sizeof(QueueRecordHeader) == 4);
static_assert(offsetof(QueueRecordHeader, total) == 2);

// After the record header of a record of two to four parts.
struct QueuePartsHeader {
  uint16_t count;                   // 1 to 4
  uint16_t magic;                   // kQueuePartsMagic
  uint16_t length[kQueueMaxParts];  // 0 for parts beyond the count
};
static_assert(sizeof(QueuePartsHeader) == 12);
static_assert(offsetof(QueuePartsHeader, magic) == 2);
static_assert(offsetof(QueuePartsHeader, length) == 4);

// The caller's description of a record to write.
struct QueueWriteList {
  uint16_t count;                    // 1 to 4
  uint16_t length[kQueueMaxParts];   // length of part 1 to 4
  const void* data[kQueueMaxParts];  // part 1 to 4
};
static_assert(offsetof(QueueWriteList, length) == 2);
static_assert(offsetof(QueueWriteList, data) == 16);
static_assert(sizeof(QueueWriteList) == 48);

// The caller's buffers for a record to read.
struct QueueReadList {
  uint16_t count;                       // 1 to 4
  uint16_t readLength[kQueueMaxParts];  // output: bytes read into buffer 1 to 4
  uint16_t size[kQueueMaxParts];        // size of buffer 1 to 4
  void* buffer[kQueueMaxParts];         // buffer 1 to 4
};
static_assert(offsetof(QueueReadList, readLength) == 2);
static_assert(offsetof(QueueReadList, size) == 10);
static_assert(offsetof(QueueReadList, buffer) == 24);
static_assert(sizeof(QueueReadList) == 56);

class s_CBaseQueue {
 public:
  static constexpr std::size_t kErrorTextSize = 512;

  s_CBaseQueue();
  virtual ~s_CBaseQueue();
  s_CBaseQueue(const s_CBaseQueue&) = delete;
  s_CBaseQueue& operator=(const s_CBaseQueue&) = delete;

  // Lays a new, empty ring over `block` of `size` bytes (header included):
  // 0; -1 null block; -4 size below 2064; -5 size above 0x7FFFFFFF.
  int32_t Attach(void* block, uint32_t size);
  // Forgets the block and marks the ring closed.
  void Detach();
  // The total length stored, or negative.
  int32_t Write(const QueueWriteList* list);
  // The sum of the part lengths read, 0 when empty, or negative. A record is
  // never read in part: on -4 (a buffer too small) it stays at the head.
  int32_t Read(QueueReadList* list);
  // Both positions to 0: 0, or -2 when not open.
  int32_t Reset();
  // The block header, or null (with an error text) when not open.
  QueueBlockHeader* GetHeader();
  // The text of the last failure, NUL-terminated.
  const char* GetLastErrorText() const { return lastError_; }

  bool IsOpen() const { return open_ != 0; }

 protected:
  // Stores `text` as the last-error text; safe against a concurrent store.
  void StoreErrorText(const char* text);
  // Stores prefix + the formatted text as the last-error text (cut to the
  // text's room) and returns `result`.
  int32_t StoreFailure(int32_t result, const char* prefix, const char* format, va_list args);
  // Copies the last-error text into `out` (kErrorTextSize bytes) under the
  // same lock, so that a reader never sees a text half written.
  void CopyErrorText(char* out);

  // Position access for the locked queue (both sides' locks held, or the
  // side that owns the position).
  uint32_t LoadReadPos() const;
  uint32_t LoadWritePos() const;
  void StorePositions(uint32_t readPos, uint32_t writePos);
  void StoreReadPos(uint32_t readPos);
  uint32_t Capacity() const { return capacity_; }

 private:
  int32_t Fail(int32_t result, int location, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Copy `n` bytes (n <= capacity) into or out of the ring at `pos`, wrapping
  // at the end of the data area; return the position after them.
  uint32_t CopyIn(uint32_t pos, const void* source, uint32_t n);
  uint32_t CopyOut(uint32_t pos, void* target, uint32_t n) const;

  uint8_t open_ = 0;
  uint8_t* data_ = nullptr;
  QueueBlockHeader* header_ = nullptr;
  char lastError_[kErrorTextSize] = {};
  // Kept apart from the header so that a damaged header never widens the
  // range the copies may touch.
  uint32_t capacity_ = 0;
  std::mutex errorLock_;
};
