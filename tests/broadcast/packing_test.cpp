// Records of one frame sharing datagrams ([BroadCastConfig] RecordsPerDatagram):
// 1 keeps one record per datagram, byte for byte; 2-4 fill the slots from the
// first and send the rest when the frame ends.
#include <thread>

#include "transport_fixture.h"

namespace {

using PackingTest = BroadCastFixture;

int UsedSlots(const Datagram& d) {
  int used = 0;
  while (used < kBroadcastSlots && !BroadcastSlotIsEmpty(&d.bytes[used * kBroadcastRecordSize])) {
    ++used;
  }
  return used;
}

uint32_t SequenceAt(const Datagram& d, int slot) {
  uint32_t sequence = 0;
  std::memcpy(&sequence, &d.bytes[slot * kBroadcastRecordSize], sizeof sequence);
  return sequence;
}

// Inside a frame or not, one record per datagram leaves at once, and the
// datagrams are the very bytes of the unpacked broadcast.
TEST_F(PackingTest, OneRecordPerDatagramIsTheUnpackedBroadcast) {
  Settings("RecordsPerDatagram = 1");
  ASSERT_EQ(broadcast_.Init(), 1);
  for (int i = 0; i < 3; ++i) broadcast_.SendQuote(Place(1), Quote(i));
  ASSERT_TRUE(receiver_.WaitForCount(3));

  ASSERT_EQ(broadcast_.Init(), 1);  // numbering from 0 again
  broadcast_.BeginFrame();
  for (int i = 0; i < 3; ++i) {
    broadcast_.SendQuote(Place(1), Quote(i));
    EXPECT_EQ(broadcast_.DatagramsSent(), 4u + i);  // gone before the frame ends
  }
  broadcast_.EndFrame();
  ASSERT_TRUE(receiver_.WaitForCount(6));
  const std::vector<Datagram> got = receiver_.Taken();
  ASSERT_EQ(got.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i + 3].bytes, got[i].bytes);
    ASSERT_EQ(got[i].bytes.size(), 512u);
    EXPECT_EQ(got[i].Sequence(), static_cast<uint32_t>(i));
    // Slots 1-3: FF FF FF FF and zeros.
    for (int b = 128; b < 512; ++b) {
      EXPECT_EQ(got[i].bytes[b], b % 128 < 4 ? 0xFF : 0x00) << b;
    }
  }
}

// Five records of one frame: full datagrams leave as they fill, the rest at
// the frame's end; the numbers run on in slot order.
TEST_F(PackingTest, AFramesRecordsFillTheSlotsFromTheFirst) {
  struct Case {
    int perDatagram;
    std::vector<int> slots;  // used slots of each datagram
  };
  const Case cases[] = {{2, {2, 2, 1}}, {3, {3, 2}}, {4, {4, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perDatagram);
    receiver_.Clear();
    Settings("RecordsPerDatagram = " + std::to_string(c.perDatagram));
    ASSERT_EQ(broadcast_.Init(), 1);
    ASSERT_EQ(broadcast_.RecordsPerDatagram(), c.perDatagram);
    const uint64_t before = broadcast_.DatagramsSent();
    broadcast_.BeginFrame();
    for (int i = 0; i < 5; ++i) broadcast_.SendQuote(Place(1), Quote(i));
    EXPECT_EQ(broadcast_.DatagramsSent() - before, 5u / c.perDatagram);
    broadcast_.EndFrame();
    EXPECT_EQ(broadcast_.DatagramsSent() - before, c.slots.size());
    broadcast_.EndFrame();  // a second end sends nothing
    ASSERT_TRUE(receiver_.WaitForCount(c.slots.size()));
    const std::vector<Datagram> got = receiver_.Taken();
    ASSERT_EQ(got.size(), c.slots.size());
    uint32_t next = 0;
    for (std::size_t d = 0; d < got.size(); ++d) {
      ASSERT_EQ(UsedSlots(got[d]), c.slots[d]) << d;
      for (int slot = 0; slot < kBroadcastSlots; ++slot) {
        if (slot >= c.slots[d]) {
          EXPECT_TRUE(BroadcastSlotIsEmpty(&got[d].bytes[slot * kBroadcastRecordSize]));
          continue;
        }
        EXPECT_EQ(SequenceAt(got[d], slot), next);
        std::vector<uint8_t> record(got[d].bytes.begin() + slot * kBroadcastRecordSize,
                                    got[d].bytes.begin() + (slot + 1) * kBroadcastRecordSize);
        UndoTransform(ChooseRecordTransform(LocalDateNow(), kDefaultInstallKey), record.data());
        EXPECT_TRUE(ChecksumMatches(record));
        EXPECT_EQ(BodyOf(record.data()),
                  ExpectedQuoteBody(Quote(static_cast<int>(next)), kBroadcastNoPosition));
        ++next;
      }
    }
    EXPECT_EQ(next, 5u);
  }
}

// Only the framing thread's records wait: a record from another thread leaves
// at once, taking along what the block holds, and a record after the frame
// leaves alone. Close sends what an open frame left in the block.
TEST_F(PackingTest, RecordsOutsideTheFrameLeaveAtOnce) {
  Settings("RecordsPerDatagram = 4");
  ASSERT_EQ(broadcast_.Init(), 1);
  broadcast_.BeginFrame();
  broadcast_.SendQuote(Place(1), Quote(0));
  broadcast_.SendQuote(Place(1), Quote(1));
  EXPECT_EQ(broadcast_.DatagramsSent(), 0u);
  std::thread other([&] {
    TLTrendItem item{};
    std::memcpy(item.code, "300001", 6);
    broadcast_.SendTLItem(Place(0), item);
  });
  other.join();
  EXPECT_EQ(broadcast_.DatagramsSent(), 1u);
  broadcast_.EndFrame();
  EXPECT_EQ(broadcast_.DatagramsSent(), 1u);  // nothing was left
  broadcast_.SendQuote(Place(1), Quote(2));   // no frame open
  EXPECT_EQ(broadcast_.DatagramsSent(), 2u);
  broadcast_.BeginFrame();
  broadcast_.SendQuote(Place(1), Quote(3));
  broadcast_.Close();
  EXPECT_EQ(broadcast_.DatagramsSent(), 3u);
  broadcast_.EndFrame();

  ASSERT_TRUE(receiver_.WaitForCount(3));
  const std::vector<Datagram> got = receiver_.Taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(UsedSlots(got[0]), 3);
  EXPECT_EQ(got[0].bytes[2 * kBroadcastRecordSize + 6], kBroadcastArbitrage);
  EXPECT_EQ(UsedSlots(got[1]), 1);
  EXPECT_EQ(UsedSlots(got[2]), 1);
  EXPECT_EQ(SequenceAt(got[2], 0), 4u);
}

// Whatever the settings hold, the broadcast packs 1-4 records.
TEST_F(PackingTest, OutOfRangeCountsStayWithinOneToFour) {
  for (const char* value : {"0", "-3", "5", "99"}) {
    SCOPED_TRACE(value);
    Settings(std::string("RecordsPerDatagram = ") + value);
    ASSERT_EQ(broadcast_.Init(), 1);
    EXPECT_GE(broadcast_.RecordsPerDatagram(), 1);
    EXPECT_LE(broadcast_.RecordsPerDatagram(), 4);
  }
}

}  // namespace
