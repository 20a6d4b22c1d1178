// s_CLocalMtxQueue: creation and its errors, time-outs, the rewind to the
// front, emptying a confused ring, the throttled wait lines, producers and a
// consumer on real threads, and Close while other threads are inside.
#include "SrvUnit/queue/local_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/stopwatch.h"
#include "queue/queue_test_util.h"

namespace {

// Small rings are driven through writes, reads and Close, and results are judged by return code,
// by exact error text and by the positions in the ring header. A positive result is success, 0
// from a read means nothing came in time, -8 means no space, -2 a closed queue and -3 a ring that
// had to be emptied. The position checks rest on a record taking 4 bytes more than its data. Tests
// with a blocked thread watch the queue's count of begun waits instead of guessing a delay, and
// the producer tests recompute each record's length and content from its header.
const std::string kNotOpen = "队列已经关闭或没有打开不能操作";

// Matches may overlap, because the search resumes one character after the last hit and not after
// its end.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The list only points at the bytes of `part`, so they must live until Write returns. A temporary
// passed by the caller does, even through a wait without limit.
int32_t WriteOne(s_CLocalMtxQueue& queue, const Bytes& part, int32_t timeoutMs) {
  QueueWriteList list = WriteListOf({&part});
  return queue.Write(&list, timeoutMs);
}

// Fills the ring with records of `size` bytes until the next one no longer fits.
void Fill(s_CLocalMtxQueue& queue, uint16_t size) {
  // With a time-out of 0 a full ring ends the loop at once. Size 100 in 2048 bytes gives 19
  // records of 104 bytes, 1976 in all, and the 72 bytes left cannot take another. An error also
  // ends the loop, so the queue must be open for the ring to end up full.
  Bytes part(size, 0x5A);
  while (WriteOne(queue, part, 0) > 0) {
  }
}

TEST(LocalQueueTest, CreateCloseAndTheirErrors) {
  s_CLocalMtxQueue queue;
  Bytes part = Pattern(10, 1);
  uint8_t header[12], data[64];
  uint32_t length1 = 0, length2 = 0;

  EXPECT_EQ(WriteOne(queue, part, 0), -2);
  EXPECT_STREQ(queue.GetLastErrorText(), LockedText(456, kNotOpen).c_str());
  EXPECT_EQ(queue.Read2(header, 12, &length1, data, 64, &length2, 0), -2);
  EXPECT_STREQ(queue.GetLastErrorText(), LockedText(362, kNotOpen).c_str());
  // The queue is still closed here, yet the answer is -1 and not -2: the arguments are checked
  // before the open state.
  EXPECT_EQ(queue.Read2(header, 12, nullptr, data, 64, &length2, 0), -1);
  EXPECT_STREQ(queue.GetLastErrorText(), LockedText(164, "输入的参数错误").c_str());

  // 2047 is one below the smallest accepted size; the loop below creates a ring of exactly 2048.
  EXPECT_EQ(queue.Create(2047, true), -4);
  EXPECT_STREQ(queue.GetLastErrorText(),
               LockedText(255, "初始化数据长度[2047]不得小于2048").c_str());
  EXPECT_FALSE(queue.IsOpen());

  for (bool events : {true, false}) {
    ASSERT_EQ(queue.Create(2048, events), 0);
    EXPECT_EQ(queue.GetHeader()->capacity, 2048u);
    EXPECT_EQ(WriteOne(queue, part, 0), 10);
    ASSERT_EQ(queue.Create(4096, events), 0);  // a second Create replaces the ring
    EXPECT_EQ(queue.GetHeader()->capacity, 4096u);
    // The record written before the second Create is gone with the old ring, so the read finds
    // nothing.
    EXPECT_EQ(queue.Read2(header, 12, &length1, data, 64, &length2, 0), 0);
    queue.Close();
    // A second Close must do no harm, and the same object must open again in the next round.
    queue.Close();
    EXPECT_EQ(WriteOne(queue, part, 0), -2);
    EXPECT_STREQ(queue.GetLastErrorText(), LockedText(456, kNotOpen).c_str());
  }
}

TEST(LocalQueueTest, WriteTwoPartsReadTwoBuffers) {
  s_CLocalMtxQueue queue;
  ASSERT_EQ(queue.Create(4096, true), 0);
  Bytes head = Pattern(12, 1), frame = Pattern(300, 2);
  // Write2 reports 324 for 12 + 300 bytes, while Read2 reports the 312 bytes of data and a
  // single-part write just its data size. Callers should test a write for a positive result rather
  // than compare it with the size.
  ASSERT_EQ(queue.Write2(head.data(), 12, frame.data(), 300, 0), 324);

  Bytes header(12), data(1000);
  uint32_t length1 = 0, length2 = 0;
  ASSERT_EQ(queue.Read2(header.data(), 12, &length1, data.data(), 1000, &length2, 0), 312);
  EXPECT_EQ(length1, 12u);
  EXPECT_EQ(length2, 300u);
  EXPECT_EQ(header, head);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), data.begin()));

  // A single-part record: the second length is 0.
  ASSERT_EQ(WriteOne(queue, frame, 0), 300);
  // The buffers are swapped because a single part goes into the first one, and 12 bytes could not
  // hold 300. `length2` still holds 300 from the read before, so the 0 below shows that it is
  // really written.
  ASSERT_EQ(queue.Read2(data.data(), 1000, &length1, header.data(), 12, &length2, 0), 300);
  EXPECT_EQ(length1, 300u);
  EXPECT_EQ(length2, 0u);

  // A frame of no bytes is refused.
  EXPECT_EQ(queue.Write2(head.data(), 12, frame.data(), 0, 0), -6);
  EXPECT_STREQ(queue.GetLastErrorText(),
               BaseText(324, "第2个写入长度0不能小于1或地址为空").c_str());
}

