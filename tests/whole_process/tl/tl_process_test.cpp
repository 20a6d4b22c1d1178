// The real zarnidcd on the real simulated market with TL data from the real
// TL server: the TL file at the day's initialisation, every item in
// mavtl.kdt at its contract's row, the minute's slot and its kind, the TL
// close at the close time, and a clean shut-down.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "SrvUnit/broadcast/record_transform.h"
#include "SrvUnit/store/tl_item.h"
#include "foundation/datagram_socket.h"
#include "foundation/date_time.h"
#include "support/day_time.h"
#include "support/unit_process.h"
#include "tl/tl_server_process.h"
#include "tl_content.h"
#include "zarni/broadcast.h"
#include "zarni/records.h"
#include "zarni/tl.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;

// Wall-clock time rather than a steady clock: TickAt turns it into tick numbers that have to line
// up with those of the server, which is another process.
int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr int kRows = 16;         // the simulated index market
// At one slot a minute, 10:00 in slot 45 puts slot 0 at 09:15. It goes with StartTime = 100000 in
// zarnisim.ini; change one and the other has to follow.
constexpr int kFirstSlot = 45;    // market clock from 10:00:00
constexpr int kSlotsPerItem = 3;  // the test ends well within three minutes
// Has to stay byte for byte what InstallKey spells in the unit's settings below, or the receiver
// undoes a different transform and the checksum test drops the records.
constexpr uint8_t kInstallKey[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// Collects the arbitrage records the unit broadcasts to 127.0.0.1, on a free
// port, their transform undone.
class ArbitrageReceiver {
 public:
  // The transform depends on the date as well as the key, so the receiver has to be given the day
  // the unit runs on. Binding to port 0 lets the system pick a free port, which GetLocalAddress
  // then reads back. The thread starts in the constructor's body, when the members declared after
  // it (the mutex and the records) already exist.
  explicit ArbitrageReceiver(int32_t date) : transform_(ChooseRecordTransform(date, kInstallKey)) {
    ok_ = socket_.Open() == 1 && socket_.Bind(kLoopbackAddress, 0) == 1 &&
          socket_.GetLocalAddress(nullptr, &port_) == 1;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  // Run looks at stop_ between two receives, so the join waits for the current one at most.
  // Joining here keeps the thread from touching the socket and the records once they are
  // destroyed.
  ~ArbitrageReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // To be checked before Port() is used: after a failed set-up no thread runs and nothing is ever
  // collected.
  bool ok() const { return ok_; }
  uint16_t Port() const { return port_; }
  // Hands out a copy made under the lock, so that a caller can walk through it while Run goes on
  // appending.
  std::vector<BroadcastArbitrage> Taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_;
  }

 private:
  void Run() {
    uint8_t buffer[1024];
    while (!stop_) {
      MDatagramInfo info;
      const int32_t got = socket_.Receive(buffer, sizeof buffer, 20, &info);
      // The size and the kind in byte 6 are tested on the datagram as it arrived, before the
      // transform is undone; the checksum in byte 127 is tested only afterwards, over the restored
      // bytes.
      if (got != static_cast<int32_t>(kBroadcastDatagramSize) || buffer[6] != kBroadcastArbitrage) {
        continue;
      }
      UndoTransform(transform_, buffer);
      if (BroadcastChecksum(buffer) != buffer[127]) continue;
      BroadcastArbitrage record;
      std::memcpy(&record, buffer, sizeof record);
      // The lock is held for the append alone, not across Receive, so Taken never has to wait for
      // a datagram.
      std::lock_guard<std::mutex> hold(mutex_);
      records_.push_back(record);
    }
  }

  RecordTransform transform_;
  MDatagramSocket socket_;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<BroadcastArbitrage> records_;
};

struct Expected {
  std::string code;  // TL item code
  int row;
  int kind;
};

// The row of each TL item code: its contract month's "3000" + month row.
std::vector<Expected> ExpectedItems(int32_t marketDate, const std::string& mavnow) {
  std::vector<Expected> out;
  // Four contracts of six kinds give 24 items. Contract 2 with kind 3 becomes code "020300" and is
  // expected at kind index 2, as the codes count from 1 and the trend file from 0.
  for (int contract = 1; contract <= 4; ++contract) {
    for (int kind = 1; kind <= 6; ++kind) {
      char code[8];
      std::snprintf(code, sizeof code, "%02d%02d00", contract, kind);
      char instrument[8];
      std::snprintf(instrument, sizeof instrument, "3000%02d", ContractMonth(marketDate, code));
      // Stays -1 when no complete 128-byte record of mavnow.kdt carries the instrument's code; the
      // caller has to rule that out before it uses the row.
      int row = -1;
      for (int r = 0; r < kRows && (r + 1) * 128 <= static_cast<int>(mavnow.size()); ++r) {
        QuoteRecord record;
        std::memcpy(&record, mavnow.data() + r * 128, sizeof record);
        if (std::memcmp(record.code, instrument, 6) == 0) row = r;
      }
      out.push_back({std::string(code, 6), row, kind - 1});
    }
  }
  return out;
}

TLTrendRecord At(const std::string& mavtl, int row, int slot, int kind) {
  TLTrendRecord record{};
  // The file is laid out by row, then 271 slots, then 6 kinds, 12 bytes each. Row 1, slot 45, kind
  // 2 is record (271 + 45) * 6 + 2 = 1898, at byte 22776. A position beyond the end of the file
  // reads as all zeros, the same as a slot not yet filled.
  const std::size_t offset = ((static_cast<std::size_t>(row) * 271 + slot) * 6 + kind) * 12;
  if (offset + sizeof record <= mavtl.size()) {
    std::memcpy(&record, mavtl.data() + offset, sizeof record);
  }
  return record;
}

// Three zeros stand for a slot without an item.
bool IsZero(const TLTrendRecord& r) { return r.value1 == 0 && r.value2 == 0 && r.value3 == 0; }

// True when the values are the server's values × 100 of the code at one of
// the ticks.
bool IsServed(int32_t v1, int32_t v2, int32_t v3, uint32_t seed, const std::string& code,
              int64_t firstTick, int64_t lastTick) {
  for (int64_t tick = firstTick; tick <= lastTick; ++tick) {
    const TLDataRecord item = tlcontent::MakeItem(seed, code.c_str(), tick, 1000);
    // The cast cuts off toward zero instead of rounding, so 1.239 is expected as 123. All three
    // values have to come from the same tick; a mix of two ticks does not pass.
    if (v1 == static_cast<int32_t>(item.value1 * 100.0) &&
        v2 == static_cast<int32_t>(item.value2 * 100.0) &&
        v3 == static_cast<int32_t>(item.value3 * 100.0)) {
      return true;
    }
  }
  return false;
}

TEST(TLProcessTest, ItemsFromTheServerReachTheArbitrageTrendFile) {
  const int32_t now = SecondsOfDay(LocalTimeNow());
  // The close comes 35 seconds of real time after this point, so the initialisation and the first
  // items have to fit in before it. The simulated market's own clock starts at 10:00:00 whatever
  // the time of day.
  const int32_t closeTime = HhMmSs(now + 35);
  // Two ticks of margin here and two at lastTick allow for items made close to either end of the
  // window. The 1000 has to be the same as the one IsServed passes to MakeItem.
  const int64_t firstTick = tlcontent::TickAt(UnixMs(), 1000) - 2;

  // The server and the receiver come before the unit because their ports go into its files, and so
  // that they are destroyed after it.
  TLServerProcess server;
  ASSERT_NE(server.Port(), 0) << server.Output();
  ArbitrageReceiver broadcast(LocalDateNow());
  ASSERT_TRUE(broadcast.ok());

  UnitProcess unit;
  unit.InstallServiceManager();
  fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
  WriteFile(unit.AppDir() + "/zarnisim.ini", "[Sim]\nSeed = 3\nStartTime = 100000\nSpeed = 1\n");
  WriteFile(unit.DataRoot() + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
  std::string info(64, '\0');
  // The port goes in high byte first: 47004 would be 0xB7, 0x9C.
  info[16] = static_cast<char>(broadcast.Port() >> 8);
  info[17] = static_cast<char>(broadcast.Port() & 0xFF);
  WriteFile(unit.DataRoot() + "/sysdata/realtime/dcdinfo.dat", info);
  const std::string realtime = unit.DataRoot() + "/sysdata/realtime/zarni/";
  const std::string tlFile = realtime + "tldata.dat";
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = " +
                     std::to_string(closeTime) + "\n[KovoConfig]\nKovoPath = " + unit.DataRoot() +
                     "\n[BroadCastConfig]\nInstallKey = 0011223344556677\n[TLData]\nUseTLData = "
                     "true\nTlDataIPAddr = 127.0.0.1\nTlDataPort = " +
                     std::to_string(server.Port()) + "\nTlDataFilePath = " + tlFile + "\n");
  ASSERT_TRUE(unit.Start({"test"}));

  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 40000))
      << unit.Stderr();
  {
    // The quote state has been logged by now, so this copy of the log already holds the whole TL
    // fetch.
    const std::string log = unit.Stderr();
    const std::size_t begin = log.find("<MDcdProcessIO>开始进入套利数据初始化流程...");
    const std::size_t end = log.find("<MDcdProcessIO>套利数据初始化流程结束。");
    EXPECT_NE(begin, std::string::npos) << log;
    EXPECT_NE(end, std::string::npos) << log;
    EXPECT_LT(begin, end);
    EXPECT_EQ(log.find("套利相关文件发生错误"), std::string::npos) << log;
    EXPECT_EQ(log.find("启动接收股指期货套利数据发生错误"), std::string::npos) << log;
  }

  // The TL file: the header, then the entries in order.
  TLFile served;
  // The expected file is rebuilt from the server's seed alone and compared byte for byte, so one
  // wrong or misplaced entry is enough to fail.
  served.header = tlcontent::MakeHeader(server.Seed());
  for (int i = 0; i < kTLEntryCount; ++i)
    served.entries[i] = tlcontent::MakeEntry(server.Seed(), i);
  EXPECT_EQ(ReadFile(tlFile), std::string(reinterpret_cast<const char*>(&served), sizeof served));

  // Every item at its row, in one slot of the current minutes, at its kind.
  const std::vector<Expected> items =
      ExpectedItems(LocalDateNow(), ReadFile(realtime + "mavnow.kdt"));
  // Has to stop the test here: At turns the row into an unsigned offset, for which -1 makes no
  // sense.
  for (const Expected& e : items) ASSERT_GE(e.row, 0) << e.code;
  std::string mavtl;
  // Each try reads the file afresh and looks for all items in that one copy, which the checks
  // below go on using. An item may sit in any of three slots because the market's minute can
  // change while the test waits.
  const bool all = UnitProcess::WaitFor(
      [&] {
        mavtl = ReadFile(realtime + "mavtl.kdt");
        for (const Expected& e : items) {
          bool found = false;
          for (int s = kFirstSlot; s < kFirstSlot + kSlotsPerItem; ++s) {
            found = found || !IsZero(At(mavtl, e.row, s, e.kind));
          }
          if (!found) return false;
        }
        return true;
      },
      30000);
  ASSERT_TRUE(all) << unit.Stderr();
  // Taken after the last read of the file, so that the window reaches past every tick the copy can
  // hold.
  const int64_t lastTick = tlcontent::TickAt(UnixMs(), 1000) + 2;
  // One row takes 271 slots * 6 kinds * 12 bytes = 19512 bytes.
  ASSERT_EQ(mavtl.size(), static_cast<std::size_t>(kRows) * 19512);
  for (const Expected& e : items) {
    // Goes through the whole day, not just the expected slots, so that an item written to a wrong
    // minute is found too.
    for (int s = 0; s < 271; ++s) {
      const TLTrendRecord r = At(mavtl, e.row, s, e.kind);
      if (IsZero(r)) continue;
      EXPECT_GE(s, kFirstSlot) << e.code;
      EXPECT_LT(s, kFirstSlot + kSlotsPerItem) << e.code;
      EXPECT_TRUE(
          IsServed(r.value1, r.value2, r.value3, server.Seed(), e.code, firstTick, lastTick))
          << e.code << " slot " << s << ": " << r.value1 << " " << r.value2 << " " << r.value3;
    }
  }
  // Nothing in the rows that no TL item names.
  for (int row = 4; row < kRows; ++row) {
    for (int s = 0; s < 271; ++s) {
      for (int k = 0; k < 6; ++k) ASSERT_TRUE(IsZero(At(mavtl, row, s, k))) << row;
    }
  }

  // Every item went out as an arbitrage record too: its instrument's code and
  // position (rows 0–3 are the first of their category), its kind, the
  // minute's slot and the values.
  const std::string mavnow = ReadFile(realtime + "mavnow.kdt");
  for (const Expected& e : items) {
    // The code starts at byte 1 of the 128-byte quote record.
    const std::string instrument = mavnow.substr(static_cast<std::size_t>(e.row) * 128 + 1, 6);
    // The receiver has been collecting since before the unit started, so early records count as
    // well; the wait is for those still on their way.
    const auto sent = [&] {
      for (const BroadcastArbitrage& a : broadcast.Taken()) {
        const int32_t v1 = a.value1, v2 = a.value2, v3 = a.value3;
        if (std::string(a.code, 6) == instrument && a.tlKind == static_cast<uint32_t>(e.kind) &&
            a.position == e.row && a.minuteSlot >= kFirstSlot &&
            a.minuteSlot < kFirstSlot + kSlotsPerItem &&
            IsServed(v1, v2, v3, server.Seed(), e.code, firstTick, lastTick)) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(UnitProcess::WaitFor(sent, 5000)) << e.code;
  }

  // The TL counters of the status: connected, every item received and queued.
  {
    std::string json;
    ASSERT_EQ(UnitProcess::RunCommand(std::string(ZARNI_BIN_DIR) + "/zarnictl --socket " +
                                          unit.SocketPath() + " status --json",
                                      &json),
              0)
        << json;
    // Cutting off what comes before the TL part keeps count from picking up a key of the same name
    // further up.
    const std::string tl = json.substr(json.find("\"tl\":"));
    EXPECT_NE(tl.find("\"used\":true,\"state\":\"connected\""), std::string::npos) << tl;
    const auto count = [&](const std::string& key) {
      const std::size_t at = tl.find("\"" + key + "\":");
      // The 3 covers the two quotes and the colon: for items_queued the number starts 12 + 3 = 15
      // characters after the match. A missing key counts as 0 and fails the comparisons below.
      return at == std::string::npos ? 0ull : std::stoull(tl.substr(at + key.size() + 3));
    };
    EXPECT_GE(count("items_received"), items.size()) << tl;
    EXPECT_GE(count("items_queued"), items.size()) << tl;
    EXPECT_GE(count("connects"), 1u) << tl;
  }

  // At the close time TL reception closes before the close-of-day job.
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 90000))
      << unit.Stderr();
  const std::string log = unit.Stderr();
  const std::size_t closing = log.find("<MDcdProcessIO>开始进入收盘作业流程...");
  const std::size_t tlClosing = log.find("<MDcdProcessIO>开始进入套利数据关闭流程...");
  const std::size_t tlClosed = log.find("<MDcdProcessIO>套利数据已经关闭。");
  const std::size_t job = log.find("<DataIO>开始收盘作业...");
  ASSERT_NE(tlClosed, std::string::npos) << log;
  // Compares positions in the log: the close begins, TL reception starts to close, it is closed,
  // and only then does the close-of-day job start.
  EXPECT_LT(closing, tlClosing);
  EXPECT_LT(tlClosing, tlClosed);
  EXPECT_LT(tlClosed, job);

  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  // Reads the log again after the exit, so that the messages of the shut-down are covered too.
  EXPECT_EQ(unit.Stderr().find("未知异常"), std::string::npos);
}

