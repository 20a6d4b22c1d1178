// The broadcast module over real UDP sockets on loopback: Init and its
// failures, the destination list, the datagrams and their order, the port
// refresh, the info file's renaming, the sequence numbers and the key.
#include <algorithm>
#include <set>
#include <thread>

#include "transport_fixture.h"

namespace {

using BroadCastTest = BroadCastFixture;

TEST_F(BroadCastTest, InitResults) {
  struct Case {
    const char* name;
    std::size_t infoSize;  // 0: no info file
    bool ipx;
    int32_t result;
    std::string message;
  };
  const Case cases[] = {
      {"missing", 0, false, -1, "<BroadCast>打开文件" + InfoPath() + "发生错误[<Linux>"},
      {"short", 31, false, -2, "<BroadCast>打开文件" + InfoPath() + "获取端口发生错误"},
      {"ipx", 32, true, -4, "<BroadCast>初始化SOCKET发生错误[本平台不支持IPX"},
      {"enough", 32, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceCapture::Clear();
    std::filesystem::remove(InfoPath());
    if (c.infoSize > 0) Info(InfoFileBytes(receiver_.Port(), c.infoSize));
    Settings(c.ipx ? "SendIpxFlag = true" : "");
    EXPECT_EQ(broadcast_.Init(), c.result);
    EXPECT_EQ(broadcast_.HasSocket(), c.result == 1);
    if (!c.message.empty()) {
      EXPECT_EQ(CountLines(c.message), 1);
    }
    // Whatever happened, a record is built and dropped or sent, never a crash.
    broadcast_.SendQuote(Place(0), Quote(1));
  }
  EXPECT_TRUE(receiver_.WaitForCount(1));
  EXPECT_EQ(receiver_.Count(), 1u);
  broadcast_.Close();
  broadcast_.Close();
  EXPECT_FALSE(broadcast_.HasSocket());
}

TEST_F(BroadCastTest, PortIsTheBigEndianWordAtOffset16) {
  std::string info = InfoFileBytes(0);
  info[16] = 0x1F;
  info[17] = 0x40;
  Info(info);
  ASSERT_EQ(broadcast_.Init(), 1);
  EXPECT_EQ(broadcast_.Port(), 8000);
}

// Two destinations get every datagram, in the order of the file, on the port
// of the info file; back-to-back records go out as two datagrams, each with
// one used slot, numbered n and n + 1.
TEST_F(BroadCastTest, EveryDatagramToEveryDestinationInListedOrder) {
  Subnets("127.0.0.2\n127.0.0.1\n");
  ASSERT_EQ(broadcast_.Init(), 1);
  const QuoteRecord first = Quote(1, 2);
  broadcast_.SendQuote(Place(3), first);
  broadcast_.SendQuote(Place(3), Quote(2, 2));
  ASSERT_TRUE(receiver_.WaitForCount(4));
  const std::vector<Datagram> got = receiver_.Taken();
  ASSERT_EQ(got.size(), 4u);
  const uint32_t order[4] = {0x7F000002, 0x7F000001, 0x7F000002, 0x7F000001};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Datagram& d = got[i];
    ASSERT_EQ(d.bytes.size(), 512u);
    EXPECT_EQ(d.info.toAddress, order[i]);
    EXPECT_EQ(d.Sequence(), static_cast<uint32_t>(i / 2));
    EXPECT_EQ(d.Kind(), 0x42);
    for (int slot = 1; slot < 4; ++slot) EXPECT_TRUE(BroadcastSlotIsEmpty(&d.bytes[slot * 128]));
  }
  EXPECT_EQ(got[0].bytes, got[1].bytes);
  // The body, once the day's transform is undone; an empty store places the
  // row in no category.
  const std::vector<uint8_t> record = Undone(got[0], LocalDateNow(), kDefaultInstallKey);
  EXPECT_TRUE(ChecksumMatches(record));
  EXPECT_EQ(BodyOf(record.data()), ExpectedQuoteBody(first, kBroadcastNoPosition));
}

TEST_F(BroadCastTest, DestinationLists) {
  std::string seventy;
  for (int i = 1; i <= 70; ++i) seventy += "127.0.1." + std::to_string(i) + "\n";
  std::vector<uint32_t> firstSixtyFour;
  for (uint32_t i = 1; i <= 64; ++i) firstSixtyFour.push_back(0x7F000100 + i);
  struct Case {
    const char* name;
    std::string file;  // "" : no subnets.ini
    std::vector<uint32_t> expected;
    std::string warning;
  };
  const Case cases[] = {
      {"duplicates",
       "[SUBNETS]\n127.0.0.1\n127.0.0.1\n   127.0.0.2\n127.0.0.1\n",
       {0x7F000001, 0x7F000002},
       ""},
      {"garbage",
       "[SUBNETS]\nabc\n10.1\nnot an address\n\t127.0.0.1  \n300.1.2.3\n1.2.3\n0x7f.0.0.1\n"
       "127.0.0.2 and more\n127.0.0.3\n=\n[OTHER]\n127.0.0.9\n",
       {0x7F000001, 0x7F000003},
       "[not an address]无效"},
      {"seventy", "[SUBNETS]\n" + seventy, firstSixtyFour, "超过64个"},
      {"no section", "[OTHER]\n127.0.0.1\n", {}, ""},
      {"no file", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceCapture::Clear();
    std::filesystem::remove(Root() + "/system/cfg/subnets.ini");
    if (!c.file.empty()) WriteFile(Root() + "/system/cfg/subnets.ini", c.file);
    ASSERT_EQ(broadcast_.Init(), 1);
    uint32_t addresses[80] = {};
    const int32_t count = broadcast_.GetDestinations(addresses, 80);
    EXPECT_EQ(std::vector<uint32_t>(addresses, addresses + count), c.expected);
    if (!c.warning.empty()) {
      EXPECT_EQ(CountLines(c.warning), 1);
    }
  }
}

TEST_F(BroadCastTest, SeventyAddressesReachTheFirstSixtyFour) {
  std::string seventy;
  for (int i = 1; i <= 70; ++i) seventy += "127.0.1." + std::to_string(i) + "\n";
  Subnets(seventy);
  ASSERT_EQ(broadcast_.Init(), 1);
  broadcast_.SendQuote(Place(0), Quote(1));
  ASSERT_TRUE(receiver_.WaitForCount(64));
  broadcast_.SendQuote(Place(0),
                       Quote(2));  // a marker: everything of the first record came before it
  ASSERT_TRUE(receiver_.WaitForCount(128));
  const std::vector<Datagram> got = receiver_.Taken();
  ASSERT_EQ(got.size(), 128u);
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(got[i].Sequence(), 0u);
    EXPECT_EQ(got[i].info.toAddress, 0x7F000101 + i);
  }
}

TEST_F(BroadCastTest, RefreshPortFollowsTheInfoFile) {
  Subnets("127.0.0.1\n127.0.0.2\n");
  ASSERT_EQ(broadcast_.Init(), 1);
  Receiver moved;
  ASSERT_TRUE(moved.ok());

  // Unreadable or short info files change nothing.
  std::filesystem::remove(InfoPath());
  broadcast_.RefreshPort();
  Info(InfoFileBytes(moved.Port(), 20));
  broadcast_.RefreshPort();
  EXPECT_EQ(broadcast_.Port(), receiver_.Port());

  Info(InfoFileBytes(receiver_.Port()));
  WriteInfoPort(InfoPath(), moved.Port());
  broadcast_.RefreshPort();
  EXPECT_EQ(broadcast_.Port(), moved.Port());
  broadcast_.SendQuote(Place(0), Quote(1));
  ASSERT_TRUE(moved.WaitForCount(2));
  const std::vector<Datagram> got = moved.Taken();
  EXPECT_EQ(got[0].info.toAddress, 0x7F000001u);
  EXPECT_EQ(got[1].info.toAddress, 0x7F000002u);
  EXPECT_EQ(receiver_.Count(), 0u);
}

TEST_F(BroadCastTest, StartOfDayHidesTheInfoFileUntilRestored) {
  ASSERT_EQ(broadcast_.Init(), 1);
  const std::string info = ReadFile(InfoPath());
  const MDateTime before = MDateTime::Now();
  broadcast_.SendStartOfDay(TheDataIO().GetMinuteSlot(0));
  const MDateTime after = MDateTime::Now();
  EXPECT_FALSE(std::filesystem::exists(InfoPath()));
  EXPECT_EQ(ReadFile(TmpPath()), info);

  ASSERT_TRUE(receiver_.WaitForCount(1));
  const Datagram d = receiver_.Taken()[0];
  EXPECT_EQ(d.Kind(), 0xF1);
  const std::vector<uint8_t> record = Undone(d, LocalDateNow(), kDefaultInstallKey);
  ASSERT_TRUE(ChecksumMatches(record));
  uint32_t date;
  uint16_t minutePlusOne;
  std::memcpy(&date, &record[7], 4);
  std::memcpy(&minutePlusOne, &record[11], 2);
  EXPECT_TRUE(date == static_cast<uint32_t>(before.Date()) ||
              date == static_cast<uint32_t>(after.Date()));
  const auto minuteOf = [](const MDateTime& t) {
    return t.TimeOfDay() / 10000 * 60 + t.TimeOfDay() / 100 % 100 + 1;
  };
  EXPECT_TRUE(minutePlusOne == minuteOf(before) || minutePlusOne == minuteOf(after));
  EXPECT_EQ(record[45], 0x10);

  // Someone changed the port while the file was hidden: restoring reads it.
  Receiver moved;
  WriteInfoPort(TmpPath(), moved.Port());
  broadcast_.RestoreInfoFile();
  EXPECT_FALSE(std::filesystem::exists(TmpPath()));
  EXPECT_TRUE(std::filesystem::exists(InfoPath()));
  EXPECT_EQ(broadcast_.Port(), moved.Port());

  // With both names present, restoring leaves both alone.
  WriteFile(TmpPath(), "stale");
  broadcast_.RestoreInfoFile();
  EXPECT_EQ(ReadFile(TmpPath()), "stale");
  EXPECT_EQ(ReadFile(InfoPath()).size(), info.size());
}

// A start of day cut short (kill, crash) leaves only the hidden name behind.
TEST_F(BroadCastTest, InitPutsBackAnInfoFileLeftHidden) {
  const std::string info = ReadFile(InfoPath());
  std::filesystem::rename(InfoPath(), TmpPath());
  ASSERT_EQ(broadcast_.Init(), 1);
  EXPECT_EQ(ReadFile(InfoPath()), info);
  EXPECT_FALSE(std::filesystem::exists(TmpPath()));
  EXPECT_EQ(broadcast_.Port(), receiver_.Port());
  EXPECT_EQ(CountLines("<BroadCast>广播信息文件" + TmpPath() +
                       "仍处于隐藏状态(上次初始化未完成)，已恢复为" + InfoPath()),
            1);

  // With both names present the real file is used and the other left alone.
  WriteFile(TmpPath(), "stale");
  ASSERT_EQ(broadcast_.Init(), 1);
  EXPECT_EQ(ReadFile(TmpPath()), "stale");
  EXPECT_EQ(CountLines("<BroadCast>广播信息文件"), 1);
}

TEST_F(BroadCastTest, SequenceRestartsAtEveryInitAndNothingLeavesWithoutASocket) {
  broadcast_.SendQuote(Place(0), Quote(1));  // before any Init: dropped
  ASSERT_EQ(broadcast_.Init(), 1);
  for (int i = 0; i < 3; ++i) broadcast_.SendQuote(Place(0), Quote(i));
  broadcast_.FlushPending();  // nothing pending: nothing sent
  ASSERT_TRUE(receiver_.WaitForCount(3));
  ASSERT_EQ(broadcast_.Init(), 1);
  broadcast_.SendQuote(Place(0), Quote(9));
  ASSERT_TRUE(receiver_.WaitForCount(4));
  broadcast_.Close();
  broadcast_.SendQuote(Place(0), Quote(10));  // after Close: dropped
  ASSERT_EQ(broadcast_.Init(), 1);
  broadcast_.SendQuote(Place(0), Quote(11));
  ASSERT_TRUE(receiver_.WaitForCount(5));
  std::vector<uint32_t> sequences;
  for (const Datagram& d : receiver_.Taken()) sequences.push_back(d.Sequence());
  EXPECT_EQ(sequences, (std::vector<uint32_t>{0, 1, 2, 0, 0}));
}

// Records built on two threads at once: every number once, none missing.
TEST_F(BroadCastTest, TwoThreadsShareTheSequence) {
  ASSERT_EQ(broadcast_.Init(), 1);
  constexpr int kEach = 400;
  std::thread quotes([&] {
    for (int i = 0; i < kEach; ++i) broadcast_.SendQuote(Place(1), Quote(i));
  });
  std::thread items([&] {
    TLTrendItem item{};
    std::memcpy(item.code, "300001", 6);
    for (int i = 0; i < kEach; ++i) {
      item.value1 = i;
      broadcast_.SendTLItem(Place(0), item);
    }
  });
  quotes.join();
  items.join();
  ASSERT_TRUE(receiver_.WaitForCount(2 * kEach));
  std::set<uint32_t> sequences;
  for (const Datagram& d : receiver_.Taken()) {
    sequences.insert(d.Sequence());
    EXPECT_TRUE(ChecksumMatches(Undone(d, LocalDateNow(), kDefaultInstallKey)));
  }
  EXPECT_EQ(sequences.size(), 2u * kEach);
  EXPECT_EQ(*sequences.rbegin(), 2u * kEach - 1);
}

// A configured key drives the XOR days; it is never logged and stays out of
// the settings record that goes into the status report.
TEST_F(BroadCastTest, TheInstallationKeyFromTheSettings) {
  const uint8_t key[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
  Settings("InstallKey = DEADBEEF01234567");
  ASSERT_EQ(broadcast_.Init(), 1);
  broadcast_.ChooseTransform(20160118);  // an XOR day
  broadcast_.SendQuote(Place(0), Quote(1));
  ASSERT_TRUE(receiver_.WaitForCount(1));
  const Datagram d = receiver_.Taken()[0];
  const std::vector<uint8_t> record = Undone(d, 20160118, key);
  EXPECT_TRUE(ChecksumMatches(record));
  EXPECT_EQ(BodyOf(record.data()), ExpectedQuoteBody(Quote(1), kBroadcastNoPosition));
  EXPECT_NE(Undone(d, 20160118, kDefaultInstallKey), record);

  EXPECT_EQ(CountLines("InstallKey"), 0);
  for (const std::string& line : ServiceCapture::Lines()) {
    EXPECT_EQ(line.find("DEADBEEF"), std::string::npos) << line;
  }
  ConfigRecord settings;
  ConfigIO().GetConfigRecord(&settings);
  const std::string bytes(reinterpret_cast<const char*>(&settings), sizeof settings);
  EXPECT_EQ(bytes.find("DEADBEEF"), std::string::npos);
  EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(key), 8)), std::string::npos);
}

TEST_F(BroadCastTest, AbsentOrInvalidKeyWarnsOnceAndUsesTheDefault) {
  ASSERT_EQ(broadcast_.Init(), 1);
  ASSERT_EQ(broadcast_.Init(), 1);
  EXPECT_EQ(CountLines("<BroadCast>没有设置[BroadCastConfig] InstallKey"), 1);

  BroadCast other;
  Settings("InstallKey = 0123-not-a-key");
  ASSERT_EQ(other.Init(), 1);
  ASSERT_EQ(other.Init(), 1);
  EXPECT_EQ(CountLines("InstallKey不是16位十六进制数字"), 1);
  EXPECT_EQ(CountLines("0123-not"), 0);
  other.ChooseTransform(20160118);
  other.SendQuote(Place(0), Quote(1));
  ASSERT_TRUE(receiver_.WaitForCount(1));
  EXPECT_TRUE(ChecksumMatches(Undone(receiver_.Taken()[0], 20160118, kDefaultInstallKey)));
}

}  // namespace