TEST(LocalQueueTest, FullRingAndEmptyRingTimeOuts) {
  for (bool events : {true, false}) {
    SCOPED_TRACE(events ? "events" : "sleeping");
    s_CLocalMtxQueue queue;
    ASSERT_EQ(queue.Create(10000, events), 0);
    std::vector<Bytes> buffers = {Bytes(65535)};
    QueueReadList list = ReadListOf(buffers);

    EXPECT_EQ(queue.Read(&list, 0), 0);
    MStopwatch watch;
    EXPECT_EQ(queue.Read(&list, 100), 0);
    // One millisecond of tolerance, since the clock counts whole milliseconds.
    EXPECT_GE(watch.Elapsed(), 99u);

    testing::internal::CaptureStdout();
    // 9995 + 4 bytes fill 9999 of 10000, so even a record of one byte, which needs 5, no longer
    // fits.
    ASSERT_EQ(WriteOne(queue, Bytes(9995, 1), 0), 9995);
    EXPECT_EQ(WriteOne(queue, Bytes(1, 1), 0), -8);
    watch.Start();
    EXPECT_EQ(WriteOne(queue, Bytes(1, 1), 100), -8);
    EXPECT_GE(watch.Elapsed(), 99u);
    EXPECT_STREQ(queue.GetLastErrorText(), BaseText(371, "没有足够的空间").c_str());
    // The length limit comes before any waiting for space.
    EXPECT_EQ(WriteOne(queue, Bytes(65504, 1), -1), -7);
    const std::string out = testing::internal::GetCapturedStdout();
    // The two failed writes together print one line. The second mode starts well within a second
    // of the first one's line and still expects its own.
    EXPECT_EQ(CountOf(out, events ? "use event wait Write data\n" : "use sleep wait Write data\n"),
              1);
  }
}

TEST(LocalQueueTest, WaitLineIsPrintedAtMostOnceASecond) {
  s_CLocalMtxQueue queue;
  ASSERT_EQ(queue.Create(2048, true), 0);
  Fill(queue, 100);
  testing::internal::CaptureStdout();
  MStopwatch watch;
  // Forty waits of 5 ms take about 200 ms, so normally one line is allowed. On a slow machine the
  // limit grows with the time: 2300 ms allow 1 + 2 lines.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(WriteOne(queue, Bytes(100, 1), 5), -8);
  const uint32_t elapsed = watch.Elapsed();
  const int lines = CountOf(testing::internal::GetCapturedStdout(), "use event wait Write data\n");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 1 + static_cast<int>(elapsed / 1000));
}

