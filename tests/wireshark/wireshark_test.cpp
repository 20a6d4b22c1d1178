// The Wireshark dissector, read by the real tshark.
//
// A simulated day of the real unit goes to two loopback destinations: the
// test's receiver on 127.0.0.1 and a live zarnilisten on 127.0.0.2, which
// tcpdump captures when the test runs as root (as CI does). tshark over that
// capture must find what the live zarnilisten found. The test then writes a
// capture of its own from the datagrams it received, with records lost,
// swapped, late, repeated, corrupted, a short datagram and a restart of the
// numbering worked in, sends the same datagrams to a second zarnilisten, and
// tshark must again find the same records per kind, the same gaps, bad
// checksums and duplicates. Last, a capture of forged, cut and foreign
// datagrams must dissect without a Lua error, each shown for what it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "SrvUnit/broadcast/record_transform.h"
#include "broadcast/broadcast_support.h"
#include "foundation/date_time.h"
#include "support/day_time.h"
#include "support/unit_process.h"
#include "wireshark/capture_support.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;
const std::string kKeyText = "0011223344556677";
constexpr uint8_t kKey[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
constexpr uint32_t kSecond = 0x7F000002;  // 127.0.0.2

std::string ExecutableOnPath(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A free UDP port on 127.0.0.1 for a program that binds it itself.
uint16_t FreePort() {
  MDatagramSocket probe;
  uint16_t port = 0;
  if (probe.Open() == 1 && probe.Bind(0x7F000001, 0) == 1) probe.GetLocalAddress(nullptr, &port);
  return port;
}

int RecordsIn(const std::vector<uint8_t>& datagram) {
  if (datagram.size() != kBroadcastDatagramSize) return 0;
  int n = 0;
  for (int slot = 0; slot < kBroadcastSlots; ++slot) {
    n += !BroadcastSlotIsEmpty(&datagram[slot * kBroadcastRecordSize]);
  }
  return n;
}

std::string NoLuaError(const std::string& text) {
  for (const char* sign : {"Lua Error", "Lua: Error", "LuaError", "[string \""}) {
    if (text.find(sign) != std::string::npos) return text.substr(text.find(sign), 400);
  }
  return "";
}

class WiresharkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tshark_ = ExecutableOnPath("tshark");
    ASSERT_FALSE(tshark_.empty()) << "tshark is missing: scripts/deps.sh installs it";
  }

  // tshark with the dissector over a capture: the tallies of its fields, and
  // no Lua error on either output.
  Tally TsharkTally(const std::string& pcap, const std::string& options) {
    std::string output;
    const std::string errors = dir_ / "tshark-errors.txt";
    EXPECT_EQ(RunTshark("-2 -r " + pcap + " " + options + " " + kTsharkFields, errors, &output), 0)
        << output << ReadFile(errors);
    EXPECT_EQ(NoLuaError(output + ReadFile(errors)), "");
    return TallyOfTsharkFields(output);
  }

  std::string tshark_;
  TempDir dir_;
};

// zarnilisten in the background with --json, its output in files.
struct Listen {
  ChildProcess process;
  std::string out;
  std::string err;

  bool Start(const std::string& dir, const std::string& name, std::vector<std::string> args) {
    out = dir + "/" + name + ".out";
    err = dir + "/" + name + ".err";
    args.insert(args.begin(), kBin + "/zarnilisten");
    for (const std::string& a : {std::string("--json"), std::string("--key"), kKeyText})
      args.push_back(a);
    return process.Start(args, out, err) &&
           UnitProcess::WaitFor(
               [&] { return ReadFile(err).find("listening on") != std::string::npos; }, 10000);
  }
  bool WaitForLines(int lines, int timeoutMs = 30000) {
    return UnitProcess::WaitFor([&] { return LineCount(ReadFile(out)) >= lines; }, timeoutMs);
  }
  Tally Finish() {
    process.Signal(SIGINT);
    EXPECT_EQ(process.WaitExit(), 0) << ReadFile(err);
    return TallyOfZarnilisten(ReadFile(out), ReadFile(err));
  }
};

