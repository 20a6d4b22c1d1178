// Fixture of the in-process capture tests: copies of the simulated market,
// the recording and the replay driver in a temporary directory (each copy a
// separate instance of its library), a DriverContext of plain functions that
// keeps what a driver pushed and logged, and the pulls the unit makes at the
// start of a day.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/replay/capture_reader.h"
#include "foundation/library.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "zarni/driver_api.h"

struct SeenFrame {
  uint8_t cls;
  uint8_t kind;
  uint8_t extra;
  std::vector<uint8_t> data;
  bool operator==(const SeenFrame&) const = default;
};

// What the driver under test pushed and logged (one process-wide object: the
// callbacks are plain functions).
class Seen {
 public:
  static Seen& Get() {
    static Seen seen;
    return seen;
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.clear();
    logs_.clear();
  }
  std::vector<SeenFrame> Frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_.size();
  }
  std::string Logs() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string all;
    for (const std::string& line : logs_) all += line + "\n";
    return all;
  }
  bool HasLog(const std::string& part) { return Logs().find(part) != std::string::npos; }

  static void OnData(uint8_t cls, uint8_t kind, const void* data, uint16_t length, uint8_t extra) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> hold(Get().mutex_);
    Get().frames_.push_back({cls, kind, extra, std::vector<uint8_t>(bytes, bytes + length)});
  }
  static int32_t WriteLog(int32_t, uint16_t, int32_t, const char* text) {
    std::lock_guard<std::mutex> hold(Get().mutex_);
    Get().logs_.push_back(text);
    return 1;
  }
  static int32_t Print(int32_t, const char*, ...) { return 1; }

 private:
  std::mutex mutex_;
  std::vector<SeenFrame> frames_;
  std::vector<std::string> logs_;
};

// One loaded driver library with its entry points.
class DriverCopy : public DriverEntryPoints {
 public:
  explicit DriverCopy(const std::string& path) {
    EXPECT_EQ(lib_.Load(path), 1) << path << ": " << lib_.LastErrorText();
    Bind([this](const char* name) { return lib_.Find(name); });
  }
  ~DriverCopy() { End(); }
  int32_t Begin() {
    context_ = DriverContext{&Seen::OnData, &Seen::WriteLog, &Seen::Print, &Seen::Print};
    uint8_t flag = 0;
    begun_ = true;
    return beginWork(&context_, &flag);
  }
  void End() {
    if (begun_ && endWork != nullptr) endWork();
    begun_ = false;
  }

  // The pulls of a day's initialisation: market information, the name table
  // twice, the snapshot; the frames pulled, in order.
  std::vector<std::vector<uint8_t>> PullDayStart() {
    std::vector<std::vector<uint8_t>> frames;
    MarketInfo info{};
    CategoryInfo categories[16]{};
    getMarketInfo(&info, categories, 16);
    for (uint32_t kind : {kFrameKindNameTable, kFrameKindNameTable, kFrameKindSnapshot}) {
      const int32_t n = getDataFrameCount(kFrameClassMarket, kind, 0, 0);
      for (int32_t i = 0; i < n; ++i) {
        std::vector<uint8_t> buffer(kPulledFrameBufferSize);
        const int32_t length = getDataFrame(kFrameClassMarket, kind, 0, 0, static_cast<uint32_t>(i),
                                            buffer.data(), kPulledFrameBufferSize);
        if (length <= 0) break;
        buffer.resize(static_cast<size_t>(length));
        frames.push_back(std::move(buffer));
      }
    }
    // The unit's market-day thread reports its status when its step is over.
    DriverStatusRecord status{};
    getDrvStatus(&status);
    return frames;
  }

 private:
  MLibrary lib_;
  DriverContext context_{};
  bool begun_ = false;
};