TEST(LocalQueueTest, EmptyRingRewindsToTheFrontBeyondHalfTheCapacity) {
  s_CLocalMtxQueue queue;
  ASSERT_EQ(queue.Create(4096, true), 0);
  std::vector<Bytes> buffers = {Bytes(65535)};
  QueueReadList list = ReadListOf(buffers);
  Bytes part = Pattern(1000, 3);

  // Up to half the capacity the ring goes on where it is.
  ASSERT_EQ(WriteOne(queue, part, 0), 1000);
  ASSERT_EQ(queue.Read(&list, 0), 1000);
  ASSERT_EQ(WriteOne(queue, part, 0), 1000);
  ASSERT_EQ(queue.Read(&list, 0), 1000);
  // Two records of 1000 + 4 bytes end at 2008, just short of the 2048 that is half of 4096.
  EXPECT_EQ(queue.GetHeader()->writePos, 2008u);  // not beyond 2048
  ASSERT_EQ(WriteOne(queue, part, 0), 1000);
  EXPECT_EQ(queue.GetHeader()->writePos, 3012u);

  // Beyond half, but not empty: no rewind.
  ASSERT_EQ(WriteOne(queue, Pattern(10, 4), 0), 10);
  EXPECT_EQ(queue.GetHeader()->writePos, 3026u);
  ASSERT_EQ(queue.Read(&list, 0), 1000);
  ASSERT_EQ(queue.Read(&list, 0), 10);

  // Empty and beyond half: the next record starts at 0.
  ASSERT_EQ(WriteOne(queue, part, 0), 1000);
  EXPECT_EQ(queue.GetHeader()->readPos, 0u);
  EXPECT_EQ(queue.GetHeader()->writePos, 1004u);
  ASSERT_EQ(queue.Read(&list, 0), 1000);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), buffers[0].begin()));
}

TEST(LocalQueueTest, ReaderEmptiesAConfusedRingAndTheQueueStaysUsable) {
  s_CLocalMtxQueue queue;
  ASSERT_EQ(queue.Create(4096, true), 0);
  ASSERT_EQ(WriteOne(queue, Pattern(50, 1), 0), 50);
  ASSERT_EQ(WriteOne(queue, Pattern(60, 2), 0), 60);
  // The record area begins right after the 16-byte ring header, and the first record of a new ring
  // lies at its offset 0.
  uint8_t* area = reinterpret_cast<uint8_t*>(queue.GetHeader()) + 16;
  area[0] = 0x00;  // damage the first record's magic

  std::vector<Bytes> buffers = {Bytes(65535)};
  QueueReadList list = ReadListOf(buffers);
  testing::internal::CaptureStdout();
  EXPECT_EQ(queue.Read(&list, 0), -3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read Queue ErrConfusion\n");
  EXPECT_STREQ(queue.GetLastErrorText(), BaseText(231, "队列混乱读入数据头错误").c_str());
  // One damaged record costs the intact one behind it too. Only equal positions are required here,
  // whereas the writer's recovery below must put both at 0.
  EXPECT_EQ(queue.GetHeader()->readPos, queue.GetHeader()->writePos);  // both records gone
  EXPECT_EQ(queue.Read(&list, 0), 0);

  Bytes next = Pattern(70, 3);
  ASSERT_EQ(WriteOne(queue, next, 0), 70);
  ASSERT_EQ(queue.Read(&list, 0), 70);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), buffers[0].begin()));
}

TEST(LocalQueueTest, WriterEmptiesAConfusedRingAndTheQueueStaysUsable) {
  s_CLocalMtxQueue queue;
  ASSERT_EQ(queue.Create(4096, true), 0);
  ASSERT_EQ(WriteOne(queue, Pattern(50, 1), 0), 50);
  queue.GetHeader()->readPos = 5000;  // beyond the capacity

  testing::internal::CaptureStdout();
  // The write that finds the damage empties the ring but does not store its own record; the caller
  // has to write again.
  EXPECT_EQ(WriteOne(queue, Pattern(10, 2), 0), -3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "write Queue ErrConfusion\n");
  EXPECT_STREQ(queue.GetLastErrorText(), BaseText(364, "队列混乱错误").c_str());
  EXPECT_EQ(queue.GetHeader()->readPos, 0u);
  EXPECT_EQ(queue.GetHeader()->writePos, 0u);

  Bytes next = Pattern(70, 3);
  ASSERT_EQ(WriteOne(queue, next, 0), 70);
  std::vector<Bytes> buffers = {Bytes(65535)};
  QueueReadList list = ReadListOf(buffers);
  ASSERT_EQ(queue.Read(&list, 0), 70);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), buffers[0].begin()));
}

// Returns once a thread has begun a wait after `before` waits.
void WaitForNewWait(const s_CLocalMtxQueue& queue, uint32_t before) {
  while (queue.WaitsBegun() == before) MSleep(1);
}

