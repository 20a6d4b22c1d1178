// The cost of one data-callback call (a driver thread handing a pushed frame to
// the unit) while the consumer thread decodes the queued frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "SrvUnit/decode/quote_layout.h"
#include "SrvUnit/driver/driver_io.h"
#include "tests/support/quiet_service.h"

namespace {

bool QueueDrained(s_CLocalMtxQueue& queue) {
  const uint8_t* header = reinterpret_cast<const uint8_t*>(queue.GetHeader());
  if (header == nullptr) return true;
  uint32_t write;
  uint32_t read;
  std::memcpy(&write, header + 4, sizeof write);
  std::memcpy(&read, header + 12, sizeof read);
  return write == read;
}

std::vector<uint8_t> UpdateFrame() {
  std::vector<uint8_t> buffer(8000, 0);
  RecordWriter writer;
  writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  DecodedQuote q{};
  q.row = 3;
  q.lastPrice = 36000;
  q.highPrice = 36020;
  q.openPrice = 35990;
  q.lowPrice = 35980;
  q.volume = 12345;
  q.amount = 1.2e9f;
  q.openInterest = 54321;
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    q.bid[k] = {36000 - 2 * (k + 1), 10.0 + k};
    q.ask[k] = {36000 + 2 * (k + 1), 11.0 + k};
  }
  for (int i = 0; i < 3; ++i) EncodeQuote(writer, q);  // about 200 bytes with three records
  buffer.resize(writer.Finish());
  return buffer;
}

void BM_DataCallback(benchmark::State& state) {
  quiet_service::Install();
  MDriverIO& module = DriverIO();
  module.Queue().Create(MDriverIO::kQueueSize, true);
  module.Consumer().Start("bench consumer", &rv_ProcQueueDataFunc, &module);

  const std::vector<uint8_t> frame = UpdateFrame();
  std::vector<double> samples;
  samples.reserve(1 << 20);
  // Frames are sent in bursts that fit the ring, and the consumer drains each
  // burst before the next: the figure is the callback's own cost while the
  // consumer runs, not the consumer's decoding rate once the ring is full.
  constexpr int kBurst = 20000;
  int inBurst = 0;
  // Only the call itself is timed (manual time): the waits for the drain
  // between bursts are outside the figure.
  for (auto _ : state) {
    if (++inBurst == kBurst) {
      inBurst = 0;
      while (!QueueDrained(module.Queue()))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto start = std::chrono::steady_clock::now();
    MDriverIO::OnMainDriverData(kFrameClassMarket, kFrameKindUpdate, frame.data(),
                                static_cast<uint16_t>(frame.size()), 0);
    auto end = std::chrono::steady_clock::now();
    const double nanoseconds = std::chrono::duration<double, std::nano>(end - start).count();
    state.SetIterationTime(nanoseconds * 1e-9);
    if (samples.size() < samples.capacity()) samples.push_back(nanoseconds);
  }
  module.Stop();
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataCallback)->Iterations(500000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
