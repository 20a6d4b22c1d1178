// The broadcast of the real zarnidcd on the simulated market, received on
// loopback at two destinations; and what the process does when the broadcast
// info file is missing, too short, or IPX is asked for.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "SrvUnit/broadcast/record_transform.h"
#include "broadcast/broadcast_support.h"
#include "foundation/date_time.h"
#include "support/day_time.h"
#include "support/unit_process.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;
constexpr uint8_t kKey[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
constexpr uint32_t kFirst = 0x7F000001;   // 127.0.0.1
constexpr uint32_t kSecond = 0x7F000002;  // 127.0.0.2

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class BroadcastProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    today_ = LocalDateNow();
  }

  std::string InfoPath(UnitProcess& unit) {
    return unit.DataRoot() + "/sysdata/realtime/dcdinfo.dat";
  }

  // The unit on the simulated index market from 09:15:40 at ten times real
  // speed, initialising at once, broadcasting to 127.0.0.1 and 127.0.0.2.
  void Install(UnitProcess& unit, uint16_t port, const std::string& simExtra = "",
               const std::string& broadcastExtra = "") {
    unit.InstallServiceManager();
    fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
    WriteFile(unit.AppDir() + "/zarnisim.ini",
              "[Sim]\nSeed = 3\nStartTime = 091540\nSpeed = 10\n" + simExtra);
    WriteFile(unit.DataRoot() + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n127.0.0.2\n");
    if (port != 0) WriteFile(InfoPath(unit), InfoFileBytes(port));
    unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                       "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                       "[KovoConfig]\nKovoPath = " +
                       unit.DataRoot() +
                       "\n[BroadCastConfig]\nsendinitpkg = 1\nInstallKey = 0011223344556677\n" +
                       broadcastExtra);
  }

  int32_t today_ = 0;
};

// One record as received, its transform undone.
struct Received {
  std::vector<uint8_t> record;
  uint32_t Sequence() const {
    uint32_t s;
    std::memcpy(&s, record.data(), 4);
    return s;
  }
  uint16_t Slot() const {
    uint16_t s;
    std::memcpy(&s, &record[4], 2);
    return s;
  }
  uint8_t Kind() const { return record[6]; }
  uint16_t Position() const {
    uint16_t p;
    std::memcpy(&p, &record[7], 2);
    return p;
  }
  std::string Code() const { return std::string(reinterpret_cast<const char*>(&record[9]), 6); }
};

// Every datagram went to 127.0.0.1 and then, the same bytes, to 127.0.0.2;
// each carries one record in slot 0. Returns the records of the first copies.
std::vector<Received> PairsInListedOrder(const std::vector<Datagram>& got, int32_t date) {
  std::vector<Received> records;
  EXPECT_EQ(got.size() % 2, 0u);
  const RecordTransform transform = ChooseRecordTransform(date, kKey);
  for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
    const Datagram& first = got[i];
    const Datagram& second = got[i + 1];
    EXPECT_EQ(first.info.toAddress, kFirst) << i;
    EXPECT_EQ(second.info.toAddress, kSecond) << i;
    EXPECT_EQ(first.bytes, second.bytes) << i;
    EXPECT_EQ(first.bytes.size(), 512u);
    if (first.bytes.size() != 512u) continue;
    EXPECT_FALSE(BroadcastSlotIsEmpty(&first.bytes[0]));
    for (int slot = 1; slot < 4; ++slot)
      EXPECT_TRUE(BroadcastSlotIsEmpty(&first.bytes[slot * 128]));
    Received r{std::vector<uint8_t>(first.bytes.begin(), first.bytes.begin() + 128)};
    UndoTransform(transform, r.record.data());
    // The checksum was taken before the transform.
    EXPECT_EQ(BroadcastChecksum(r.record.data()), r.record[127]) << "seq " << r.Sequence();
    records.push_back(r);
  }
  return records;
}