TEST(TLProcessTest, WithoutItsServerTheDayGoesOnWithoutTLData) {
  TLServerProcess server({"--fault", "refuse"});  // a port on which nothing listens
  // Waits until the server has announced its refusal, so that the unit's first connect cannot come
  // too early.
  ASSERT_TRUE(server.WaitForOutput("refusing connections")) << server.Output();

  UnitProcess unit;
  unit.InstallServiceManager();
  fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
  WriteFile(unit.AppDir() + "/zarnisim.ini", "[Sim]\nSeed = 3\nStartTime = 100000\nSpeed = 1\n");
  WriteFile(unit.DataRoot() + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
  std::string info(64, '\0');
  info[16] = static_cast<char>(0xB7);
  info[17] = static_cast<char>(0x9C);
  WriteFile(unit.DataRoot() + "/sysdata/realtime/dcdinfo.dat", info);
  const std::string tlFile = unit.DataRoot() + "/sysdata/realtime/zarni/tldata.dat";
  // Deliberately not a valid TL file: if the failed fetch wrote anything at all, the comparison
  // below would show it.
  WriteFile(tlFile, "yesterday's TL file");
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                     "[KovoConfig]\nKovoPath = " +
                     unit.DataRoot() +
                     "\n[TLData]\nUseTLData = true\nTlDataIPAddr = 127.0.0.1\nTlDataPort = " +
                     std::to_string(server.Port()) + "\nTlDataFilePath = " + tlFile + "\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 40000))
      << unit.Stderr();
  const std::string log = unit.Stderr();
  // 111 is ECONNREFUSED on Linux. The fetch reports it and the day start still reaches the quote
  // state.
  EXPECT_NE(log.find("<MDcdProcessIO>请求股指期货套利相关文件发生错误[Err=111]"), std::string::npos)
      << log;
  EXPECT_EQ(ReadFile(tlFile), "yesterday's TL file");
  // The receive thread keeps trying, and the quotes go on.
  EXPECT_TRUE(unit.WaitForLog("<MTLClient>连接套利数据服务器[127.0.0.1:" +
                              std::to_string(server.Port()) + "]发生错误[Err=111]"))
      << unit.Stderr();
  std::string json;
  ASSERT_EQ(UnitProcess::RunCommand(std::string(ZARNI_BIN_DIR) + "/zarnictl --socket " +
                                        unit.SocketPath() + " status --json",
                                    &json),
            0)
      << json;
  // Matches the two keys as neighbours, so it also depends on their order in the JSON.
  EXPECT_NE(json.find("\"state\":\"outage\",\"connects\":0"), std::string::npos) << json;
  EXPECT_TRUE(UnitProcess::WaitFor(
      [&] {
        const std::string mavnow = ReadFile(unit.DataRoot() + "/sysdata/realtime/zarni/mavnow.kdt");
        for (std::size_t at = 0; at + sizeof(QuoteRecord) <= mavnow.size(); at += 128) {
          QuoteRecord record;
          std::memcpy(&record, mavnow.data() + at, sizeof record);
          // One record with a last price is enough to show that quotes arrive without the TL
          // server.
          if (record.lastPrice != 0) return true;
        }
        return false;
      },
      20000));
  // The stop has to end in exit code 0 even though the TL server was never reached.
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

}  // namespace
