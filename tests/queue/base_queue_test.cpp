// s_CBaseQueue: block and record layout, the limits of a write, the read
// buffer rules, wrap-around of every part at every offset near the end of the
// data area, and each consistency check with its location number and text.
#include "SrvUnit/queue/base_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "queue/queue_test_util.h"

namespace {

// A base ring over a block of its own with `capacity` data bytes.
class Ring {
 public:
  // The storage is 32-bit words so that the header's integer fields are aligned, and adding 3
  // before dividing rounds the word count up. For 2048 data bytes this gives 2067 / 4 = 516 words,
  // exactly the 2064 bytes announced to Attach.
  explicit Ring(uint32_t capacity) : block_((capacity + 16 + 3) / 4, 0) {
    EXPECT_EQ(queue.Attach(block_.data(), capacity + 16), 0);
  }
  uint8_t* Bytes0() { return reinterpret_cast<uint8_t*>(block_.data()); }
  uint8_t* Area() { return Bytes0() + 16; }
  QueueBlockHeader* Header() { return queue.GetHeader(); }
  // Puts the ring into a chosen state without storing a record. Equal values give an empty ring
  // that starts at that offset; other values can describe a state that no write would produce.
  void SetPositions(uint32_t readPos, uint32_t writePos) {
    Header()->readPos = readPos;
    Header()->writePos = writePos;
  }
  int32_t Write(const std::vector<Bytes>& parts) {
    // The list only points into `parts`, so it must be used before the caller's vectors go away.
    QueueWriteList list = WriteListOf(parts);
    return queue.Write(&list);
  }

  s_CBaseQueue queue;

 private:
  std::vector<uint32_t> block_;
};

TEST(BaseQueueTest, AttachLaysOutTheBlockHeader) {
  Ring ring(2048);
  // Compared byte by byte, so the order in memory is fixed and not just the value of an integer.
  const uint8_t magic[4] = {0x45, 0x55, 0x51, 0x43};
  EXPECT_EQ(std::memcmp(ring.Bytes0(), magic, 4), 0);
  EXPECT_EQ(ring.Header()->capacity, 2048u);
  EXPECT_EQ(ring.Header()->writePos, 0u);
  EXPECT_EQ(ring.Header()->readPos, 0u);
}

TEST(BaseQueueTest, AttachRefusesBadBlocks) {
  // Only 16 bytes stand behind the sizes claimed below, so these cases depend on Attach refusing
  // the size before it touches the block. The sizes lie just outside the accepted range: 2063 is
  // one short of 16 + 2048, and 0x80000000 is one more than the largest int32_t.
  uint32_t dummy[4] = {};
  struct Case {
    void* block;
    uint32_t size;
    int32_t result;
    std::string text;
  } cases[] = {
      {nullptr, 4096, -1, BaseText(522, "初始化指针为NULL")},
      {dummy, 2063, -4, BaseText(527, "初始化数据长度[2063]不得小于2064")},
      {dummy, 0x80000000u, -5, BaseText(532, "初始化数据长度[2147483648]不得大于2147483647")},
  };
  for (const Case& c : cases) {
    // A new queue for each case, so an error text left by the case before cannot satisfy the
    // check.
    s_CBaseQueue queue;
    EXPECT_EQ(queue.Attach(c.block, c.size), c.result) << c.text;
    // The whole message is compared, including the process id and the location number that
    // BaseText puts in front, so renumbering a location in the queue breaks the test.
    EXPECT_EQ(queue.GetLastErrorText(), c.text);
    EXPECT_FALSE(queue.IsOpen());
  }
}

TEST(BaseQueueTest, ClosedQueueRefusesEveryOperation) {
  s_CBaseQueue queue;
  Bytes part = Pattern(10, 1);
  QueueWriteList writeList = WriteListOf({&part});
  std::vector<Bytes> buffers = {Bytes(64)};
  QueueReadList readList = ReadListOf(buffers);
  const std::string notOpen = "队列已经关闭或没有打开不能操作";

  for (int round = 0; round < 2; ++round) {  // never attached, then attached and detached
    EXPECT_EQ(queue.Write(&writeList), -2);
    EXPECT_EQ(queue.GetLastErrorText(), BaseText(314, notOpen));
    EXPECT_EQ(queue.Read(&readList), -2);
    EXPECT_EQ(queue.GetLastErrorText(), BaseText(194, notOpen));
    EXPECT_EQ(queue.Reset(), -2);
    EXPECT_EQ(queue.GetLastErrorText(), BaseText(670, notOpen));
    EXPECT_EQ(queue.GetHeader(), nullptr);
    EXPECT_EQ(queue.GetLastErrorText(), BaseText(617, "队列已经关闭或初始化,不能操作"));

    // Prepares the next round: the queue is attached once and detached again before this round's
    // block is destroyed, so round two starts closed but no longer new.
    std::vector<uint32_t> block(1024);
    ASSERT_EQ(queue.Attach(block.data(), 4096), 0);
    queue.Detach();
  }
}

TEST(BaseQueueTest, ArgumentChecksComeFirst) {
  Ring ring(4096);
  Bytes a = Pattern(5, 1), b = Pattern(7, 2);
  const std::string wrong = "输入的参数错误";

  QueueWriteList list = WriteListOf({&a, &b});
  EXPECT_EQ(ring.queue.Write(nullptr), -1);
  EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(308, wrong));
  // The counts on either side of the accepted range of 1 to 4.
  for (uint16_t count : {0, 5}) {
    list.count = count;
    EXPECT_EQ(ring.queue.Write(&list), -1);
    EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(308, wrong));
  }
  // Rebuilt because the loop left the count at 5, which would be refused with -1 before the parts
  // are looked at.
  list = WriteListOf({&a, &b});
  list.length[1] = 0;
  EXPECT_EQ(ring.queue.Write(&list), -6);
  // The message numbers parts from 1, so index 1 is reported as part 2, together with its length.
  EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(324, "第2个写入长度0不能小于1或地址为空"));
  list = WriteListOf({&a, &b});
  list.data[0] = nullptr;
  EXPECT_EQ(ring.queue.Write(&list), -6);
  EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(324, "第1个写入长度5不能小于1或地址为空"));

  std::vector<Bytes> buffers = {Bytes(64), Bytes(64)};
  EXPECT_EQ(ring.queue.Read(nullptr), -1);
  EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(188, wrong));
  // Read answers a bad entry with the same -1 and text as a bad list, whereas Write has -6 and
  // names the part.
  const std::function<void(QueueReadList&)> spoil[] = {
      [](QueueReadList& l) { l.count = 0; },
      [](QueueReadList& l) { l.count = 5; },
      [](QueueReadList& l) { l.size[0] = 0; },
      [](QueueReadList& l) { l.buffer[0] = nullptr; },
  };
  for (const auto& s : spoil) {
    // A fresh list each time, so that it carries exactly one fault.
    QueueReadList readList = ReadListOf(buffers);
    s(readList);
    EXPECT_EQ(ring.queue.Read(&readList), -1);
    EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(188, wrong));
  }
  // Nothing was stored by the refused writes.
  EXPECT_EQ(ring.Header()->writePos, 0u);
}

