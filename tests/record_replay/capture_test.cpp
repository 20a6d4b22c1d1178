// The recording and replay drivers in process, around the real simulated
// market: what a capture holds, a torn tail, damage and bad headers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "record_replay/capture_fixture.h"
#include "support/faultfs/fault_fs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The bool goes to Record and picks plain or zstd output, so each TEST_P below runs once per
// format. Tests declared on CaptureFixture itself run once and choose the format in their own
// Record call.
class CaptureTest : public CaptureFixture, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Plain, CaptureTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Zstd, CaptureTest, ::testing::Values(true));

TEST_P(CaptureTest, ACaptureHoldsWhatCrossedTheInterfaceAndReplaysIt) {
  Record(GetParam(), 400);
  // Seen is one instance shared by the whole process, so the frames are copied out before the
  // replay further down pushes its own.
  const std::vector<SeenFrame> pushed = Seen::Get().Frames();
  const ReadCapture capture = ReadWholeCapture(Capture());
  EXPECT_EQ(capture.stop, CaptureStop::kClean) << capture.reason;
  ASSERT_FALSE(capture.headers.empty());

  // Every pushed frame, in the order the unit received it, unchanged.
  EXPECT_EQ(capture.Pushed(), pushed);
  // Begin (written when BeginWork returns: only frames the driver pushed
  // meanwhile come before it) first, End last, the pulls in between, the
  // stamps never going back.
  size_t first = 0;
  // The size check ends the loop on a capture that has no begin record; the assert after it then
  // fails instead of an index running past the end.
  while (first < capture.headers.size() &&
         capture.headers[first].kind == static_cast<uint8_t>(CaptureKind::kPushedFrame)) {
    ++first;
  }
  ASSERT_LT(first, capture.headers.size());
  EXPECT_EQ(capture.headers[first].kind, static_cast<uint8_t>(CaptureKind::kBegin));
  EXPECT_EQ(capture.headers.back().kind, static_cast<uint8_t>(CaptureKind::kEnd));
  int marketInfo = 0, counts = 0, pulled = 0;
  uint64_t lastPushed = 0;
  for (size_t i = 0; i < capture.headers.size(); ++i) {
    const uint8_t kind = capture.headers[i].kind;
    marketInfo += kind == static_cast<uint8_t>(CaptureKind::kMarketInfo);
    counts += kind == static_cast<uint8_t>(CaptureKind::kFrameCount);
    pulled += kind == static_cast<uint8_t>(CaptureKind::kPulledFrame);
    // The driver's one push thread stamps its frames in order; a pull on
    // another thread may lie a few nanoseconds out of order against them.
    if (kind == static_cast<uint8_t>(CaptureKind::kPushedFrame)) {
      // Only pushed frames are compared with each other, so a pull stamped slightly earlier than
      // its neighbours does not fail the test.
      const uint64_t mono = capture.headers[i].monoNs;
      EXPECT_GE(mono, lastPushed) << i;
      lastPushed = mono;
    }
    const uint32_t date = capture.headers[i].localDate;
    const uint32_t ms = capture.headers[i].localMs;
    // The date is a number in year, month, day order, so any day after 1 January 2000 passes. The
    // time is in milliseconds of the local day and stays below 24 * 3600 * 1000 = 86400000.
    EXPECT_GT(date, 20000101u);
    EXPECT_LT(ms, 86400000u);
  }
  EXPECT_EQ(marketInfo, 1);
  EXPECT_EQ(counts, 3);
  EXPECT_EQ(pulled, static_cast<int>(pulled_.size()));

  // The replay serves the same pulls and pushes the same frames.
  EXPECT_EQ(ReplayAll(Capture()), pushed);
  // ReplayAll must run first: these are the pulls of that replay, held against those of the
  // recording.
  EXPECT_EQ(replayPulled_, pulled_);
}