TEST_F(WiresharkTest, ADayOfTheRealUnitReadsAsZarnilistenReadsIt) {
  const int32_t now = SecondsOfDay(LocalTimeNow());
  if (now + 300 >= 24 * 3600) GTEST_SKIP() << "too close to midnight for a simulated day";
  const int32_t today = LocalDateNow();

  Receiver receiver(0x7F000001);
  ASSERT_TRUE(receiver.ok());
  const uint16_t port = receiver.Port();

  // tcpdump on loopback, for what reaches 127.0.0.2 (root only).
  ChildProcess tcpdump;
  const std::string dumped = dir_ / "tcpdump.pcap";
  const std::string tcpdumpErr = dir_ / "tcpdump.err";
  bool capturing = false;
  const std::string tcpdumpPath = ExecutableOnPath("tcpdump");
  if (::geteuid() == 0 && !tcpdumpPath.empty()) {
    ASSERT_TRUE(
        tcpdump.Start({tcpdumpPath, "-i", "lo", "-U", "-n", "-w", dumped, "udp", "and", "dst",
                       "host", "127.0.0.2", "and", "dst", "port", std::to_string(port)},
                      dir_ / "tcpdump.out", tcpdumpErr));
    capturing = UnitProcess::WaitFor(
        [&] { return ReadFile(tcpdumpErr).find("listening on") != std::string::npos; }, 10000);
    EXPECT_TRUE(capturing) << ReadFile(tcpdumpErr);
  } else {
    std::printf("not root or no tcpdump: the loopback capture is left out\n");
  }

  Listen live;
  ASSERT_TRUE(
      live.Start(dir_.Path(), "live", {"--address", "127.0.0.2", "--port", std::to_string(port)}))
      << ReadFile(live.err);

  // The simulated index market from 09:14 to the close at 600 times real
  // speed, at a rate that keeps the capture small, with frequent limit
  // changes (daily-reference records); the close-of-day job half a minute on.
  UnitProcess unit;
  unit.InstallServiceManager();
  fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
  WriteFile(unit.AppDir() + "/zarnisim.ini",
            "[Sim]\nSeed = 9\nStartTime = 091400\nSpeed = 600\nTotalRate = 120\n"
            "LimitChangeEvery = 300\n");
  WriteFile(unit.DataRoot() + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n127.0.0.2\n");
  WriteFile(unit.DataRoot() + "/sysdata/realtime/dcdinfo.dat", InfoFileBytes(port));
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = " +
                     std::to_string(HhMmSs(now + 50)) +
                     "\n[KovoConfig]\nKovoPath = " + unit.DataRoot() +
                     "\n[BroadCastConfig]\nsendinitpkg = 1\nInstallKey = " + kKeyText + "\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 180000))
      << unit.Stderr();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  receiver.Stop();

  const std::vector<Datagram> day = receiver.Taken();
  int records = 0;
  for (const Datagram& d : day) records += RecordsIn(d.bytes);
  ASSERT_GE(records, 2000) << unit.Stderr();
  ASSERT_TRUE(live.WaitForLines(records)) << LineCount(ReadFile(live.out)) << " of " << records;
  Tally heard = live.Finish();
  EXPECT_EQ(heard.records, records);
  EXPECT_EQ(heard.kinds.count("start_of_day"), 1u) << heard;
  EXPECT_GT(heard.kinds["daily_reference"], 0) << heard;
  EXPECT_GT(heard.kinds["quote/1"] + heard.kinds["quote/2"], 1000) << heard;

  if (capturing) {
    tcpdump.Signal(SIGINT);
    EXPECT_EQ(tcpdump.WaitExit(), 0) << ReadFile(tcpdumpErr);
    // Found by their size and header, with the date of the capture.
    const Tally seen =
        TsharkTally(dumped, "-o udp.try_heuristic_first:TRUE -o zarni.key:" + kKeyText);
    EXPECT_EQ(seen, heard);
  }

  // The day again, as the test writes it, with faults worked in.
  std::vector<PcapDatagram> stream;
  int64_t at = NowMicroseconds();
  const auto add = [&](const Datagram& d) {
    PcapDatagram p{d.bytes, d.info.fromAddress, d.info.fromPort, 0x7F000001, port, at += 1000};
    stream.push_back(p);
  };
  const std::size_t n = day.size();
  ASSERT_GE(n, 2000u);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= 100 && i <= 102) continue;  // three in a row lost
    if (i == 500) continue;              // one lost
    if (i == n - 3) continue;            // still missing at the end of the day
    if (i == 1000) continue;             // arrives after the allowance: lost, then a duplicate
    if (i == 700) {                      // 701 before 700: late, not lost
      add(day[701]);
      add(day[700]);
      continue;
    }
    if (i == 701) continue;
    add(day[i]);
    if (i == 1100) add(day[1000]);
    if (i == 1500 || i == 1501) stream.back().payload[60] ^= 0x5A;  // bad checksum
    if (i == 1600) add(day[1600]);                                  // the same datagram twice
    if (i == 1700) {  // a datagram that is not 512 bytes
      add(day[1700]);
      stream.back().payload.resize(300);
    }
  }
  // The numbering starts again (a new initialisation), and one of its first
  // records never arrives.
  for (std::size_t i = 0; i < 50; ++i) {
    if (i != 30) add(day[i]);
  }
  const std::string written = dir_ / "day.pcap";
  WriteFile(written, PcapOf(stream));

  Listen replayed;
  const uint16_t replayPort = FreePort();
  ASSERT_TRUE(replayed.Start(dir_.Path(), "replayed",
                             {"--address", "127.0.0.1", "--port", std::to_string(replayPort),
                              "--date", std::to_string(today)}))
      << ReadFile(replayed.err);
  // One sending socket for each of the unit's (it makes a new one at every
  // initialisation), so that the listener sees as many senders as the capture.
  std::map<uint16_t, std::unique_ptr<MDatagramSocket>> senders;
  int sent = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const std::vector<uint8_t>& bytes = stream[i].payload;
    std::unique_ptr<MDatagramSocket>& sender = senders[stream[i].fromPort];
    if (!sender) {
      sender = std::make_unique<MDatagramSocket>();
      ASSERT_EQ(sender->Open(), 1);
      ASSERT_EQ(sender->Bind(0x7F000001, 0), 1);
    }
    ASSERT_GT(
        sender->SendTo(0x7F000001, replayPort, bytes.data(), static_cast<uint32_t>(bytes.size())),
        0);
    sent += RecordsIn(bytes);
    // Paced by what the listener has printed, so that no datagram is dropped.
    if (i % 200 == 199) {
      ASSERT_TRUE(replayed.WaitForLines(sent));
    }
  }
  ASSERT_TRUE(replayed.WaitForLines(sent));
  const Tally expected = replayed.Finish();
  // What was worked in: 100–102, 500, 1000, the one before the last but one
  // (found lost at the restart) and the restarted 30 (still missing at the
  // end) lost; two bad checksums; 1000 late and 1600 again duplicates; one
  // short datagram.
  EXPECT_EQ(expected.lost, 7) << expected;
  EXPECT_EQ(expected.gaps, 5) << expected;
  EXPECT_EQ(expected.badChecksums, 2) << expected;
  EXPECT_EQ(expected.duplicates, 2) << expected;
  EXPECT_EQ(expected.malformed, 1) << expected;

  // The records found by the heuristic, the short datagram on the port.
  const Tally dissected = TsharkTally(
      written, "-o udp.try_heuristic_first:TRUE -o zarni.port:" + std::to_string(port) +
                   " -o zarni.key:" + kKeyText + " -o zarni.date:" + std::to_string(today));
  EXPECT_EQ(dissected, expected);
}