// Without events a waiting writer and a waiting reader try again after each
// sleep until they succeed.
TEST(LocalQueueTest, SleepingWaitersTryAgain) {
  s_CLocalMtxQueue queue;
  ASSERT_EQ(queue.Create(2048, false), 0);
  Fill(queue, 500);
  testing::internal::CaptureStdout();
  int32_t written = 0;
  // The count must be taken before the thread starts. Taken afterwards, it could already include
  // the thread's wait, and WaitForNewWait would then loop for ever.
  uint32_t waits = queue.WaitsBegun();
  std::thread writer([&] { written = WriteOne(queue, Bytes(500, 7), -1); });
  WaitForNewWait(queue, waits);
  std::vector<Bytes> buffers = {Bytes(65535)};
  QueueReadList list = ReadListOf(buffers);
  // Four records of 504 bytes leave 32 of the 2048 free; taking one out makes room for exactly the
  // record the writer is holding.
  ASSERT_EQ(queue.Read(&list, 0), 500);
  writer.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(written, 500);

  // The ring must be empty again, or the reader below would return at once without waiting.
  while (queue.Read(&list, 0) > 0) {
  }
  int32_t read = 0;
  waits = queue.WaitsBegun();
  std::thread reader([&] { read = queue.Read(&list, -1); });
  WaitForNewWait(queue, waits);
  ASSERT_EQ(WriteOne(queue, Bytes(20, 8), 0), 20);
  reader.join();
  EXPECT_EQ(read, 20);
}

// A record of the threaded tests: a 12-byte header naming the producer, the
// sequence number and the data length, and data derived from them.
struct Stamp {
  uint32_t producer;
  uint32_t sequence;
  uint32_t length;
};
// Stamps travel as raw bytes and the consumer expects a first part of exactly this size, so there
// must be no padding.
static_assert(sizeof(Stamp) == 12);

// Gives 1 to 3000, never 0, because Write2 refuses an empty second part. Producer 0 has length 1
// for sequence 0 and 1920 for sequence 1 (7919 % 3000 + 1); producer 1 starts with 2730.
uint16_t LengthOf(uint32_t producer, uint32_t sequence) {
  return static_cast<uint16_t>(1 + (sequence * 7919u + producer * 104729u) % 3000u);
}

// Waits without limit for space, so a failure means an error or a closed queue. It is counted and
// the loop goes on, which ends quickly once the queue is closed. The pattern's seed must match the
// one the consumer uses.
void Produce(s_CLocalMtxQueue& queue, uint32_t producer, uint32_t records,
             std::atomic<int>& failures) {
  for (uint32_t sequence = 0; sequence < records; ++sequence) {
    Stamp stamp{producer, sequence, LengthOf(producer, sequence)};
    Bytes data = Pattern(stamp.length, producer * 1000003u + sequence);
    if (queue.Write2(&stamp, sizeof stamp, data.data(), static_cast<uint16_t>(data.size()), -1) <=
        0) {
      ++failures;
    }
  }
}

void RunProducersAndConsumer(int producers, uint32_t records) {
  s_CLocalMtxQueue queue;
  // The 20000 records average about 1500 bytes, some 30 MB in all, so the ring is passed through
  // hundreds of times and its end is met at many different offsets.
  ASSERT_EQ(queue.Create(64 * 1024, true), 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  testing::internal::CaptureStdout();
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back(Produce, std::ref(queue), static_cast<uint32_t>(p), records,
                         std::ref(failures));
  }
  // The next sequence number due from each producer. Records of different producers may mix
  // freely, but within one producer a lost, doubled or swapped record shows up as a mismatch.
  std::vector<uint32_t> next(producers, 0);
  Stamp stamp{};
  Bytes data(65535);
  int bad = 0;
  for (uint32_t got = 0; got < records * producers && bad == 0; ++got) {
    uint32_t length1 = 0, length2 = 0;
    // The limit of 10 seconds turns a lost record into a failure instead of a hang.
    const int32_t result =
        queue.Read2(&stamp, sizeof stamp, &length1, data.data(), 65535, &length2, 10000);
    // The producer number must be checked before it is used as an index into `next`.
    if (result <= 0 || length1 != sizeof stamp || stamp.producer >= next.size() ||
        stamp.sequence != next[stamp.producer] ||
        stamp.length != LengthOf(stamp.producer, stamp.sequence) || length2 != stamp.length) {
      ADD_FAILURE() << "record " << got << ": result " << result << " producer " << stamp.producer
                    << " sequence " << stamp.sequence;
      ++bad;
      break;
    }
    Bytes expected = Pattern(stamp.length, stamp.producer * 1000003u + stamp.sequence);
    if (!std::equal(expected.begin(), expected.end(), data.begin())) {
      ADD_FAILURE() << "content of producer " << stamp.producer << " record " << stamp.sequence;
      ++bad;
    }
    ++next[stamp.producer];
  }
  // Without it the joins below would hang, as producers waiting for space have no time limit and
  // nobody reads any more.
  if (bad != 0) queue.Close();  // lets blocked producers go
  for (std::thread& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures.load(), 0);
  for (int p = 0; p < producers; ++p) EXPECT_EQ(next[p], records);
}