TEST_P(CaptureTest, ATornTailReplaysUpToTheLastWholeRecord) {
  Record(GetParam(), 400);
  const std::string whole = ReadFile(Capture());
  const ReadCapture full = ReadWholeCapture(Capture());
  ASSERT_EQ(full.stop, CaptureStop::kClean);
  // Where each record ends in the file; in a compressed capture, where its
  // block ends (every record of a block carries the block's offset).
  std::vector<uint64_t> ends;
  // A record ends at the next larger offset, or at the end of the file if there is none. With
  // offsets 64, 64, 500 in a file of 900 bytes the ends are 500, 500, 900: equal offsets are
  // passed over because they share a block.
  for (size_t i = 0; i < full.offsets.size(); ++i) {
    uint64_t end = whole.size();
    for (size_t j = i + 1; j < full.offsets.size(); ++j) {
      if (full.offsets[j] > full.offsets[i]) {
        end = full.offsets[j];
        break;
      }
    }
    ends.push_back(end);
  }

  // The fixed seed repeats the generator's sequence from run to run, though the cut positions also
  // depend on the size of the recorded file.
  std::mt19937 random(20261222);
  // The lower bound leaves the file header whole, so a cut tests the records and not the header
  // check; the upper bound takes off at least one byte.
  std::uniform_int_distribution<size_t> cut(sizeof(CaptureFileHeader), whole.size() - 1);
  for (int round = 0; round < 6; ++round) {
    const size_t at = cut(random);
    const std::string path = dir_ / ("cut" + std::to_string(round) + ".zcap");
    WriteFile(path, whole.substr(0, at));
    // The ends never decrease, so counting stops at the first one beyond the cut. With ends 500,
    // 500, 900 a cut at 700 leaves two records and a cut at 400 leaves none, since a block cut
    // short yields none of its records.
    size_t expected = 0;
    while (expected < ends.size() && ends[expected] <= at) ++expected;

    const ReadCapture torn = ReadWholeCapture(path);
    EXPECT_EQ(torn.headers.size(), expected) << "cut at " << at;
    // A cut exactly where a record or block ends leaves nothing half written. The reader cannot
    // tell it from a shorter capture, so it must report a clean stop.
    const bool atBoundary = std::find(ends.begin(), ends.end(), at) != ends.end();
    EXPECT_EQ(torn.stop, atBoundary ? CaptureStop::kClean : CaptureStop::kTorn)
        << "cut at " << at << ": " << torn.reason;

    // Headers and payloads run in parallel, one pair per record, so both are cut to the same
    // length before Pushed picks out the frames that survive.
    ReadCapture prefix = full;
    prefix.headers.resize(expected);
    prefix.payloads.resize(expected);
    EXPECT_EQ(ReplayAll(path), prefix.Pushed()) << "cut at " << at;
    if (!atBoundary) {
      EXPECT_TRUE(Seen::Get().HasLog("<ZarniReplay>capture torn tail")) << Seen::Get().Logs();
    }
  }
}