TEST_F(BroadcastProcessTest, TheDayOnTheWireAtTwoDestinations) {
  Receiver before;  // on the port of the info file at start
  Receiver after;   // on the port written into it while the unit runs
  ASSERT_TRUE(before.ok() && after.ok());
  UnitProcess unit;
  Install(unit, before.Port());
  const std::string info = ReadFile(InfoPath(unit));
  const int32_t startMinute = MinuteOfDay(LocalTimeNow());
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000))
      << unit.Stderr();
  // The info file has its own name again once the initialisation step is over.
  EXPECT_TRUE(fs::exists(InfoPath(unit)));
  EXPECT_FALSE(fs::exists(unit.DataRoot() + "/sysdata/realtime/dcdinfo.tmp"));

  ASSERT_TRUE(before.WaitForCount(600, 60000)) << unit.Stderr();
  // A new port in bytes 16–17: within the 5-second refresh every destination
  // moves to it.
  WriteInfoPort(InfoPath(unit), after.Port());
  const auto bothMoved = [&] {
    bool first = false;
    bool second = false;
    for (const Datagram& d : after.Taken()) {
      first |= d.info.toAddress == kFirst;
      second |= d.info.toAddress == kSecond;
    }
    return first && second;
  };
  ASSERT_TRUE(WaitFor(bothMoved, 30000)) << unit.Stderr();
  ASSERT_TRUE(after.WaitForCount(after.Count() + 200, 30000));

  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  const int32_t endMinute = MinuteOfDay(LocalTimeNow());
  before.Stop();
  after.Stop();

  std::vector<Received> records = PairsInListedOrder(before.Taken(), today_);
  const std::vector<Received> moved = PairsInListedOrder(after.Taken(), today_);
  records.insert(records.end(), moved.begin(), moved.end());
  std::sort(records.begin(), records.end(),
            [](const Received& a, const Received& b) { return a.Sequence() < b.Sequence(); });

  // One numbering for every record since the day's initialisation, no gaps.
  ASSERT_FALSE(records.empty());
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].Sequence(), i) << "a record is missing or came twice";
  }

  // The files the unit wrote: the market layout and the final quote records.
  const std::string mavinfo = ReadFile(unit.DataRoot() + "/sysdata/realtime/zarni/mavinfo.kdt");
  const std::string mavnow = ReadFile(unit.DataRoot() + "/sysdata/realtime/zarni/mavnow.kdt");
  ASSERT_EQ(mavinfo.size(), sizeof(MarketFileHeader));
  ASSERT_EQ(mavnow.size(), 16u * 128);
  MarketFileHeader header;
  std::memcpy(&header, mavinfo.data(), sizeof header);
  std::map<std::string, uint16_t> rowOfCode;
  std::vector<QuoteRecord> finalQuotes(16);
  for (uint16_t row = 0; row < 16; ++row) {
    std::memcpy(&finalQuotes[row], mavnow.data() + 128 * row, 128);
    rowOfCode[std::string(finalQuotes[row].code, 6)] = row;
  }
  const auto positionOf = [&](uint16_t row) {
    uint16_t position = kBroadcastNoPosition;
    for (int k = 0; k < header.categoryCount; ++k) {
      const CategoryEntry& c = header.categories[k];
      if (c.firstRow <= row && row < c.firstRow + c.instrumentCount) position = row - c.firstRow;
    }
    return position;
  };

  int startsOfDay = 0;
  uint16_t lastSlot = 0;
  std::map<uint16_t, std::vector<const Received*>> quotesOfRow;
  for (const Received& r : records) {
    SCOPED_TRACE("seq " + std::to_string(r.Sequence()));
    EXPECT_GE(r.Slot(), lastSlot);  // the market clock only advances
    EXPECT_LT(r.Slot(), 271);
    lastSlot = r.Slot();
    if (r.Kind() == kBroadcastStartOfDay) {
      ++startsOfDay;
      uint32_t date;
      uint16_t minutePlusOne;
      std::memcpy(&date, &r.record[7], 4);
      std::memcpy(&minutePlusOne, &r.record[11], 2);
      EXPECT_EQ(date, static_cast<uint32_t>(today_));
      EXPECT_GE(minutePlusOne, startMinute + 1);
      EXPECT_LE(minutePlusOne, endMinute + 1);
      EXPECT_EQ(r.record[45], 0x10);
      continue;
    }
    if (r.Kind() == kBroadcastDailyReference) continue;
    ASSERT_TRUE(IsBroadcastQuoteKind(r.Kind())) << int{r.Kind()};
    ASSERT_EQ(rowOfCode.count(r.Code()), 1u) << r.Code();
    const uint16_t row = rowOfCode[r.Code()];
    EXPECT_EQ(r.Kind(), kBroadcastQuote + finalQuotes[row].category);
    EXPECT_EQ(r.Position(), positionOf(row));
    EXPECT_EQ(r.record[105], 0);
    EXPECT_EQ(r.record[106], 0);
    quotesOfRow[row].push_back(&r);
  }
  EXPECT_EQ(startsOfDay, 1);

  // A datagram only for a changed record; the last one of each row is the
  // record in mavnow.kdt.
  EXPECT_GE(quotesOfRow.size(), 12u);
  for (const auto& [row, quotes] : quotesOfRow) {
    SCOPED_TRACE("row " + std::to_string(row));
    for (std::size_t i = 1; i < quotes.size(); ++i) {
      EXPECT_NE(BodyOf(quotes[i - 1]->record.data()), BodyOf(quotes[i]->record.data()));
    }
    EXPECT_EQ(BodyOf(quotes.back()->record.data()),
              ExpectedQuoteBody(finalQuotes[row], positionOf(row)));
  }

  // The info file is never written: only the test changed its port.
  std::string expected = info;
  expected[16] = static_cast<char>(after.Port() >> 8);
  expected[17] = static_cast<char>(after.Port() & 0xFF);
  EXPECT_EQ(ReadFile(InfoPath(unit)), expected);
}