TEST(LocalQueueTest, OneProducerOneConsumerKeepOrderAndContent) {
  RunProducersAndConsumer(1, 20000);
}

TEST(LocalQueueTest, TwoProducersKeepEachProducersOrder) { RunProducersAndConsumer(2, 10000); }

TEST(LocalQueueTest, CloseWakesAReaderWaitingWithoutLimit) {
  for (bool events : {true, false}) {
    s_CLocalMtxQueue queue;
    ASSERT_EQ(queue.Create(4096, events), 0);
    // Starts at a value the check below does not accept, so a read that never stored its result
    // cannot pass.
    int32_t result = 1;
    const uint32_t waits = queue.WaitsBegun();
    std::thread reader([&] {
      std::vector<Bytes> buffers = {Bytes(65535)};
      QueueReadList list = ReadListOf(buffers);
      result = queue.Read(&list, -1);
    });
    WaitForNewWait(queue, waits);
    queue.Close();
    reader.join();
    // Either code is accepted: the wait may end with nothing read, or the reader may find the
    // queue closed.
    EXPECT_TRUE(result == 0 || result == -2) << result;
  }
}

TEST(LocalQueueTest, CloseWakesAWriterWaitingOnAFullRing) {
  for (bool events : {true, false}) {
    s_CLocalMtxQueue queue;
    ASSERT_EQ(queue.Create(2048, events), 0);
    // Ten records of 204 bytes leave 8 free, so the writer below has to wait.
    Fill(queue, 200);
    testing::internal::CaptureStdout();
    int32_t result = 1;
    const uint32_t waits = queue.WaitsBegun();
    std::thread writer([&] { result = WriteOne(queue, Bytes(200, 1), -1); });
    WaitForNewWait(queue, waits);
    queue.Close();
    writer.join();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result == -8 || result == -2) << result;
  }
}

// Writers behave like the drivers' callbacks: they keep writing through Close
// and stop only when they see the queue closed; a reader runs beside them.
TEST(LocalQueueTest, WritersKeepWritingWhileCloseRuns) {
  s_CLocalMtxQueue queue;
  testing::internal::CaptureStdout();
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(queue.Create(8192, true), 0);
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    // One slot per thread, four writers and then the reader, so no lock is needed; the slots are
    // read only after the joins.
    std::vector<int32_t> last(5, 1);
    for (int w = 0; w < 4; ++w) {
      // `w` is captured by value, since the loop changes it while the threads run.
      threads.emplace_back([&, w] {
        Stamp stamp{static_cast<uint32_t>(w), 0, 0};
        Bytes data = Pattern(100 + 50 * w, w);
        for (;;) {
          const int32_t r = queue.Write2(&stamp, sizeof stamp, data.data(),
                                         static_cast<uint16_t>(data.size()), 100);
          if (r > 0) ++stored;
          // Time-outs and a full ring are simply tried again; only -2 ends the thread.
          if (r == -2) {
            last[w] = r;
            return;
          }
        }
      });
    }
    threads.emplace_back([&] {
      Bytes header(12), data(65535);
      uint32_t length1, length2;
      for (;;) {
        const int32_t r =
            queue.Read2(header.data(), 12, &length1, data.data(), 65535, &length2, 100);
        if (r == -2) {
          last[4] = r;
          return;
        }
      }
    });
    while (stored.load() < 200) MSleep(1);
    queue.Close();
    // All threads must be gone before the next round calls Create on the same queue. One still
    // running could find the new ring open and miss the -2 it stops on.
    for (std::thread& t : threads) t.join();
    for (int32_t r : last) EXPECT_EQ(r, -2);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