// One flipped byte costs the damaged record (compressed: its block) and no
// more: the reader scans on to the next whole one.
TEST_P(CaptureTest, DamageIsSkippedAndTheReadingGoesOnAtTheNextWholeRecord) {
  Record(GetParam(), 200);
  const std::string whole = ReadFile(Capture());
  const ReadCapture full = ReadWholeCapture(Capture());
  ASSERT_EQ(full.stop, CaptureStop::kClean);
  // Distinct offsets: records, or blocks; the damaged one is in the middle.
  std::vector<uint64_t> starts(full.offsets.begin(), full.offsets.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  ASSERT_GT(starts.size(), 4u);
  const size_t victim = starts.size() / 2;
  const uint64_t at = starts[victim];
  struct Case {
    const char* name;
    uint64_t offset;  // of the flipped byte
    uint8_t mask;
  };
  const Case cases[] = {
      // Plain: the length (into the next record; beyond every limit), the
      // CRC, the payload. Compressed: the block magic, its stored length, the
      // compressed bytes.
      {"header byte 0", at + 0, 0x01},
      {"header byte 3", at + 3, 0x40},
      {"header byte 5", at + 5, 0x10},
      {"payload", at + 30, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = whole;
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ c.mask);
    const std::string path = dir_ / "damaged.zcap";
    WriteFile(path, bytes);

    const ReadCapture damaged = ReadWholeCapture(path);
    EXPECT_EQ(damaged.stop, CaptureStop::kClean) << damaged.reason;
    EXPECT_EQ(damaged.skips, 1u);
    EXPECT_EQ(damaged.skippedBytes, starts[victim + 1] - at);
    // Exactly the records of the damaged record (block) are missing.
    std::vector<uint64_t> expected;
    for (uint64_t offset : full.offsets) {
      if (offset != at) expected.push_back(offset);
    }
    EXPECT_EQ(damaged.offsets, expected);

    ReplayAll(path);
    EXPECT_TRUE(Seen::Get().HasLog("<ZarniReplay>capture damaged at offset " + std::to_string(at)))
        << Seen::Get().Logs();
    EXPECT_TRUE(Seen::Get().HasLog("bytes skipped, reading on at offset " +
                                   std::to_string(starts[victim + 1])))
        << Seen::Get().Logs();
    EXPECT_TRUE(Seen::Get().HasLog("<ZarniReplay>capture replayed")) << Seen::Get().Logs();
  }
  // Damage in the last record (block), with nothing whole after it, ends the
  // reading there.
  std::string tail = whole;
  tail[starts.back() + 30] = static_cast<char>(tail[starts.back() + 30] ^ 0x10);
  WriteFile(dir_ / "tail.zcap", tail);
  const ReadCapture last = ReadWholeCapture(dir_ / "tail.zcap");
  EXPECT_EQ(last.stop, CaptureStop::kDamaged);
  EXPECT_EQ(last.skips, 0u);
}

TEST_F(CaptureFixture, ABadHeaderIsRefusedWithItsReason) {
  Record(false, 50);
  const std::string whole = ReadFile(Capture());
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The version follows the eight bytes of the magic. The header CRC is not recomputed after this
  // change, so the expected reason appears only if the version is checked before the CRC; the same
  // holds for the magic case.
  std::string version = whole;
  version[8] = 2;
  std::string crc = whole;
  // This byte lies within the 64-byte header but outside magic and version, so only the CRC can
  // give it away.
  crc[30] = 'x';
  const Case cases[] = {
      {"empty", "", "shorter than its 64-byte header"},
      {"short", whole.substr(0, 10), "shorter than its 64-byte header"},
      {"magic", "NOTACAPT" + whole.substr(8), "not a capture file"},
      {"version", version, "capture version 2 is not supported"},
      {"crc", crc, "header CRC mismatch"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ / (std::string(c.name) + ".zcap");
    WriteFile(path, c.bytes);
    // The reader's reason is kept for the check below that the replay driver logs the very same
    // text.
    std::string error;
    ReadWholeCapture(path, &error);
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;

    // Clears what the previous case logged, so that the line found below comes from this driver.
    Seen::Get().Reset();
    WriteFile(dir_ / "zarnireplay.ini", "[Replay]\nCaptureFile = " + path + "\n");
    DriverCopy replay(dir_ / "libzarnireplay.so");
    EXPECT_EQ(replay.Begin(), -1) << c.name;
    EXPECT_TRUE(Seen::Get().HasLog("<ZarniReplay>cannot replay capture " + path + " [" + error))
        << Seen::Get().Logs();
  }
}

TEST_F(CaptureFixture, AStartTimeSkipsTheFramesBeforeIt) {
  Record(false, 600);
  const std::vector<SeenFrame> all = ReadWholeCapture(Capture()).Pushed();
  const std::vector<SeenFrame> tail = ReplayAll(Capture(), "StartTime = 091600\n");
  // Both asserts guard the checks that follow: front() needs a frame, and a replay that skipped
  // nothing would otherwise match the full list.
  ASSERT_FALSE(tail.empty());
  ASSERT_LT(tail.size(), all.size());
  // The frames from the first clock frame at 09:16:00 on, exactly.
  EXPECT_EQ(tail.front().kind, kFrameKindClock);
  // The last tail.size() frames of the recording: of 600 frames with a tail of 420, those from
  // index 180 on. Equality shows that nothing is missing or reordered after the start.
  const std::vector<SeenFrame> expected(all.end() - static_cast<long>(tail.size()), all.end());
  EXPECT_EQ(tail, expected);
  EXPECT_TRUE(Seen::Get().HasLog("<ZarniReplay>start at market time 091600")) << Seen::Get().Logs();
}

}  // namespace

namespace {

// Returns the exit code of the tool, or -1 if it could not be started or did not exit normally.
// The output holds stdout and stderr together and replaces what the string held before.
int RunZarnicap(const std::string& args, std::string* output) {
  const std::string command = std::string(ZARNI_BIN_DIR) + "/zarnicap " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  output->clear();
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  // The pipe is read to its end first, so the tool is never cut off while writing. pclose waits
  // for it and returns a wait status, which has to be decoded to get the exit code.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CaptureFixture, ZarnicapListsAndChecksACapture) {
  Record(true, 100);
  std::string out;
  ASSERT_EQ(RunZarnicap("check " + Capture(), &out), 0) << out;
  EXPECT_NE(out.find("zstd blocks, driver libzarnisim.so"), std::string::npos) << out;
  EXPECT_NE(out.find("\nwhole\n"), std::string::npos) << out;

  ASSERT_EQ(RunZarnicap("--records " + Capture(), &out), 0) << out;
  EXPECT_NE(out.find(" libzarnisim.so begin "), std::string::npos) << out;
  EXPECT_NE(out.find("marketinfo     203 result 3 market 1 state 1 instruments 16"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("class 10 kind 17 index 0 buffer 8000"), std::string::npos) << out;
  EXPECT_NE(out.find("name table, 16 entries"), std::string::npos) << out;
  EXPECT_NE(out.find("kind 18 index 0 buffer 8000"), std::string::npos) << out;
  EXPECT_NE(out.find("16 quotes, rows 0..15"), std::string::npos) << out;
  EXPECT_NE(out.find("    clock 20270115 0915"), std::string::npos) << out;
  EXPECT_NE(out.find("    row "), std::string::npos) << out;

  const std::string whole = ReadFile(Capture());
  WriteFile(dir_ / "cut.zcap", whole.substr(0, whole.size() - 3));
  EXPECT_EQ(RunZarnicap("check " + dir_ / "cut.zcap", &out), 1) << out;
  EXPECT_NE(out.find("torn tail at offset"), std::string::npos) << out;
  std::string damaged = whole;
  damaged[whole.size() / 2] = static_cast<char>(damaged[whole.size() / 2] ^ 1);
  WriteFile(dir_ / "damaged.zcap", damaged);
  EXPECT_EQ(RunZarnicap(dir_ / "damaged.zcap", &out), 1) << out;
  EXPECT_NE(out.find("damaged at offset"), std::string::npos) << out;
  // It reads on after the damaged block: the end record is still listed.
  EXPECT_NE(out.find(" libzarnisim.so end "), std::string::npos) << out;
  EXPECT_NE(out.find("bytes skipped, reading on at offset"), std::string::npos) << out;
  EXPECT_EQ(RunZarnicap("check " + dir_ / "damaged.zcap", &out), 1) << out;
  EXPECT_NE(out.find("whole, with damaged places skipped"), std::string::npos) << out;
  EXPECT_NE(out.find("damaged in 1 places"), std::string::npos) << out;
  EXPECT_EQ(RunZarnicap("check " + dir_ / "missing.zcap", &out), 1) << out;
  EXPECT_EQ(RunZarnicap("check", &out), 2) << out;
}

}  // namespace

namespace {

// The CRC-32C of the format, bit by bit.
uint32_t ReferenceCrc32c(const std::string& bytes) {
  // The register starts with all bits set and is inverted at the end, so an empty string gives 0.
  // Bits are taken lowest first, which is why the polynomial is in its reflected form.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

TEST(CaptureCrcTest, IsCrc32cInOnePieceOrTwo) {
  // The well-known check value of CRC-32C ties the library to the standard, not just to the
  // reference function above.
  EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
  std::string bytes;
  // The cast keeps the low eight bits: 7, 138, then 269 - 256 = 13. As 131 is odd, all 256 byte
  // values occur before the pattern repeats.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 131 + 7);
  // Covers empty input and lengths on both sides of a multiple of eight, where code that works on
  // eight bytes at a time changes over to single bytes.
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 63u, 1000u}) {
    const std::string part = bytes.substr(0, length);
    EXPECT_EQ(Crc32c(part.data(), part.size()), ReferenceCrc32c(part)) << length;
    // Length 9 splits into 4 and 5 bytes. Length 1 splits into 0 and 1, so the CRC of an empty
    // piece must also work as the start value of the next.
    const size_t half = length / 2;
    EXPECT_EQ(Crc32c(part.data() + half, length - half, Crc32c(part.data(), half)),
              ReferenceCrc32c(part))
        << length;
  }
}

}  // namespace

namespace {

// The disk fills up while the recorder writes: the batch it was writing is
// cut off again, later batches fail until there is room, then the capture
// goes on with a lost record; it reads whole to its end.
TEST_P(CaptureTest, AFullDiskCutsTheCaptureBackToAWholeRecordAndALostRecordSaysWhatWasDropped) {
  WriteFile(dir_ / "zarnirecord.ini",
            std::string("[Record]\nDriver = libzarnisim.so\nCaptureFile = day.zcap\nCompress = ") +
                (GetParam() ? "1" : "0") + "\nBlockKB = 16\nFlushMs = 10\n");
  {
    DriverCopy record(dir_ / "libzarnirecord.so");
    ASSERT_EQ(record.Begin(), 1) << Seen::Get().Logs();
    record.PullDayStart();
    ASSERT_TRUE(WaitFor([&] { return Seen::Get().FrameCount() >= 100; }, 60000));
    // A few bytes more fit, then the disk is full: a short write, then ENOSPC.
    const int64_t refused = FaultFsRefusals();
    FaultFsSet(kFaultQuota, Capture().c_str(), 1000);
    ASSERT_TRUE(WaitFor([&] { return FaultFsRefusals() >= refused + 3; }, 60000));
    FaultFsClear();
    ASSERT_TRUE(WaitFor([] { return Seen::Get().HasLog("is written again"); }, 60000))
        << Seen::Get().Logs();
    const size_t more = Seen::Get().FrameCount() + 50;
    ASSERT_TRUE(WaitFor([&] { return Seen::Get().FrameCount() >= more; }, 60000));
    record.End();
  }
  EXPECT_EQ(Seen::Get().Logs().find("failed"), Seen::Get().Logs().rfind("failed"))
      << "one line for the outage: " << Seen::Get().Logs();
  EXPECT_TRUE(Seen::Get().HasLog("<ZarniRecord>writing capture file " + Capture() + " failed"));

  const ReadCapture capture = ReadWholeCapture(Capture());
  EXPECT_EQ(capture.stop, CaptureStop::kClean) << capture.reason;
  EXPECT_EQ(capture.skips, 0u);
  ASSERT_FALSE(capture.headers.empty());
  EXPECT_EQ(capture.headers.back().kind, static_cast<uint8_t>(CaptureKind::kEnd));
  // The frames before the lost record and after it are those the unit got,
  // with the gap the lost record counts between them.
  size_t lostAt = capture.headers.size();
  uint64_t lost = 0;
  size_t pushedBefore = 0;
  for (size_t i = 0; i < capture.headers.size(); ++i) {
    const uint8_t kind = capture.headers[i].kind;
    if (kind == static_cast<uint8_t>(CaptureKind::kLost)) {
      ASSERT_EQ(lostAt, capture.headers.size()) << "one outage, one lost record";
      lostAt = i;
      CaptureLost note;
      std::memcpy(&note, capture.payloads[i].data(), sizeof note);
      lost = note.records;
      EXPECT_GT(note.bytes, 0u);
    } else if (kind == static_cast<uint8_t>(CaptureKind::kPushedFrame) &&
               lostAt == capture.headers.size()) {
      ++pushedBefore;
    }
  }
  ASSERT_LT(lostAt, capture.headers.size());
  EXPECT_GT(lost, 0u);
  const std::vector<SeenFrame> seen = Seen::Get().Frames();
  const std::vector<SeenFrame> kept = capture.Pushed();
  ASSERT_LE(kept.size() + lost, seen.size() + 8);  // the dropped may hold a pull or two
  ASSERT_GE(kept.size() + lost, seen.size());
  const size_t gap = seen.size() - kept.size();
  EXPECT_TRUE(
      std::equal(kept.begin(), kept.begin() + static_cast<long>(pushedBefore), seen.begin()));
  EXPECT_TRUE(std::equal(kept.begin() + static_cast<long>(pushedBefore), kept.end(),
                         seen.begin() + static_cast<long>(pushedBefore + gap)));
}

TEST_F(CaptureFixture, AFullBufferIsCountedAndLoggedAndTheUnitStillGetsEveryFrame) {
  // A buffer of 4 KB holds the small clock frames, never a full update frame.
  WriteFile(dir_ / "zarnisim.ini", "[Sim]\nStartTime = 091500\nFlatOut = 1\n");
  WriteFile(dir_ / "zarnirecord.ini",
            "[Record]\nDriver = libzarnisim.so\nCaptureFile = day.zcap\nBufferKB = 4\n");
  {
    // The recorder lives in its own scope, so it has ended and is gone before the capture is read.
    DriverCopy record(dir_ / "libzarnirecord.so");
    ASSERT_EQ(record.Begin(), 1) << Seen::Get().Logs();
    ASSERT_TRUE(
        WaitFor([] { return Seen::Get().HasLog("<ZarniRecord>capture buffer full"); }, 60000))
        << Seen::Get().Logs();
    record.End();
  }
  const ReadCapture capture = ReadWholeCapture(Capture());
  EXPECT_EQ(capture.stop, CaptureStop::kClean) << capture.reason;
  uint64_t lost = 0;
  for (size_t i = 0; i < capture.headers.size(); ++i) {
    if (capture.headers[i].kind != static_cast<uint8_t>(CaptureKind::kLost)) continue;
    CaptureLost note;
    // The payload is plain bytes with no promise of alignment, so the note is copied out instead
    // of being read through a cast pointer.
    std::memcpy(&note, capture.payloads[i].data(), sizeof note);
    // Summing is right only because a note counts the losses since the one before; running totals
    // would be counted twice and break the equation below.
    lost += note.records;
  }
  EXPECT_GT(lost, 0u);
  // Every frame reached the unit; each is in the capture or counted as lost.
  EXPECT_EQ(capture.Pushed().size() + lost, Seen::Get().FrameCount());
}

}  // namespace

namespace {

// Two-driver mode: two copies of the recorder, each in front of its own copy
// of the simulated market, write two captures from one settings file; two
// copies of the replay driver serve them.
TEST_F(CaptureFixture, TwoCopiesRecordTwoDriversIntoTwoCapturesAndReplayThem) {
  // The loader maps one library file only once per process, so each driver needs a file of its own
  // to have its own static state. The file name also selects its section in the settings.
  fs::copy_file(dir_ / "libzarnirecord.so", dir_ / "libzarnirecord-2.so");
  fs::copy_file(dir_ / "libzarnisim.so", dir_ / "libzarnisim-commodity.so");
  WriteFile(dir_ / "zarnisim.ini",
            "[Sim]\nStartTime = 091500\nSpeed = 300\n[libzarnisim-commodity.so]\nMarket = "
            "commodity\n");
  // Keys missing from a copy's own section come from [Record]. %L becomes the driver's name
  // without .so, so the one CaptureFile line gives libzarnisim.zcap and
  // libzarnisim-commodity.zcap.
  WriteFile(dir_ / "zarnirecord.ini",
            "[Record]\nDriver = libzarnisim.so\nCaptureFile = %L.zcap\n"
            "[libzarnirecord-2.so]\nDriver = libzarnisim-commodity.so\n");
  {
    DriverCopy main(dir_ / "libzarnirecord.so");
    DriverCopy second(dir_ / "libzarnirecord-2.so");
    ASSERT_EQ(main.Begin(), 1) << Seen::Get().Logs();
    ASSERT_EQ(second.Begin(), 1) << Seen::Get().Logs();
    MarketInfo info{};
    CategoryInfo categories[16]{};
    // The differing results, 3 and 12, show that each recorder passes the call to its own market.
    EXPECT_EQ(main.getMarketInfo(&info, categories, 16), 3);
    EXPECT_EQ(second.getMarketInfo(&info, categories, 16), 12);
    // The count covers both drivers together, so it does not prove that each one pushed; the check
    // for pushed frames in each file below does.
    ASSERT_TRUE(WaitFor([] { return Seen::Get().FrameCount() >= 100; }, 60000));
  }
  for (const auto& [file, categories] :
       {std::pair<std::string, int>{"libzarnisim.zcap", 3}, {"libzarnisim-commodity.zcap", 12}}) {
    const ReadCapture capture = ReadWholeCapture(dir_ / file);
    EXPECT_EQ(capture.stop, CaptureStop::kClean) << file << ": " << capture.reason;
    // Without this flag a capture lacking a market info record would pass, as the loop would then
    // compare nothing.
    bool found = false;
    for (size_t i = 0; i < capture.headers.size(); ++i) {
      if (capture.headers[i].kind != static_cast<uint8_t>(CaptureKind::kMarketInfo)) continue;
      CaptureMarketInfo m;
      std::memcpy(&m, capture.payloads[i].data(), sizeof m);
      EXPECT_EQ(m.result, categories) << file;
      found = true;
    }
    EXPECT_TRUE(found) << file;
    EXPECT_FALSE(capture.Pushed().empty()) << file;
  }

  // Two copies of the replay driver serve the two captures side by side.
  fs::copy_file(dir_ / "libzarnireplay.so", dir_ / "libzarnireplay-2.so");
  WriteFile(dir_ / "zarnireplay.ini",
            "[Replay]\nCaptureFile = libzarnisim.zcap\nSpeed = max\n"
            "[libzarnireplay-2.so]\nCaptureFile = libzarnisim-commodity.zcap\n");
  // Drops the frames and logs of the recording, so the final count covers replayed frames only.
  Seen::Get().Reset();
  {
    DriverCopy main(dir_ / "libzarnireplay.so");
    DriverCopy second(dir_ / "libzarnireplay-2.so");
    ASSERT_EQ(main.Begin(), 1) << Seen::Get().Logs();
    ASSERT_EQ(second.Begin(), 1) << Seen::Get().Logs();
    MarketInfo info{};
    CategoryInfo categories[16]{};
    EXPECT_EQ(main.getMarketInfo(&info, categories, 16), 3);
    EXPECT_EQ(info.instrumentCount, 16);
    EXPECT_EQ(second.getMarketInfo(&info, categories, 16), 12);
    EXPECT_EQ(info.instrumentCount, 393);
    // Each copy logs this line once its capture is through, so the wait needs two of them; the
    // second search starts one character on to avoid finding the first again. Only then is the
    // frame count final.
    ASSERT_TRUE(WaitFor(
        [] {
          const std::string logs = Seen::Get().Logs();
          const size_t at = logs.find("<ZarniReplay>capture replayed");
          return at != std::string::npos &&
                 logs.find("<ZarniReplay>capture replayed", at + 1) != std::string::npos;
        },
        60000))
        << Seen::Get().Logs();
  }
  // Both copies push into the same Seen and their frames may interleave, so the totals are
  // compared and not the order.
  EXPECT_EQ(Seen::Get().FrameCount(),
            ReadWholeCapture(dir_ / "libzarnisim.zcap").Pushed().size() +
                ReadWholeCapture(dir_ / "libzarnisim-commodity.zcap").Pushed().size());
}

}  // namespace