TEST(BaseQueueTest, RecordsHaveTheirLayoutInTheRing) {
  Ring ring(4096);
  Bytes single = {'a', 'b', 'c'};
  ASSERT_EQ(ring.Write({single}), 3);
  // Two magic bytes, the length as a 16-bit number with the low byte first, then the data: 4 + 3 =
  // 7 bytes.
  const uint8_t singleBytes[] = {0x44, 0x51, 3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(std::memcmp(ring.Area(), singleBytes, sizeof singleBytes), 0);
  EXPECT_EQ(ring.Header()->writePos, 7u);

  Bytes x = {'x'}, yz = {'y', 'z'};
  ASSERT_EQ(ring.Write({x, yz}), 15);  // 3 part bytes + 12 for the sub-header
  // After the 4-byte record header with total 15 comes the sub-header: the part count, its own
  // magic and four 16-bit lengths. The unused lengths are stored as zero, so it takes 12 bytes
  // however many parts there are. The parts follow without gaps, 4 + 12 + 3 = 19 bytes in all.
  const uint8_t multiBytes[] = {0x4D, 0x51, 15, 0, 2, 0, 0x53, 0x51, 1,  0,
                                2,    0,    0,  0, 0, 0, 'x',  'y',  'z'};
  // The second record starts at offset 7, directly behind the first: records are not padded to an
  // alignment.
  EXPECT_EQ(std::memcmp(ring.Area() + 7, multiBytes, sizeof multiBytes), 0);
  EXPECT_EQ(ring.Header()->writePos, 7u + sizeof multiBytes);

  std::vector<Bytes> buffers = {Bytes(16), Bytes(16)};
  QueueReadList list = ReadListOf(buffers);
  EXPECT_EQ(ring.queue.Read(&list), 3);
  EXPECT_EQ(ring.queue.Read(&list), 3);  // the parts without the sub-header
  EXPECT_EQ(list.readLength[0], 1);
  EXPECT_EQ(list.readLength[1], 2);
  // An empty ring is no error: Read returns 0.
  EXPECT_EQ(ring.queue.Read(&list), 0);
  EXPECT_EQ(ring.Header()->readPos, ring.Header()->writePos);
}

TEST(BaseQueueTest, RecordEndingAtTheEndLeavesTheWritePositionAtZero) {
  Ring ring(2048);
  // The 4-byte header and 100 data bytes fill the last 104 bytes exactly, so the next position
  // would be 2048, which must be stored as 0.
  ring.SetPositions(2048 - 104, 2048 - 104);
  Bytes part = Pattern(100, 3);
  ASSERT_EQ(ring.Write({part}), 100);
  EXPECT_EQ(ring.Header()->writePos, 0u);

  std::vector<Bytes> buffers = {Bytes(100)};
  QueueReadList list = ReadListOf(buffers);
  ASSERT_EQ(ring.queue.Read(&list), 100);
  EXPECT_EQ(buffers[0], part);
  EXPECT_EQ(ring.Header()->readPos, 0u);
}

TEST(BaseQueueTest, SpaceAndLengthLimits) {
  Ring ring(10000);
  // The message quotes both limits, whichever one was exceeded; `cap4` is the capacity less the
  // 4-byte record header.
  auto tooLongText = [](uint32_t total, uint32_t cap4) {
    return BaseText(
        344, "写入长度" + std::to_string(total) + "不能大于等于65504或" + std::to_string(cap4));
  };

  EXPECT_EQ(ring.Write({Bytes(9996)}), -7);  // total must stay below capacity − 4
  EXPECT_EQ(ring.queue.GetLastErrorText(), tooLongText(9996, 9996));
  // One byte has to stay free: a record filling all 10000 bytes would bring the write position
  // back to the read position, and equal positions mean an empty ring.
  ASSERT_EQ(ring.Write({Bytes(9995)}), 9995);  // 9995 + 4 < 10000: fits an empty ring
  EXPECT_EQ(ring.Write({Bytes(1)}), -8);       // one byte free: nothing fits any more
  EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(371, "没有足够的空间"));

  // The length limit is checked before the space, even on a full ring.
  EXPECT_EQ(ring.Write({Bytes(65504)}), -7);
  EXPECT_EQ(ring.queue.GetLastErrorText(), tooLongText(65504, 9996));
  EXPECT_EQ(ring.Write({Bytes(40000), Bytes(25492)}), -7);  // 65492 + 12 = 65504
  EXPECT_EQ(ring.queue.GetLastErrorText(), tooLongText(65504, 9996));

  // On a large ring the largest record passes and one byte more does not.
  Ring large(200000);
  EXPECT_EQ(large.Write({Bytes(65503)}), 65503);
  // The limit and the returned value include the sub-header: 12 + 65479 + 12 = 65503.
  EXPECT_EQ(large.Write({Bytes(12), Bytes(65479)}), 65503);
  EXPECT_EQ(large.Write({Bytes(12), Bytes(65480)}), -7);
  EXPECT_EQ(large.queue.GetLastErrorText(), tooLongText(65504, 199996));
}

