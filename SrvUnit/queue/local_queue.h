// s_CLocalMtxQueue: the record ring of s_CBaseQueue for the threads of one
// process. It owns its memory block, serialises writers with a write lock and
// readers with a read lock, and lets a writer wait for space and a reader wait
// for data, on two auto-reset events ("space" and "data") or, without events,
// by sleeping. Failures store a numbered error text
// ("<pid> SrvUnit\DataQueue\s_CLocalMtxQueue-<location>:<text>").
//
// Time-outs: 0 means one attempt; a negative value waits without limit; a
// positive value is a deadline in milliseconds from the first unsuccessful
// attempt. Every wait lasts at most 200 ms, so a closed queue is noticed within
// one slice, and a sleeping waiter (no events) tries again after each sleep.
// A writer that has to wait prints "use event wait Write data" (or "use sleep
// wait Write data") on standard output, at most once a second per queue: a
// full ring would otherwise print a line for every wait of every writer.
// A side signals the other side's event only while a waiter has announced
// itself (a waiter announces, looks at the ring once more, then waits).
//
// Thread-safety: Write, Write2, Read, Read2 and GetLastErrorText may be called
// from any threads at once. Close may run while other threads are inside, or
// waiting in, those operations: every operation registers itself in its side's
// in-flight count on entry and fails with -2 when the queue is not open; Close
// first stops new entries, then signals both events (and keeps signalling)
// until both in-flight counts are 0, and only then detaches the ring and
// releases the block and the events. A waiting writer woken by Close returns
// -8, a waiting reader 0. Create and Close are serialised with each other. The
// object itself must outlive every call made on it. GetHeader and the base
// Reset/Attach/Detach are for a single thread only (tests and tools).
#pragma once

#include <atomic>
#include <cstdint>

#include "SrvUnit/queue/base_queue.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"

class s_CLocalMtxQueue : public s_CBaseQueue {
 public:
  static constexpr uint32_t kMinSize = 2048;
  static constexpr int32_t kWaitSliceMs = 200;

  s_CLocalMtxQueue();
  ~s_CLocalMtxQueue() override;

  // A ring of `size` data bytes: 0; -4 size below 2048; -1 when the block or
  // the events cannot be made; or the failure of Attach.
  int32_t Create(uint32_t size, bool useEvents);
  void Close();

  // As the base Write; -8 when there is still no space at the time-out, -2
  // when not open.
  int32_t Write(const QueueWriteList* list, int32_t timeoutMs);
  // As the base Read; 0 when still empty at the time-out, -2 when not open.
  int32_t Read(QueueReadList* list, int32_t timeoutMs);
  int32_t Write2(const void* data1, uint16_t length1, const void* data2, uint16_t length2,
                 int32_t timeoutMs);
  // Reads into two buffers; on success stores the lengths read into *length1
  // and *length2 (both required, else -1).
  int32_t Read2(void* buffer1, uint16_t size1, uint32_t* length1, void* buffer2, uint16_t size2,
                uint32_t* length2, int32_t timeoutMs);
  // The text of the queue's last failure, copied for the calling thread; the
  // pointer stays valid until that thread's next call.
  const char* GetLastErrorText();
  // Waits begun so far by writers (for space) and readers (for data), with
  // events or sleeping: a thread counted here has committed to its wait.
  uint32_t WaitsBegun() const { return waitsBegun_.load(std::memory_order_relaxed); }

 private:
  // Registers one operation for the time it lives; entered() is false when the
  // queue is not open, and the operation must then leave at once.
  class Operation {
   public:
    Operation(const s_CLocalMtxQueue* queue, std::atomic<int32_t>* count);
    ~Operation();
    bool entered() const { return entered_; }

   private:
    std::atomic<int32_t>* count_;
    bool entered_;
  };

  // Marks one writer waiting for space (or one reader waiting for data) from
  // Announce until it goes out of scope.
  class Waiter {
   public:
    explicit Waiter(std::atomic<int32_t>* count) : count_(count) {}
    ~Waiter();
    void Announce();
    bool announced() const { return announced_; }

   private:
    std::atomic<int32_t>* count_;
    bool announced_ = false;
  };

  static void WakeIfWaiting(MEvent* event, const std::atomic<int32_t>& waiters);
  int32_t Fail(int32_t result, long location, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  bool Accepting() const { return accepting_.load(std::memory_order_seq_cst); }
  // The milliseconds to wait now, or -1 when the time is up.
  static int32_t WaitSlice(int32_t timeoutMs, uint32_t firstFailTick);
  void NoteWriterWait(const char* line);

  MEvent spaceEvent_;
  MEvent dataEvent_;
  MCriticalSection writeLock_;
  MCriticalSection readLock_;
  bool useEvents_ = false;

  uint8_t* block_ = nullptr;
  MCriticalSection lifeLock_;  // serialises Create and Close
  // Each on a cache line of its own: the writers' and the readers' counts are
  // touched on every operation, by their own side only.
  alignas(64) std::atomic<bool> accepting_{false};
  alignas(64) std::atomic<int32_t> writersInFlight_{0};
  alignas(64) std::atomic<int32_t> readersInFlight_{0};
  // Writers waiting for space and readers waiting for data: a side signals
  // the other's event only when someone waits on it.
  alignas(64) std::atomic<int32_t> spaceWaiters_{0};
  std::atomic<int32_t> dataWaiters_{0};
  std::atomic<uint32_t> waitsBegun_{0};
  // Bit 32: a wait line was printed; low 32 bits: its tick.
  std::atomic<uint64_t> lastWaitLine_{0};
};