// With four records per datagram the real unit packs the records of the
// simulated market's frames: slots are filled from the first, and every
// record of the day still arrives exactly once.
TEST_F(BroadcastProcessTest, PackedDatagramsCarryEveryRecordOnce) {
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  UnitProcess unit;
  Install(unit, receiver.Port(), "", "RecordsPerDatagram = 4\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000))
      << unit.Stderr();
  ASSERT_TRUE(receiver.WaitForCount(400, 60000)) << unit.Stderr();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  receiver.Stop();

  std::vector<uint32_t> sequences;
  int packed = 0;
  for (const Datagram& d : receiver.Taken()) {
    if (d.info.toAddress != kFirst) continue;
    ASSERT_EQ(d.bytes.size(), 512u);
    int used = 0;
    while (used < 4 && !BroadcastSlotIsEmpty(&d.bytes[used * 128])) {
      uint32_t sequence;
      std::memcpy(&sequence, &d.bytes[used * 128], 4);
      sequences.push_back(sequence);
      ++used;
    }
    EXPECT_GE(used, 1);
    for (int slot = used; slot < 4; ++slot) EXPECT_TRUE(BroadcastSlotIsEmpty(&d.bytes[slot * 128]));
    packed += used > 1;
  }
  EXPECT_GT(packed, 0);
  std::sort(sequences.begin(), sequences.end());
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    ASSERT_EQ(sequences[i], i) << "a record is missing or came twice";
  }
}

TEST_F(BroadcastProcessTest, StartUpEndsWithMinusTwoWithoutABroadcast) {
  struct Case {
    const char* name;
    std::size_t infoSize;  // 0: no info file
    std::string settings;
    std::string message;
  };
  const Case cases[] = {
      {"missing", 0, "", "发生错误[<Linux>"},
      {"short", 10, "", "获取端口发生错误"},
      {"ipx", 64, "SendIpxFlag = true\n", "<BroadCast>初始化SOCKET发生错误[本平台不支持IPX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitProcess unit;
    Install(unit, 0, "", c.settings);
    if (c.infoSize > 0) WriteFile(InfoPath(unit), InfoFileBytes(47001, c.infoSize));
    ASSERT_TRUE(unit.Start({"test"}));
    EXPECT_EQ(unit.WaitExit(), -2) << unit.Stderr();
    const std::string log = unit.Stderr();
    if (c.infoSize < 64) {
      EXPECT_NE(log.find("<BroadCast>打开文件" + InfoPath(unit) + c.message), std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    EXPECT_NE(log.find("[Global_EndServer]股指期货转码机已经停止"), std::string::npos) << log;
    EXPECT_EQ(log.find("服务单元启动完成"), std::string::npos) << log;
  }
}

// The driver holds its data back, so the day's initialisation is retried every
// 5 seconds, the broadcast's Init first each time: while the info file is
// gone that attempt fails, and once it is back the next one passes again.
TEST_F(BroadcastProcessTest, AMissingInfoFileDuringTheDayIsRetried) {
  UnitProcess unit;
  Install(unit, 47003, "StartDelaySeconds = 3600\n");
  const std::string info = ReadFile(InfoPath(unit));
  const std::string noData = "<MDcdProcessIO>无法从驱动获得数据，等待5秒继续该流程。";
  const std::string failed = "<MDcdProcessIO>初始化BroadCastIO发生错误，等待5秒继续该流程。";
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog(noData, 30000)) << unit.Stderr();

  fs::remove(InfoPath(unit));
  ASSERT_TRUE(unit.WaitForLog(failed, 30000)) << unit.Stderr();
  std::string log = unit.Stderr();
  EXPECT_NE(log.find("<BroadCast>打开文件" + InfoPath(unit) + "发生错误["), std::string::npos);

  WriteFile(InfoPath(unit), info);
  const int noDataBefore = CountOf(unit.Stderr(), noData);
  EXPECT_TRUE(
      UnitProcess::WaitFor([&] { return CountOf(unit.Stderr(), noData) > noDataBefore; }, 30000))
      << unit.Stderr();
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

}  // namespace
