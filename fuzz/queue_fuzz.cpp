// The frame queue (s_CLocalMtxQueue over the s_CBaseQueue ring) against a
// FIFO model. The input is a list of operations — writes of one to four parts
// of chosen lengths (Write and Write2), reads into one to four buffers of
// chosen sizes (Read and Read2), and a fresh Create of a chosen size — run
// with time-out 0 on one thread. Every result is predicted by the model:
// what is accepted, what is refused and why (argument, part length, record
// too long, no space, buffer too small), and every read returns exactly the
// oldest record, part by part, with a NUL after a part when its buffer has
// room.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "SrvUnit/queue/local_queue.h"
#include "fuzz/support/byte_reader.h"

namespace {

using Part = std::vector<uint8_t>;
using Record = std::vector<Part>;

[[noreturn]] void Fail(const char* what, long expected, long got) {
  std::fprintf(stderr, "queue check failed: %s (expected %ld, got %ld)\n", what, expected, got);
  std::abort();
}

void Expect(const char* what, long expected, long got) {
  if (expected != got) Fail(what, expected, got);
}

class Model {
 public:
  explicit Model(uint32_t capacity) : capacity_(capacity) {}

  uint32_t Capacity() const { return capacity_; }
  bool Empty() const { return records_.empty(); }
  const Record& Front() const { return records_.front(); }
  void Pop() {
    used_ -= Stored(records_.front());
    records_.pop_front();
  }

  // The result a write of these parts must give; accepted ones are kept.
  int32_t Write(const Record& parts) {
    if (parts.empty() || parts.size() > kQueueMaxParts) return kQueueBadArgument;
    uint32_t total = 0;
    for (const Part& p : parts) {
      if (p.empty()) return kQueueBadPart;
      total += static_cast<uint32_t>(p.size());
    }
    if (parts.size() > 1) total += sizeof(QueuePartsHeader);
    if (total >= kQueueMaxTotal || total >= capacity_ - 4) return kQueueRecordTooLong;
    if (!(used_ + total + sizeof(QueueRecordHeader) < capacity_)) return kQueueNoSpace;
    records_.push_back(parts);
    used_ += Stored(parts);
    return static_cast<int32_t>(total);
  }

 private:
  static uint32_t Stored(const Record& parts) {
    uint32_t n = sizeof(QueueRecordHeader) + (parts.size() > 1 ? sizeof(QueuePartsHeader) : 0);
    for (const Part& p : parts) n += static_cast<uint32_t>(p.size());
    return n;
  }

