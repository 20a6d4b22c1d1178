// BroadcastCounters: the datagrams the broadcast socket sent and failed to
// send since the process started, in all and per destination address. A
// destination keeps its slot (and its counts) across the daily reload of
// the destination list; at most kMaxDestinationSlots addresses are counted
// one by one, the rest only in the totals.
//
// Thread-safety: the counts are relaxed atomics added under the broadcast
// lock and read by any thread without it. A slot's address is written once,
// before its first count, with release order; a reader that sees the address
// (acquire) sees a slot in use.
#pragma once

#include <atomic>
#include <cstdint>

struct BroadcastCounters {
  static constexpr int kMaxDestinationSlots = 64;

  struct Destination {
    std::atomic<uint32_t> address{0};  // host order; 0: slot free
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> failed{0};
  };

  // Slots 0 .. slotsUsed-1 hold an address; a reader loads slotsUsed first.
  // The slot of an address (taken when new), or -1 when every slot is in use.
  // Called under the broadcast lock.
  int32_t SlotOf(uint32_t address) {
    for (int32_t i = 0; i < kMaxDestinationSlots; ++i) {
      const uint32_t held = destinations[i].address.load(std::memory_order_relaxed);
      if (held == address && used[i]) return i;
      if (!used[i]) {
        used[i] = true;
        destinations[i].address.store(address, std::memory_order_release);
        slotsUsed.store(i + 1, std::memory_order_release);
        return i;
      }
    }
    return -1;
  }

  // Under the broadcast lock, which serialises the writers: relaxed loads and
  // stores, no atomic read-modify-write.
  void NoteSend(int32_t slot, bool ok) {
    AddOne(ok ? datagramsSent : datagramsFailed);
    if (slot < 0) return;
    Destination& d = destinations[slot];
    AddOne(ok ? d.sent : d.failed);
  }

  std::atomic<uint64_t> datagramsSent{0};
  std::atomic<uint64_t> datagramsFailed{0};
  Destination destinations[kMaxDestinationSlots];
  std::atomic<int32_t> slotsUsed{0};

 private:
  static void AddOne(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  bool used[kMaxDestinationSlots] = {};  // under the broadcast lock only
};

extern BroadcastCounters g_broadcastCounters;
inline BroadcastCounters& TheBroadcastCounters() { return g_broadcastCounters; }
