// The locked ring: writers under the write lock, readers under the read lock,
// waiting in bounded slices on the events (or sleeping), and a Close that waits
// for every operation inside the queue to leave before it frees anything.
#include "SrvUnit/queue/local_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "foundation/stopwatch.h"
#include "foundation/system_info.h"

namespace {

constexpr const char* kSource = "SrvUnit\\DataQueue\\s_CLocalMtxQueue";
constexpr const char* kTextNotOpen = "队列已经关闭或没有打开不能操作";
constexpr uint32_t kWaitLineIntervalMs = 1000;

void PrintConsoleLine(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

s_CLocalMtxQueue::Operation::Operation(const s_CLocalMtxQueue* queue, std::atomic<int32_t>* count)
    : count_(count) {
  count_->fetch_add(1, std::memory_order_seq_cst);
  entered_ = queue->Accepting();
}

s_CLocalMtxQueue::Operation::~Operation() { count_->fetch_sub(1, std::memory_order_seq_cst); }

s_CLocalMtxQueue::Waiter::~Waiter() {
  if (announced_) count_->fetch_sub(1, std::memory_order_seq_cst);
}

void s_CLocalMtxQueue::Waiter::Announce() {
  announced_ = true;
  count_->fetch_add(1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Signals `event` only when a waiter has announced itself. The fence pairs with
// the one in Announce: either the waiter's next look at the ring sees what was
// just published, or this load sees the waiter.
void s_CLocalMtxQueue::WakeIfWaiting(MEvent* event, const std::atomic<int32_t>& waiters) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waiters.load(std::memory_order_relaxed) > 0) event->Set();
}

s_CLocalMtxQueue::s_CLocalMtxQueue() = default;

s_CLocalMtxQueue::~s_CLocalMtxQueue() { Close(); }

int32_t s_CLocalMtxQueue::Fail(int32_t result, long location, const char* format, ...) {
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "%ld %s-%ld:", static_cast<long>(MSystemInfo::ProcessId()),
                kSource, location);
  va_list args;
  va_start(args, format);
  StoreFailure(result, prefix, format, args);
  va_end(args);
  return result;
}

const char* s_CLocalMtxQueue::GetLastErrorText() {
  thread_local char copy[kErrorTextSize];
  CopyErrorText(copy);
  return copy;
}

int32_t s_CLocalMtxQueue::Create(uint32_t size, bool useEvents) {
  if (size < kMinSize) {
    return Fail(kQueueTooSmall, 255, "初始化数据长度[%u]不得小于%u", size, kMinSize);
  }
  MAutoLock life(&lifeLock_);
  Close();

  const uint64_t blockSize = static_cast<uint64_t>(size) + sizeof(QueueBlockHeader);
  block_ = new (std::nothrow) uint8_t[blockSize];
  if (block_ == nullptr) {
    return Fail(kQueueBadArgument, 263, "分配内存长度[%u]错误%d", size, ENOMEM);
  }
  const int32_t attached =
      Attach(block_, static_cast<uint32_t>(std::min<uint64_t>(blockSize, UINT32_MAX)));
  if (attached != 0) {
    delete[] block_;
    block_ = nullptr;
    return attached;
  }
  if (!useEvents) {
    useEvents_ = false;
    accepting_.store(true, std::memory_order_seq_cst);
    return 0;
  }
  const int32_t space = spaceEvent_.Create();
  const int32_t data = dataEvent_.Create();
  if (space != 1 || data != 1) {
    const int32_t code = space != 1 ? space : data;
    Close();
    return Fail(kQueueBadArgument, 280, "分配事件错误%d", static_cast<int>(code & 0x7FFFFFFF));
  }
  useEvents_ = true;
  accepting_.store(true, std::memory_order_seq_cst);
  return 0;
}

void s_CLocalMtxQueue::Close() {
  MAutoLock life(&lifeLock_);
  accepting_.store(false, std::memory_order_seq_cst);
  // Every operation that entered before the store above is counted; wake the
  // waiting ones until all have left. Later arrivals see the queue closed and
  // leave without touching the ring.
  while (writersInFlight_.load(std::memory_order_seq_cst) > 0 ||
         readersInFlight_.load(std::memory_order_seq_cst) > 0) {
    spaceEvent_.Set();
    dataEvent_.Set();
    MSleep(1);
  }
  {
    MAutoLock writeHold(&writeLock_);
    MAutoLock readHold(&readLock_);
    Detach();
  }
  useEvents_ = false;
  spaceEvent_.Close();
  dataEvent_.Close();
  delete[] block_;
  block_ = nullptr;
}

int32_t s_CLocalMtxQueue::WaitSlice(int32_t timeoutMs, uint32_t firstFailTick) {
  if (timeoutMs == 0) return -1;
  if (timeoutMs < 0) return kWaitSliceMs;
  const int32_t remaining = timeoutMs - static_cast<int32_t>(GetTickCount32() - firstFailTick);
  if (remaining <= 0) return -1;
  return std::min(remaining, kWaitSliceMs);
}

void s_CLocalMtxQueue::NoteWriterWait(const char* line) {
  // A full ring makes every writer wait again and again: print the line at
  // most once a second, not once per wait.
  const uint32_t now = GetTickCount32();
  uint64_t last = lastWaitLine_.load(std::memory_order_relaxed);
  for (;;) {
    if ((last >> 32) != 0 && now - static_cast<uint32_t>(last) < kWaitLineIntervalMs) return;
    const uint64_t next = (uint64_t{1} << 32) | now;
    if (lastWaitLine_.compare_exchange_weak(last, next, std::memory_order_relaxed)) break;
  }
  PrintConsoleLine(line);
}

int32_t s_CLocalMtxQueue::Write(const QueueWriteList* list, int32_t timeoutMs) {
  Operation operation(this, &writersInFlight_);
  if (!operation.entered()) return Fail(kQueueNotOpen, 456, "%s", kTextNotOpen);

  bool failedBefore = false;
  uint32_t firstFailTick = 0;
  Waiter waiter(&spaceWaiters_);
  for (;;) {
    int32_t result;
    {
      MAutoLock writeHold(&writeLock_);
      // Start again at the front while the ring is empty, so that records
      // seldom wrap.
      const uint32_t writePos = LoadWritePos();
      if (writePos == LoadReadPos() && writePos > Capacity() / 2) {
        MAutoLock readHold(&readLock_);
        if (LoadWritePos() == LoadReadPos()) StorePositions(0, 0);
      }
      result = s_CBaseQueue::Write(list);
      if (result > 0) {
        if (useEvents_) WakeIfWaiting(&dataEvent_, dataWaiters_);
      } else if (result == kQueueConfused) {
        PrintConsoleLine("write Queue ErrConfusion\n");
        MAutoLock readHold(&readLock_);
        StorePositions(0, 0);
      }
    }
    if (result != kQueueNoSpace) return result;

    if (!failedBefore) {
      failedBefore = true;
      firstFailTick = GetTickCount32();
    }
    const int32_t wait = WaitSlice(timeoutMs, firstFailTick);
    if (wait < 0) return kQueueNoSpace;
    if (useEvents_ && !waiter.announced()) {
      waiter.Announce();
      continue;  // a reader that freed space before it saw us did not signal
    }
    waitsBegun_.fetch_add(1, std::memory_order_relaxed);
    if (useEvents_) {
      NoteWriterWait("use event wait Write data\n");
      spaceEvent_.Wait(wait);
    } else {
      NoteWriterWait("use sleep wait Write data\n");
      MSleep(static_cast<uint32_t>(wait));
    }
    if (!Accepting()) return kQueueNoSpace;
  }
}

int32_t s_CLocalMtxQueue::Read(QueueReadList* list, int32_t timeoutMs) {
  Operation operation(this, &readersInFlight_);
  if (!operation.entered()) return Fail(kQueueNotOpen, 362, "%s", kTextNotOpen);

  bool failedBefore = false;
  uint32_t firstFailTick = 0;
  Waiter waiter(&dataWaiters_);
  for (;;) {
    // Emptiness is tested without the lock; the read under the lock decides.
    if (LoadReadPos() != LoadWritePos()) {
      MAutoLock readHold(&readLock_);
      const int32_t result = s_CBaseQueue::Read(list);
      if (result > 0) {
        if (useEvents_) WakeIfWaiting(&spaceEvent_, spaceWaiters_);
      } else if (result == kQueueConfused) {
        PrintConsoleLine("Read Queue ErrConfusion\n");
        StoreReadPos(LoadWritePos());
      }
      if (result != 0) return result;
    }

    if (!failedBefore) {
      failedBefore = true;
      firstFailTick = GetTickCount32();
    }
    const int32_t wait = WaitSlice(timeoutMs, firstFailTick);
    if (wait < 0) return 0;
    if (useEvents_ && !waiter.announced()) {
      waiter.Announce();
      continue;  // a writer that stored a record before it saw us did not signal
    }
    waitsBegun_.fetch_add(1, std::memory_order_relaxed);
    if (useEvents_) {
      dataEvent_.Wait(wait);
    } else {
      MSleep(static_cast<uint32_t>(wait));
    }
    if (!Accepting()) return 0;
  }
}

int32_t s_CLocalMtxQueue::Write2(const void* data1, uint16_t length1, const void* data2,
                                 uint16_t length2, int32_t timeoutMs) {
  QueueWriteList list{};
  list.count = 2;
  list.length[0] = length1;
  list.length[1] = length2;
  list.data[0] = data1;
  list.data[1] = data2;
  return Write(&list, timeoutMs);
}

int32_t s_CLocalMtxQueue::Read2(void* buffer1, uint16_t size1, uint32_t* length1, void* buffer2,
                                uint16_t size2, uint32_t* length2, int32_t timeoutMs) {
  if (length1 == nullptr || length2 == nullptr) {
    return Fail(kQueueBadArgument, 164, "输入的参数错误");
  }
  QueueReadList list{};
  list.count = 2;
  list.size[0] = size1;
  list.size[1] = size2;
  list.buffer[0] = buffer1;
  list.buffer[1] = buffer2;
  const int32_t result = Read(&list, timeoutMs);
  if (result > 0) {
    *length1 = list.readLength[0];
    *length2 = list.readLength[1];
  }
  return result;
}