  uint32_t capacity_;
  uint32_t used_ = 0;
  std::deque<Record> records_;
};

Part Pattern(std::size_t n, uint32_t seed) {
  Part bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

uint16_t PartLength(ByteReader& in) { return static_cast<uint16_t>(in.U16() % 2600); }

// What a read into buffers of `sizes` must give; checks the bytes on success.
void CheckRead(Model& model, const std::vector<uint16_t>& sizes,
               std::vector<std::vector<uint8_t>>& buffers, const uint16_t* readLength,
               int32_t result) {
  // The locked queue looks at the ring before it looks at the buffers.
  if (model.Empty()) return Expect("read of an empty queue", 0, result);
  if (sizes[0] == 0) return Expect("read with an empty first buffer", kQueueBadArgument, result);
  const Record& front = model.Front();
  for (std::size_t i = 0; i < front.size(); ++i) {
    if (i >= sizes.size() || sizes[i] < front[i].size()) {
      return Expect("read into a buffer too small", kQueueTooSmall, result);
    }
  }
  int32_t total = 0;
  for (const Part& p : front) total += static_cast<int32_t>(p.size());
  Expect("read result", total, result);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t want = i < front.size() ? front[i].size() : 0;
    Expect("part length read", static_cast<long>(want), readLength[i]);
    if (i >= front.size()) continue;
    if (std::memcmp(buffers[i].data(), front[i].data(), want) != 0) {
      Fail("part bytes differ", 0, static_cast<long>(i));
    }
    if (sizes[i] > want && buffers[i][want] != 0)
      Fail("no NUL after the part", 0, buffers[i][want]);
  }
  model.Pop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  s_CLocalMtxQueue queue;
  uint32_t capacity = 2048 + in.U16() % 4096;
  if (queue.Create(capacity, false) != 0) Fail("Create", 0, -1);
  Model model(capacity);
  uint32_t seed = 0;

  for (int op = 0; op < 4096 && !in.Empty(); ++op) {
    switch (in.U8() % 6) {
      case 0: {  // Write with a list of 0 … 5 parts (0 and 5 are refused)
        const int count = in.U8() % 6;
        Record parts;
        QueueWriteList list{};
        list.count = static_cast<uint16_t>(count);
        for (int i = 0; i < count; ++i) parts.push_back(Pattern(PartLength(in), ++seed));
        for (int i = 0; i < count && i < kQueueMaxParts; ++i) {
          list.length[i] = static_cast<uint16_t>(parts[i].size());
          list.data[i] = parts[i].empty() ? nullptr : parts[i].data();
        }
        const int32_t expected = model.Write(parts);
        Expect("Write", expected, queue.Write(&list, 0));
        break;
      }
      case 1: {  // Write2: header and data, as the driver callback writes a frame
        Record parts{Pattern(PartLength(in), ++seed), Pattern(PartLength(in), ++seed)};
        const int32_t expected = model.Write(parts);
        const int32_t got = queue.Write2(parts[0].empty() ? nullptr : parts[0].data(),
                                         static_cast<uint16_t>(parts[0].size()),
                                         parts[1].empty() ? nullptr : parts[1].data(),
                                         static_cast<uint16_t>(parts[1].size()), 0);
        Expect("Write2", expected, got);
        break;
      }
      case 2: {  // Read into 1 … 4 buffers
        const int count = 1 + in.U8() % kQueueMaxParts;
        std::vector<uint16_t> sizes;
        std::vector<std::vector<uint8_t>> buffers;
        QueueReadList list{};
        list.count = static_cast<uint16_t>(count);
        for (int i = 0; i < count; ++i) {
          sizes.push_back(PartLength(in));
          buffers.emplace_back(sizes.back() + 1u, 0xAA);  // one guard byte past the announced size
          list.size[i] = sizes.back();
          list.buffer[i] = buffers.back().data();
        }
        const int32_t got = queue.Read(&list, 0);
        CheckRead(model, sizes, buffers, list.readLength, got);
        for (int i = 0; i < count; ++i) {
          if (buffers[i][sizes[i]] != 0xAA) Fail("read past the buffer", i, sizes[i]);
        }
        break;
      }
      case 3: {  // Read2, as the consumer thread reads a frame
        std::vector<uint16_t> sizes{PartLength(in), PartLength(in)};
        std::vector<std::vector<uint8_t>> buffers{std::vector<uint8_t>(sizes[0] + 1u, 0xAA),
                                                  std::vector<uint8_t>(sizes[1] + 1u, 0xAA)};
        uint32_t length1 = 0xFFFF, length2 = 0xFFFF;
        const int32_t got = queue.Read2(buffers[0].data(), sizes[0], &length1, buffers[1].data(),
                                        sizes[1], &length2, 0);
        uint16_t lengths[2] = {static_cast<uint16_t>(length1), static_cast<uint16_t>(length2)};
        if (got <= 0) lengths[0] = lengths[1] = 0;
        CheckRead(model, sizes, buffers, lengths, got);
        for (int i = 0; i < 2; ++i) {
          if (buffers[i][sizes[i]] != 0xAA) Fail("Read2 past the buffer", i, sizes[i]);
        }
        break;
      }
      case 4: {  // a new ring of another size; sizes below 2048 are refused
        const uint32_t wanted = 1900 + in.U16() % 4300;
        const int32_t got = queue.Create(wanted, false);
        if (wanted < s_CLocalMtxQueue::kMinSize) {
          Expect("Create below the minimum", kQueueTooSmall, got);
          // The old ring stays as it was.
        } else {
          Expect("Create", 0, got);
          model = Model(wanted);
        }
        break;
      }
      default: {  // a read of an empty queue must never block or fail
        if (model.Empty()) {
          uint8_t b[8];
          uint32_t l1 = 0, l2 = 0;
          Expect("Read2 of an empty queue", 0, queue.Read2(b, 8, &l1, b, 8, &l2, 0));
        }
        break;
      }
    }
  }
  // Whatever is left comes out in order.
  while (!model.Empty()) {
    std::vector<uint16_t> sizes{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(0x10000, 0xAA));
    QueueReadList list{};
    list.count = 4;
    for (int i = 0; i < 4; ++i) {
      list.size[i] = sizes[i];
      list.buffer[i] = buffers[i].data();
    }
    CheckRead(model, sizes, buffers, list.readLength, queue.Read(&list, 0));
  }
  queue.Close();
  return 0;
}