TEST(BaseQueueTest, ReadBufferRules) {
  Ring ring(8192);
  Bytes record = Pattern(1000, 4);

  // A single-part record into a two-buffer list: buffer 2 gets length 0.
  ASSERT_EQ(ring.Write({record}), 1000);
  std::vector<Bytes> two = {Bytes(2000, 0xEE), Bytes(10, 0xEE)};
  QueueReadList list = ReadListOf(two);
  // A stale value, so the check below fails if Read leaves the unused entry untouched.
  list.readLength[1] = 99;
  ASSERT_EQ(ring.queue.Read(&list), 1000);
  EXPECT_EQ(list.readLength[0], 1000);
  EXPECT_EQ(list.readLength[1], 0);

  // Exactly large enough: no NUL after the bytes; one byte larger: a NUL.
  for (uint16_t size : {1000, 1001}) {
    ASSERT_EQ(ring.Write({record}), 1000);
    // Longer than the size announced to Read, so the 0xEE bytes behind that size reveal a write
    // past the end. The list is filled by hand because ReadListOf would announce all 1002 bytes.
    Bytes buffer(1002, 0xEE);
    QueueReadList one{};
    one.count = 1;
    one.size[0] = size;
    one.buffer[0] = buffer.data();
    ASSERT_EQ(ring.queue.Read(&one), 1000);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), buffer.begin()));
    EXPECT_EQ(buffer[1000], size == 1000 ? 0xEE : 0x00) << size;
    EXPECT_EQ(buffer[1001], 0xEE);
  }
}

