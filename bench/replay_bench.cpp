// The replay driver as a load generator: the frames per second that
// libzarnireplay.so serves at Speed = max to a data callback that only counts
// them. The capture is recorded once, through libzarnirecord.so, from the
// simulated market running flat out (about 200,000 frames of the index
// market); each iteration starts the replay driver on it (BeginWork reads the
// capture once) and times the push thread from BeginWork's return until the
// last frame has been handed over. Uncompressed and zstd-block captures.
//
// A second benchmark measures what the recorder costs the driver it records.
//
// Run: build/release/bin/replay_bench (Release build).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "drivers/replay/capture_reader.h"
#include "foundation/library.h"
#include "tests/support/temp_dir.h"
#include "zarni/driver_api.h"

namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> gFrames{0};
std::atomic<uint64_t> gBytes{0};
std::atomic<bool> gReplayed{false};

void CountFrame(uint8_t, uint8_t, const void*, uint16_t length, uint8_t) {
  gFrames.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(length, std::memory_order_relaxed);
}
int32_t WatchLog(int32_t, uint16_t, int32_t, const char* text) {
  if (std::strstr(text, "<ZarniReplay>capture replayed") != nullptr) gReplayed = true;
  return 1;
}
int32_t Quiet(int32_t, const char*, ...) { return 1; }

class Driver : public DriverEntryPoints {
 public:
  explicit Driver(const std::string& path) {
    lib_.Load(path);
    Bind([this](const char* name) { return lib_.Find(name); });
  }
  bool Begin() {
    context_ = DriverContext{&CountFrame, &WatchLog, &Quiet, &Quiet};
    uint8_t flag = 0;
    return beginWork != nullptr && beginWork(&context_, &flag) >= 0;
  }

 private:
  MLibrary lib_;
  DriverContext context_{};
};

// The recorded captures, made once for the whole program.
struct Captures {
  TempDir dir;
  uint64_t frames[2] = {0, 0};
  uint64_t bytes[2] = {0, 0};
  std::string Path(bool zstd) const { return dir / (zstd ? "zstd.zcap" : "plain.zcap"); }

  Captures() {
    const std::string bin = ZARNI_BIN_DIR;
    for (const char* lib : {"libzarnisim.so", "libzarnirecord.so"}) {
      fs::copy_file(bin + "/" + lib, dir / lib);
    }
    WriteFile(dir / "zarnisim.ini", "[Sim]\nStartTime = 091500\nFlatOut = 1\n");
    for (bool zstd : {false, true}) {
      WriteFile(dir / "zarnirecord.ini",
                "[Record]\nDriver = libzarnisim.so\nCaptureFile = " + Path(zstd) +
                    "\nCompress = " + (zstd ? "1" : "0") + "\nBufferKB = 524288\n");
      gFrames = 0;
      {
        Driver record(dir / "libzarnirecord.so");
        record.Begin();
        while (gFrames < 200000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        record.endWork();
      }
      CaptureReader reader;
      std::string error;
      reader.Open(Path(zstd), error);
      CaptureRecord r;
      while (reader.Next(r)) {
        if (r.header.kind == static_cast<uint8_t>(CaptureKind::kPushedFrame)) {
          ++frames[zstd];
          bytes[zstd] += r.header.length - sizeof(CapturePushedFrame);
        }
      }
    }
    fs::copy_file(bin + "/libzarnireplay.so", dir / "libzarnireplay.so");
  }
};

Captures& TheCaptures() {
  static Captures captures;
  return captures;
}

void BM_ReplayAtMax(benchmark::State& state) {
  const bool zstd = state.range(0) != 0;
  Captures& captures = TheCaptures();
  WriteFile(captures.dir / "zarnireplay.ini",
            "[Replay]\nCaptureFile = " + captures.Path(zstd) + "\nSpeed = max\n");
  Driver replay(captures.dir / "libzarnireplay.so");
  uint64_t frames = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    gFrames = 0;
    gBytes = 0;
    gReplayed = false;
    if (!replay.Begin()) {
      state.SkipWithError("BeginWork failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    while (!gReplayed) std::this_thread::yield();
    const auto end = std::chrono::steady_clock::now();
    replay.endWork();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    frames += gFrames;
    bytes += gBytes;
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(captures.frames[zstd]);
  state.counters["capture_MB"] = static_cast<double>(fs::file_size(captures.Path(zstd))) / 1e6;
  state.counters["frame_MB"] = static_cast<double>(captures.bytes[zstd]) / 1e6;
}
BENCHMARK(BM_ReplayAtMax)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// What the recorder costs the driver: the simulated market flat out for two
// seconds into the counting callback, straight (0) or through the recorder
// writing an uncompressed (1) or a zstd-block (2) capture. The figure is the
// frames per second the driver's push thread gets through the callback.
void BM_RecordFlatOut(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  TempDir dir;
  const std::string bin = ZARNI_BIN_DIR;
  for (const char* lib : {"libzarnisim.so", "libzarnirecord.so"}) {
    fs::copy_file(bin + "/" + lib, dir / lib);
  }
  WriteFile(dir / "zarnisim.ini", "[Sim]\nStartTime = 091500\nFlatOut = 1\n");
  uint64_t frames = 0;
  uint64_t lost = 0;
  int round = 0;
  for (auto _ : state) {
    WriteFile(dir / "zarnirecord.ini",
              "[Record]\nDriver = libzarnisim.so\nCaptureFile = run" + std::to_string(round++) +
                  ".zcap\nBufferKB = 524288\nCompress = " + (mode == 2 ? "1" : "0") + "\n");
    Driver driver(dir / (mode == 0 ? "libzarnisim.so" : "libzarnirecord.so"));
    gFrames = 0;
    driver.Begin();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint64_t counted = gFrames;
    const auto end = std::chrono::steady_clock::now();
    driver.endWork();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    frames += counted;
    if (mode != 0) {
      CaptureReader reader;
      std::string error;
      reader.Open(dir / ("run" + std::to_string(round - 1) + ".zcap"), error);
      CaptureRecord r;
      while (reader.Next(r)) {
        if (r.header.kind == static_cast<uint8_t>(CaptureKind::kLost)) {
          CaptureLost note;
          std::memcpy(&note, r.payload, sizeof note);
          lost += note.records;
        }
      }
    }
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_RecordFlatOut)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