// Records built as the unit builds them, for a given transform date.
struct Forge {
  RecordTransform transform;
  uint32_t sequence = 0;

  std::vector<uint8_t> Record(uint8_t kind, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> r(kBroadcastRecordSize, 0);
    std::memcpy(&r[0], &sequence, 4);
    ++sequence;
    r[4] = 17;
    r[6] = kind;
    std::copy(body.begin(), body.end(), r.begin() + 7);
    r[127] = BroadcastChecksum(r.data());
    ApplyTransform(transform, r.data());
    return r;
  }
  static std::vector<uint8_t> Datagram(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> d(kBroadcastDatagramSize, 0);
    for (int slot = 0; slot < kBroadcastSlots; ++slot) {
      if (slot < static_cast<int>(records.size())) {
        std::copy(records[slot].begin(), records[slot].end(), d.begin() + slot * 128);
      } else {
        std::memset(&d[slot * 128], 0xFF, 4);
      }
    }
    return d;
  }
};

std::vector<uint8_t> Body(uint16_t position, const std::string& code,
                          const std::vector<std::pair<int, uint32_t>>& words) {
  std::vector<uint8_t> body(120, 0);  // body[k] is record byte 7 + k
  std::memcpy(&body[0], &position, 2);
  std::memcpy(&body[2], code.data(), std::min<std::size_t>(code.size(), 6));
  for (const auto& [offset, word] : words) std::memcpy(&body[offset - 7], &word, 4);
  return body;
}