TEST(BaseQueueTest, TooSmallBufferLeavesTheRecordAtTheHead) {
  Ring ring(8192);
  Bytes a = Pattern(100, 5), b = Pattern(30, 6);
  ASSERT_EQ(ring.Write({a}), 100);
  ASSERT_EQ(ring.Write({a, b}), 142);
  const uint32_t readPos = ring.Header()->readPos;

  std::vector<Bytes> small = {Bytes(99)};
  QueueReadList list = ReadListOf(small);
  // The second attempt must fail in the same way, which shows that the refused read consumed
  // nothing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ring.queue.Read(&list), -4);
    EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(262, "读第1个数据缓冲区过小或地址错误"));
    EXPECT_EQ(ring.Header()->readPos, readPos);
  }
  std::vector<Bytes> one = {Bytes(100)};
  // This list also serves the next read. Its single 100-byte buffer holds part 1 of the second
  // record, so the refusal there is about part 2.
  list = ReadListOf(one);
  ASSERT_EQ(ring.queue.Read(&list), 100);
  EXPECT_EQ(one[0], a);

  // A two-part record offered one buffer: part 2 has none.
  EXPECT_EQ(ring.queue.Read(&list), -4);
  EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(262, "读第2个数据缓冲区过小或地址错误"));
  std::vector<Bytes> two = {Bytes(100), Bytes(30)};
  list = ReadListOf(two);
  // 100 + 30: the stored total of 142 included the 12-byte sub-header, which the reader does not
  // get.
  ASSERT_EQ(ring.queue.Read(&list), 130);
  EXPECT_EQ(two[0], a);
  EXPECT_EQ(two[1], b);
}

TEST(BaseQueueTest, RecordsOfOneToFourPartsWrapAtEveryOffsetNearTheEnd) {
  const uint32_t capacity = 2048;
  const uint16_t lengths[] = {37, 1, 250, 13};
  for (int parts = 1; parts <= 4; ++parts) {
    std::vector<Bytes> record;
    uint32_t total = parts > 1 ? 12 : 0;
    for (int i = 0; i < parts; ++i) {
      // Each part gets a seed of its own, so parts delivered in the wrong order would not match.
      record.push_back(Pattern(lengths[i], parts * 10 + i));
      total += lengths[i];
    }
    // The largest record takes 4 + 12 + 301 = 317 bytes. Starting 320 bytes before the end it just
    // fits without wrapping, and as the start moves on, the end of the area passes through each
    // byte of the headers and parts. The last start equals the capacity and stands for offset 0.
    for (uint32_t start = capacity - 320; start <= capacity; ++start) {
      const uint32_t at = start % capacity;
      Ring ring(capacity);
      ring.SetPositions(at, at);
      ASSERT_EQ(ring.Write(record), static_cast<int32_t>(total)) << parts << " at " << at;
      // For one part of 37 bytes at offset 2047 this is (2047 + 4 + 37) % 2048 = 40; there the
      // record header itself is split, one byte before the end and three after it.
      const uint32_t end = (at + 4 + total) % capacity;
      ASSERT_EQ(ring.Header()->writePos, end);

      // Four buffers whatever the part count, so the entries beyond the record's parts can be
      // checked for length 0.
      std::vector<Bytes> buffers(4, Bytes(300));
      QueueReadList list = ReadListOf(buffers);
      ASSERT_EQ(ring.queue.Read(&list), static_cast<int32_t>(total - (parts > 1 ? 12 : 0)));
      for (int i = 0; i < 4; ++i) {
        if (i < parts) {
          ASSERT_EQ(list.readLength[i], lengths[i]);
          ASSERT_TRUE(std::equal(record[i].begin(), record[i].end(), buffers[i].begin()))
              << parts << " parts at " << at << ", part " << i + 1;
        } else {
          ASSERT_EQ(list.readLength[i], 0);
        }
      }
      ASSERT_EQ(ring.Header()->readPos, end);
    }
  }
}

TEST(BaseQueueTest, ResetEmptiesTheRing) {
  Ring ring(4096);
  ASSERT_EQ(ring.Write({Pattern(50, 7)}), 50);
  // The unread record is thrown away; afterwards the ring reads as empty.
  EXPECT_EQ(ring.queue.Reset(), 0);
  EXPECT_EQ(ring.Header()->readPos, 0u);
  EXPECT_EQ(ring.Header()->writePos, 0u);
  std::vector<Bytes> buffers = {Bytes(64)};
  QueueReadList list = ReadListOf(buffers);
  EXPECT_EQ(ring.queue.Read(&list), 0);
}

