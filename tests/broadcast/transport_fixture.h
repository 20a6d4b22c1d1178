// An in-process broadcast module of its own over a temporary data root: the
// settings that point at it, the info file, subnets.ini, a receiver on a free
// loopback port, and the service-manager stand-in that records log lines.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/broadcast/broadcast_records.h"
#include "SrvUnit/broadcast/record_transform.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/store/data_io.h"
#include "broadcast_support.h"
#include "foundation/date_time.h"
#include "foundation/file_flusher.h"
#include "foundation/system_info.h"
#include "support/service_capture.h"

// The place the store gives a record of `row`, as the unit's senders pass it.
inline RecordPlace Place(uint16_t row) { return TheDataIO().PlaceOf(row); }

class BroadCastFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceCapture::Install();
    ServiceCapture::Clear();
    MSystemInfo::SetProgramDirectory(dir_.Path() + "/");
    ASSERT_TRUE(receiver_.ok());
    Settings("");
    Subnets("127.0.0.1\n");
    Info(InfoFileBytes(receiver_.Port()));
  }

  // zarnidcd.ini with extra lines in [BroadCastConfig], loaded.
  void Settings(const std::string& broadcastConfig) {
    WriteFile(dir_ / "zarnidcd.ini", "[KovoConfig]\nKovoPath = " + Root() +
                                         "\n[BroadCastConfig]\n" + broadcastConfig + "\n");
    ConfigIO().LoadSettings();
    TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  }
  void Subnets(const std::string& lines) {
    WriteFile(Root() + "/system/cfg/subnets.ini", "[SUBNETS]\n" + lines);
  }
  void Info(const std::string& bytes) { WriteFile(InfoPath(), bytes); }

  std::string Root() const { return dir_ / "data"; }
  std::string InfoPath() const { return Root() + "/sysdata/realtime/dcdinfo.dat"; }
  std::string TmpPath() const { return Root() + "/sysdata/realtime/dcdinfo.tmp"; }

  static int CountLines(const std::string& text) {
    int n = 0;
    for (const std::string& line : ServiceCapture::Lines())
      n += line.find(text) != std::string::npos;
    return n;
  }

  // A quote record that differs with `n`.
  static QuoteRecord Quote(int n, uint8_t category = 1) {
    QuoteRecord q{};
    q.category = category;
    std::memcpy(q.code, "IF2701", 6);
    q.lastPrice = 36000 + n;
    q.volume = static_cast<uint32_t>(100 + n);
    q.closePrice = 1;
    q.settlePrice = 2;
    q.outerVolume = 50;
    q.innerVolume = 40;
    q.openInterest = 1234;
    q.bidPrice0.Set(35990);
    q.askPrice0.Set(36010);
    return q;
  }

  // Undoes the transform of `date` with `key` on the record in slot 0.
  static std::vector<uint8_t> Undone(const Datagram& d, int32_t date, const uint8_t* key) {
    std::vector<uint8_t> record(d.bytes.begin(), d.bytes.begin() + 128);
    UndoTransform(ChooseRecordTransform(date, key), record.data());
    return record;
  }
  static bool ChecksumMatches(const std::vector<uint8_t>& record) {
    return BroadcastChecksum(record.data()) == record[127];
  }

  TempDir dir_;
  Receiver receiver_;
  BroadCast broadcast_;
};