// Every whole record of a capture (payload copies) and how the reading stopped.
struct ReadCapture {
  std::vector<CaptureRecordHeader> headers;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint64_t> offsets;
  CaptureStop stop = CaptureStop::kNone;
  std::string reason;
  uint64_t skips = 0;  // damaged places passed over
  uint64_t skippedBytes = 0;

  std::vector<SeenFrame> Pushed() const {
    std::vector<SeenFrame> frames;
    for (size_t i = 0; i < headers.size(); ++i) {
      if (headers[i].kind != static_cast<uint8_t>(CaptureKind::kPushedFrame)) continue;
      const std::vector<uint8_t>& p = payloads[i];
      frames.push_back({p[0], p[1], p[2], std::vector<uint8_t>(p.begin() + 4, p.end())});
    }
    return frames;
  }
};

inline ReadCapture ReadWholeCapture(const std::string& path, std::string* openError = nullptr) {
  ReadCapture out;
  CaptureReader reader;
  std::string error;
  if (!reader.Open(path, error)) {
    if (openError != nullptr) *openError = error;
    return out;
  }
  CaptureRecord r;
  while (reader.Next(r)) {
    out.headers.push_back(r.header);
    out.payloads.emplace_back(r.payload, r.payload + r.header.length);
    out.offsets.push_back(r.offset);
  }
  out.stop = reader.Stop();
  out.reason = reader.StopReason();
  out.skips = reader.Skips();
  out.skippedBytes = reader.SkippedBytes();
  return out;
}

class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Seen::Get().Reset();
    for (const char* lib : {"libzarnisim.so", "libzarnirecord.so", "libzarnireplay.so"}) {
      std::filesystem::copy_file(std::string(ZARNI_BIN_DIR) + "/" + lib, dir_ / lib);
    }
    // A trading market from the first second, fast.
    WriteFile(dir_ / "zarnisim.ini",
              "[Sim]\nSeed = 5\nStartTime = 091500\nSpeed = 300\nMarketDate = 20270115\n");
  }

  // Records the simulated market through the recording driver until `frames`
  // frames have been pushed, with the day-start pulls after BeginWork.
  void Record(bool compress, size_t frames) {
    WriteFile(
        dir_ / "zarnirecord.ini",
        std::string("[Record]\nDriver = libzarnisim.so\nCaptureFile = day.zcap\nCompress = ") +
            (compress ? "1" : "0") + "\nBlockKB = 16\nFlushMs = 10\n");
    DriverCopy record(dir_ / "libzarnirecord.so");
    ASSERT_EQ(record.Begin(), 1) << Seen::Get().Logs();
    pulled_ = record.PullDayStart();
    ASSERT_TRUE(WaitFor([&] { return Seen::Get().FrameCount() >= frames; }, 60000));
    record.End();
    ASSERT_TRUE(Seen::Get().HasLog("<ZarniRecord>capture " + Capture() + " closed"))
        << Seen::Get().Logs();
  }

  // Replays `path` at Speed = max as the unit would (day-start pulls after
  // BeginWork) until the driver has pushed everything; the frames pushed.
  std::vector<SeenFrame> ReplayAll(const std::string& path, const std::string& extra = "") {
    Seen::Get().Reset();
    WriteFile(dir_ / "zarnireplay.ini",
              "[Replay]\nCaptureFile = " + path + "\nSpeed = max\n" + extra);
    DriverCopy replay(dir_ / "libzarnireplay.so");
    EXPECT_EQ(replay.Begin(), 1) << Seen::Get().Logs();
    replayPulled_ = replay.PullDayStart();
    EXPECT_TRUE(WaitFor([] { return Seen::Get().HasLog("<ZarniReplay>capture replayed"); }, 60000))
        << Seen::Get().Logs();
    replay.End();
    return Seen::Get().Frames();
  }

  std::string Capture() const { return dir_ / "day.zcap"; }

  TempDir dir_;
  std::vector<std::vector<uint8_t>> pulled_;
  std::vector<std::vector<uint8_t>> replayPulled_;
};
