// The frame queue under one producer thread and one consumer thread: 200-byte
// frames, each with its 12-byte frame header, written as the drivers' data
// callback does (Write2, 100 ms time-out; a frame whose write times out is
// dropped and counted, as the callback drops it) into a ring of 10,240,000 bytes with
// events, and read as the consumer does (Read2 into a 12-byte and a 65535-byte
// buffer, 100 ms time-out). Beside it, where Boost is installed, the same
// frames through boost::lockfree::spsc_queue (busy-waiting, no locks) as a
// reference for the cost of the locks and events; the side-by-side benchmark
// reports both rates and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "SrvUnit/queue/local_queue.h"

#if __has_include(<boost/lockfree/spsc_queue.hpp>)
#include <boost/lockfree/spsc_queue.hpp>
#define ZARNI_HAVE_SPSC 1
#else
#define ZARNI_HAVE_SPSC 0
#endif

namespace {

constexpr uint32_t kRingSize = 10240000;
constexpr uint16_t kFrameBytes = 200;
constexpr uint16_t kHeaderBytes = 12;
constexpr int64_t kBatch = 200000;

struct Frame {
  uint8_t header[kHeaderBytes];
  uint8_t data[kFrameBytes];
};

void StampFrame(Frame& frame, uint32_t sequence) {
  std::memcpy(frame.header + 8, &sequence, sizeof sequence);
}

struct QueueRun {
  bool created = false;
  double seconds = 0;
  int64_t dropped = 0;  // writes refused after their 100 ms time-out
};

// Moves `frames` frames through the locked queue. A write that times out
// drops its frame, as the data callback does; the consumer reads until every
// frame that was written has arrived.
QueueRun RunLocalQueue(int64_t frames) {
  QueueRun run;
  s_CLocalMtxQueue queue;
  if (queue.Create(kRingSize, true) != 0) return run;
  run.created = true;
  std::atomic<int64_t> written{0};
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread producer([&] {
    Frame frame{};
    for (int64_t i = 0; i < frames; ++i) {
      StampFrame(frame, static_cast<uint32_t>(i));
      if (queue.Write2(frame.header, kHeaderBytes, frame.data, kFrameBytes, 100) >= 0) {
        written.fetch_add(1, std::memory_order_relaxed);
      }
    }
    done.store(true, std::memory_order_release);
  });
  static uint8_t header[kHeaderBytes];
  static uint8_t data[102400];
  uint32_t length1 = 0, length2 = 0;
  for (int64_t got = 0;;) {
    if (done.load(std::memory_order_acquire) && got == written.load()) break;
    if (queue.Read2(header, kHeaderBytes, &length1, data, 65535, &length2, 100) > 0) ++got;
  }
  benchmark::DoNotOptimize(header);
  const auto end = std::chrono::steady_clock::now();
  producer.join();
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.dropped = frames - written.load();
  return run;
}

#if ZARNI_HAVE_SPSC
double RunSpscQueue(int64_t frames) {
  boost::lockfree::spsc_queue<Frame> queue(kRingSize / sizeof(Frame));
  const auto start = std::chrono::steady_clock::now();
  std::thread producer([&] {
    Frame frame{};
    for (int64_t i = 0; i < frames; ++i) {
      StampFrame(frame, static_cast<uint32_t>(i));
      while (!queue.push(frame)) std::this_thread::yield();
    }
  });
  Frame frame;
  for (int64_t got = 0; got < frames;) {
    if (queue.pop(frame)) {
      ++got;
    } else {
      std::this_thread::yield();
    }
  }
  benchmark::DoNotOptimize(frame);
  const auto end = std::chrono::steady_clock::now();
  producer.join();
  return std::chrono::duration<double>(end - start).count();
}
#endif

// One batch through the locked queue for a benchmark: its seconds, its drops
// added up; false (the benchmark skipped with the error) when the queue could
// not be created.
bool RunLocalQueueFor(benchmark::State& state, double* seconds, int64_t* dropped) {
  const QueueRun run = RunLocalQueue(kBatch);
  if (!run.created) {
    state.SkipWithError("the queue could not be created");
    return false;
  }
  *seconds = run.seconds;
  *dropped += run.dropped;
  return true;
}

void BM_LocalMtxQueue200(benchmark::State& state) {
  int64_t dropped = 0;
  for (auto _ : state) {
    double seconds = 0;
    if (!RunLocalQueueFor(state, &seconds, &dropped)) return;
    state.SetIterationTime(seconds);
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  state.SetItemsProcessed(state.iterations() * kBatch - dropped);
  state.SetBytesProcessed(state.iterations() * kBatch * (kHeaderBytes + kFrameBytes));
}
BENCHMARK(BM_LocalMtxQueue200)->UseManualTime()->Unit(benchmark::kMillisecond);

#if ZARNI_HAVE_SPSC
void BM_SpscQueue200(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(RunSpscQueue(kBatch));
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * (kHeaderBytes + kFrameBytes));
}
BENCHMARK(BM_SpscQueue200)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both queues in each iteration, so that the ratio compares runs made under
// the same load of the machine.
void BM_SideBySide200(benchmark::State& state) {
  double queueSeconds = 0, spscSeconds = 0;
  int64_t dropped = 0;
  for (auto _ : state) {
    double q = 0;
    if (!RunLocalQueueFor(state, &q, &dropped)) return;
    const double s = RunSpscQueue(kBatch);
    queueSeconds += q;
    spscSeconds += s;
    state.SetIterationTime(q + s);
  }
  const double frames = static_cast<double>(state.iterations() * kBatch);
  const double queueRate = queueSeconds > 0 ? frames / queueSeconds : 0;
  const double spscRate = spscSeconds > 0 ? frames / spscSeconds : 0;
  state.counters["queue_rec_per_s"] = queueRate;
  state.counters["spsc_rec_per_s"] = spscRate;
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["queue_vs_spsc"] = spscRate > 0 ? queueRate / spscRate : 0;
  char label[96];
  std::snprintf(label, sizeof label, "s_CLocalMtxQueue/spsc = %.3f",
                spscRate > 0 ? queueRate / spscRate : 0);
  state.SetLabel(label);
}
BENCHMARK(BM_SideBySide200)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