TEST_F(WiresharkTest, ForgedCutAndForeignDatagramsDissectWithoutALuaError) {
  // An XOR day some weeks ahead whose next day is a rotation day: the
  // capture is of the first, and the dissector tries the next day too.
  int32_t xorDay = DaysAfter(LocalDateNow(), 30);
  while (TransformKindFor(xorDay) != TransformKind::kXor ||
         TransformKindFor(DaysAfter(xorDay, 1)) != TransformKind::kRotate) {
    xorDay = DaysAfter(xorDay, 1);
  }
  const int32_t rotateDay = DaysAfter(xorDay, 1);
  const int64_t noon = MDateTime::FromLocal(xorDay, 120000).Seconds() * 1000000;

  Forge x{ChooseRecordTransform(xorDay, kKey)};
  Forge rot{ChooseRecordTransform(rotateDay, kKey), 100};
  std::vector<PcapDatagram> frames;
  const auto add = [&](std::vector<uint8_t> payload, uint16_t toPort = 47001,
                       uint32_t captured = 0) {
    PcapDatagram d;
    d.payload = std::move(payload);
    d.toPort = toPort;
    d.microseconds = noon + static_cast<int64_t>(frames.size()) * 1000;
    d.captured = captured;
    frames.push_back(d);
  };
  const std::string shanghai =
      "\xC9\xCF\xBA\xA3"
      "01";  // 上海01 in GBK
  // 1–4: each kind on the XOR day, packed four to a datagram in 4.
  add(Forge::Datagram({x.Record(0x42, Body(3, "IC2703", {{31, 36001}, {35, 0x80000002u}}))}));
  add(Forge::Datagram({x.Record(0xF1, Body(0, "", {{7, static_cast<uint32_t>(xorDay)}}))}));
  add(Forge::Datagram({x.Record(0xF9, Body(0xFFFF, shanghai, {{15, 39600}}))}));
  add(Forge::Datagram({x.Record(0xFA, Body(0, "300001", {{15, 3}})),
                       x.Record(0x41, Body(1, "\xFF\xFE\x80\x81\x00\x00", {})),
                       x.Record(0x50, Body(1, "ZZ0001", {})),
                       x.Record(0x4F, Body(2, "IM2703", {{39, 0x7FC00000u}}))}));
  // 5: a quote of the rotation day.
  add(Forge::Datagram({rot.Record(0x42, Body(4, "IH2703", {{31, 4242}}))}));
  // 6: a checksum that no date matches; 7: slot 0 empty, a record in slot 1.
  std::vector<uint8_t> corrupt = Forge::Datagram({x.Record(0x42, Body(3, "IC2703", {}))});
  corrupt[100] ^= 0x01;
  add(corrupt);
  std::vector<uint8_t> hole = Forge::Datagram({x.Record(0x42, Body(3, "IC2703", {}))});
  std::swap_ranges(hole.begin(), hole.begin() + 128, hole.begin() + 128);
  add(hole);
  // 8–11: cut during capture (in slot 1, and inside the UDP payload's first
  // bytes), short, long.
  add(Forge::Datagram({x.Record(0x42, Body(3, "IC2703", {}))}), 47001, 14 + 20 + 8 + 200);
  add(Forge::Datagram({x.Record(0x42, Body(3, "IC2703", {}))}), 47001, 14 + 20 + 8 + 3);
  add(std::vector<uint8_t>(300, 0x42));
  add(std::vector<uint8_t>(513, 0x00));
  // 12–13: nothing at all; every slot empty.
  add({});
  add(Forge::Datagram({}));
  // 14: foreign bytes on the port; 15: a foreign 512-byte datagram on another
  // port, which the heuristic must leave alone.
  std::vector<uint8_t> noise(512);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  add(noise);
  std::vector<uint8_t> foreign(512, 0x00);
  foreign[6] = 0x07;
  add(foreign, 47005);
  // 16: the numbering starts again.
  Forge again{ChooseRecordTransform(xorDay, kKey)};
  add(Forge::Datagram({again.Record(0xF1, Body(0, "", {{7, static_cast<uint32_t>(xorDay)}}))}));

  const std::string pcap = dir_ / "forged.pcap";
  WriteFile(pcap, PcapOf(frames));
  const std::string errors = dir_ / "errors.txt";
  const std::string options = "-o zarni.port:47001 -o zarni.key:" + kKeyText;

  std::string verbose;
  ASSERT_EQ(RunTshark("-2 -V -r " + pcap + " " + options, errors, &verbose), 0)
      << verbose << ReadFile(errors);
  EXPECT_EQ(NoLuaError(verbose + ReadFile(errors)), "");
  for (const char* shown :
       {"Unknown record kind 0x50", "Bad checksum under every tried transform date",
        "Datagram of 300 bytes, not 512: not read", "Datagram of 513 bytes, not 512: not read",
        "Slot 0: cut during capture", "Slot 0: empty", "The sender started its numbering again",
        "Code: 上海01", "Position inside the category: 65535 (no category holds the row)",
        "Volume: 200 (0x80000002: value / 100)", "Transform: rotation", "Transform: xor"}) {
    EXPECT_NE(verbose.find(shown), std::string::npos) << shown << "\n" << verbose;
  }

  std::string fields;
  ASSERT_EQ(RunTshark("-2 -r " + pcap + " " + options +
                          " -T fields -E occurrence=a -e frame.number -e zarni.kind -e zarni.code"
                          " -e zarni.checksum.status -e zarni.transform_date -e zarni.last",
                      errors, &fields),
            0)
      << fields << ReadFile(errors);
  EXPECT_EQ(NoLuaError(fields + ReadFile(errors)), "");
  const std::vector<std::string> lines = Split(fields, '\n');
  ASSERT_GE(lines.size(), 16u) << fields;
  const std::string x8 = std::to_string(xorDay);
  const std::string r8 = std::to_string(rotateDay);
  EXPECT_EQ(lines[0], "1\tquote\tIC2703\t1\t" + x8 + "\t36001");
  EXPECT_EQ(lines[1], "2\tstart_of_day\t\t1\t" + x8 + "\t");
  EXPECT_EQ(lines[2], "3\tdaily_reference\t上海01\t1\t" + x8 + "\t");
  EXPECT_EQ(lines[3].substr(0, 55).find("4\tarbitrage,quote,unknown,quote\t300001,"), 0u)
      << lines[3];
  EXPECT_EQ(lines[4], "5\tquote\tIH2703\t1\t" + r8 + "\t4242");
  EXPECT_EQ(lines[5], "6\tbad\t\t0\t\t");
  EXPECT_EQ(lines[6].find("7\tquote\tIC2703\t1\t"), 0u) << lines[6];
  EXPECT_EQ(lines[7].find("8\tquote\tIC2703\t1\t"), 0u) << lines[7];
  EXPECT_EQ(lines[8], "9\t\t\t\t\t");
  EXPECT_EQ(lines[12], "13\t\t\t\t\t");
  EXPECT_EQ(lines[13], "14\tbad,bad,bad,bad\t\t0,0,0,0\t\t");
  EXPECT_EQ(lines[14], "15\t\t\t\t\t");  // not taken for a broadcast datagram
  EXPECT_EQ(lines[15], "16\tstart_of_day\t\t1\t" + x8 + "\t");

  // The dissector is there for tshark run as root, as CI runs it.
  std::string protocols;
  ASSERT_EQ(
      UnitProcess::RunCommand(
          "tshark -G protocols -X lua_script:" + DissectorPath() + " 2>/dev/null", &protocols),
      0);
  EXPECT_NE(protocols.find("ZarniDCD broadcast\tZARNI\tzarni"), std::string::npos)
      << "euid " << ::geteuid();
}

}  // namespace