// Each consistency check, provoked by damaging the block.
TEST(BaseQueueTest, ConfusedRingIsDetectedAtEachCheck) {
  struct Case {
    const char* name;
    std::function<void(Ring&)> damage;
    // Whether Write or Read is the call that has to notice the damage.
    bool byWrite;
    int location;
    std::string text;
  };
  const uint32_t cap = 4096;
  // The total is 10 + 20 + 12 = 42. In the data area the count is then at byte 4, the sub-header
  // magic at 6 and the two part lengths at 8 and 10, which are the offsets the cases below damage.
  auto twoParts = [](Ring& r) { ASSERT_EQ(r.Write({Pattern(10, 1), Pattern(20, 2)}), 42); };
  const Case cases[] = {
      {"fewer than 4 readable bytes", [](Ring& r) { r.SetPositions(0, 2); }, false, 214,
       "队列混乱可读长度过小,或位置错误"},
      {"read position beyond the capacity", [&](Ring& r) { r.SetPositions(cap + 5, 8); }, false,
       214, "队列混乱可读长度过小,或位置错误"},
      {"write position beyond the capacity", [&](Ring& r) { r.SetPositions(8, cap + 5); }, false,
       214, "队列混乱可读长度过小,或位置错误"},
      {"record magic",
       [](Ring& r) {
         ASSERT_EQ(r.Write({Pattern(5, 1)}), 5);
         r.Area()[0] = 0x41;
       },
       false, 231, "队列混乱读入数据头错误"},
      {"total beyond the readable bytes",
       [](Ring& r) {
         ASSERT_EQ(r.Write({Pattern(5, 1)}), 5);
         // The total now claims 6 bytes while only 5 follow the header.
         r.Area()[2] = 6;
       },
       false, 231, "队列混乱读入数据头错误"},
      {"total of zero",
       [](Ring& r) {
         ASSERT_EQ(r.Write({Pattern(5, 1)}), 5);
         r.Area()[2] = 0;
       },
       false, 231, "队列混乱读入数据头错误"},
      {"sub-header magic",
       [&](Ring& r) {
         twoParts(r);
         r.Area()[6] = 0;
       },
       false, 242, "队列混乱读入多数据头错误"},
      {"sub-header count of 5",
       [&](Ring& r) {
         twoParts(r);
         r.Area()[4] = 5;
       },
       false, 242, "队列混乱读入多数据头错误"},
      {"part lengths short of the total",
       [&](Ring& r) {
         twoParts(r);
         // The second length drops from 20 to 19, so the parts add up to 29 against 42 - 12 = 30.
         r.Area()[10] = 19;
       },
       false, 279, "读取数据29与写队列数据30不符"},
      {"part lengths beyond the total",
       [&](Ring& r) {
         twoParts(r);
         // The second length becomes 0x7FFF = 32767, and with the first part's 10 bytes the sum is
         // 32777.
         r.Area()[10] = 0xFF;
         r.Area()[11] = 0x7F;
       },
       false, 279, "读取数据32777与写队列数据30不符"},
      {"write sees a read position beyond the capacity",
       [&](Ring& r) { r.SetPositions(cap + 1, 0); }, true, 364, "队列混乱错误"},
      {"write sees a write position beyond the capacity",
       [&](Ring& r) { r.SetPositions(0, cap + 1); }, true, 364, "队列混乱错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring(cap);
    c.damage(ring);
    int32_t result;
    if (c.byWrite) {
      result = ring.Write({Pattern(8, 9)});
    } else {
      // Large enough for the false length of 32767; with smaller buffers Read would answer -4 for
      // the buffer and never reach the comparison of the lengths.
      std::vector<Bytes> buffers = {Bytes(65535), Bytes(65535)};
      QueueReadList list = ReadListOf(buffers);
      const uint32_t readPos = ring.Header()->readPos;
      result = ring.queue.Read(&list);
      EXPECT_EQ(ring.Header()->readPos, readPos);  // nothing consumed
    }
    // All these checks share one result, so only the location and text below tell which of them
    // fired.
    EXPECT_EQ(result, -3);
    EXPECT_EQ(ring.queue.GetLastErrorText(), BaseText(c.location, c.text));
  }
}

}  // namespace
