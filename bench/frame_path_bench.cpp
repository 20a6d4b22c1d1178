// The consumer's whole path for one pushed frame — the data callback's copy
// into the frame queue, the dequeue, the decode, the store's three tables and
// the datagram to 127.0.0.1 — on one thread, with the hop latencies on and
// off. Made for counting instructions per frame under callgrind:
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*PassOneFrame*'
//     build/rel/bin/frame_path_bench --benchmark_filter='hops:1/quotes:1'
//   (one command line; Ir ÷ the 5000 iterations is the cost of one frame, the
//   set-up and the making of the frames not counted). As a benchmark it gives
//   the time per frame.
// The store: the simulated driver's market, CacheMavnow 1, frames of 1 or 10
// quote records, each changing its row every time (a tick and a datagram each).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/file_flusher.h"
#include "foundation/stopwatch.h"
#include "foundation/system_info.h"
#include "tests/support/quiet_service.h"
#include "zarni/frames.h"

namespace {

// A data root with the simulated driver, the broadcast to 127.0.0.1 and the
// day initialised; the consumer thread stopped, so that the benchmark's
// thread takes every frame itself. *rootOut: the directory to remove.
bool StartDay(std::string* rootOut) {
  quiet_service::Install(quiet_service::DefaultFilter);
  MSystemInfo::Record();
  const std::string bin = MSystemInfo::ProgramDirectory();
  std::string pattern = (std::filesystem::temp_directory_path() / "zarni-bench-XXXXXX").string();
  const std::string root = mkdtemp(pattern.data());
  *rootOut = root;
  std::ofstream(root + "/zarnisim.ini")
      << "[Sim]\nStartDelaySeconds = 0\nUpdatesPerSecond = 0.01\n";
  setenv("ZARNISIM_INI", (root + "/zarnisim.ini").c_str(), 1);
  std::ofstream(root + "/zarnidcd.ini") << "[DriverConfig]\nDriverPath = " << bin
                                        << "libzarnisim.so\n[KovoConfig]\nKovoPath = " << root
                                        << "\n[MarketConfig]\nCacheMavnow = 1\n";
  std::filesystem::create_directories(root + "/system/cfg");
  std::filesystem::create_directories(root + "/sysdata/realtime");
  std::ofstream(root + "/system/cfg/subnets.ini") << "[SUBNETS]\n127.0.0.1\n";
  std::string info(64, '\0');
  info[16] = static_cast<char>(39999 >> 8);
  info[17] = static_cast<char>(39999 & 0xFF);
  std::ofstream(root + "/sysdata/realtime/dcdinfo.dat", std::ios::binary) << info;
  MSystemInfo::SetProgramDirectory(root + "/");
  ConfigIO().LoadSettings();
  TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  if (TheBroadCast().Init() != 1) return false;
  if (DriverIO().Init() != 1) return false;
  DriverIO().Consumer().Stop(500);
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (TheDataIO().InitDay() == 1) return true;
    MSleep(100);
  }
  return false;
}

// A frame of `quotes` quote records on the rows from `row` on, each a change.
std::vector<uint8_t> FrameOf(uint16_t row, uint16_t rows, int quotes, int32_t price,
                             double volume) {
  std::vector<uint8_t> buffer(4000, 0);
  RecordWriter writer;
  writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  for (int i = 0; i < quotes; ++i) {
    DecodedQuote q{};
    q.row = static_cast<uint16_t>((row + i) % rows);
    q.lastPrice = price;
    q.highPrice = q.openPrice = q.lowPrice = price;
    q.volume = volume;
    q.openInterest = 5000;
    EncodeQuote(writer, q);
  }
  buffer.resize(writer.Finish());
  return buffer;
}

// One frame from the callback to its datagram; kept out of line so that
// callgrind can count it alone.
__attribute__((noinline)) int32_t PassOneFrame(MDriverIO& module,
                                               const std::vector<uint8_t>& frame) {
  MDriverIO::OnMainDriverData(kFrameClassMarket, kFrameKindUpdate, frame.data(),
                              static_cast<uint16_t>(frame.size()), 0);
  return module.DecodeQueuedFrame(0);
}

void BM_FramePath(benchmark::State& state) {
  std::string root;
  if (!StartDay(&root)) {
    state.SkipWithError("the store could not be initialised on the simulated market");
    return;
  }
  // The thread's shard is made before the clock starts (once per thread).
  RecordHop(Hop::kQueue, 1, 1);
  SetHopLatencyEnabled(state.range(0) != 0);
  ResetHopLatency();
  MDriverIO& module = DriverIO();
  const uint16_t rows = TheDataIO().MarketTable().GetInstrumentCount();
  const int quotes = static_cast<int>(state.range(1));
  // The frames are made before the clock starts: two prices per row in turn.
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 2 * rows; ++i) {
    frames.push_back(FrameOf(static_cast<uint16_t>(i % rows), rows, quotes, 36000 + i / rows, 0));
  }
  double volume = 1e6;
  std::size_t n = 0;
  for (auto _ : state) {
    std::vector<uint8_t>& frame = frames[n % frames.size()];
    // The volume only goes up: every frame is a change and a tick.
    volume += 1;
    state.PauseTiming();
    frame = FrameOf(static_cast<uint16_t>(n * quotes % rows), rows, quotes,
                    36000 + static_cast<int32_t>(n % 7), volume);
    state.ResumeTiming();
    benchmark::DoNotOptimize(PassOneFrame(module, frame));
    ++n;
  }
  state.SetItemsProcessed(state.iterations() * quotes);
  const HopReading r = ReadHopLatency(MonotonicNs());
  state.counters["total_samples"] = static_cast<double>(r.sinceStart[3].count);
  SetHopLatencyEnabled(true);
  module.Stop();
  TheDataIO().Close();
  TheBroadCast().Close();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
// quotes: 1 is the dearest case per quote; 10 is a frame of the 10,000 quotes a
// second of the end-to-end runs at the driver's 1 ms frame pacing.
BENCHMARK(BM_FramePath)
    ->ArgsProduct({{0, 1}, {1, 10}})
    ->ArgNames({"hops", "quotes"})
    ->Iterations(5000)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
