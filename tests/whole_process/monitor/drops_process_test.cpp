// Frames dropped on a full queue, counted through the real process. The
// consumer thread is held still without touching the unit: standard error is
// a small pipe that the test stops reading, so the consumer's next log line
// blocks it. The scripted driver's burst then fills the queue, the next frame
// waits its 100 ms, is dropped and counted, and the driver blocks in turn on
// the drop's log line. /status (whose answers log nothing) shows the full
// queue meanwhile; once the test reads again, every frame is accounted for.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

// Reads the unit's standard error pipe into a text, unless paused.
class PipeDrain {
 public:
  explicit PipeDrain(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~PipeDrain() {
    stop_ = true;
    thread_.join();
  }
  void Pause(bool paused) { paused_ = paused; }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_.find(text) != std::string::npos;
  }
  std::string Tail() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_.substr(text_.size() > 4000 ? text_.size() - 4000 : 0);
  }

 private:
  void Run() {
    char chunk[65536];
    while (!stop_) {
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) {
        if (got == 0) return;
        continue;
      }
      std::lock_guard<std::mutex> hold(mutex_);
      text_.append(chunk, static_cast<std::size_t>(got));
      // Only the recent lines matter: keep the text short.
      if (text_.size() > (1u << 22)) text_.erase(0, text_.size() - (1u << 21));
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// A frame of nearly 60,000 bytes: first a quote of row 9, which the 4-row
// table refuses (one log line), then quotes of row 1 that change nothing after
// the first. Its quote count goes to *quotes.
std::string LargeFrameHex(int* quotes) {
  std::vector<uint8_t> buffer(60000, 0);
  RecordWriter writer;
  writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  *quotes = 0;
  if (EncodeQuote(writer, MakeQuote(9, 36040, 5)) > 0) ++*quotes;
  const DecodedQuote same = MakeQuote(1, 36010, 3);
  while (EncodeQuote(writer, same) > 0) ++*quotes;
  const uint32_t length = writer.Finish();
  return Hex(buffer.data(), length);
}

uint64_t Number(std::map<std::string, std::string>& s, const std::string& key) {
  return s.count(key) != 0 ? std::stoull(s[key]) : 0;
}

TEST_F(MonitorProcessTest, AFullQueueDropsFramesAndEveryFrameIsCounted) {
  constexpr int kBurst = 400;
  int quotesPerFrame = 0;
  const std::string frame = LargeFrameHex(&quotesPerFrame);
  const uint64_t frameBytes = frame.size() / 2;
  ASSERT_GT(frameBytes, 50000u);
  Install(IndexMarketScript(4) + "waitfor " + Release() + "\n" + "burst " + std::to_string(kBurst) +
              " 19 " + frame + "\n",
          HttpSettings());
  unit_.StderrToPipe();
  ASSERT_TRUE(unit_.Start({"test"}));
  // The smallest pipe: a few log lines fill it.
  ::fcntl(unit_.PipeReader(), F_SETPIPE_SZ, 4096);
  PipeDrain drain(unit_.PipeReader());
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] { return drain.Contains("<MDcdProcessIO>初始化流程结束，进入行情状态。"); }, 30000));
  ASSERT_TRUE(UnitProcess::WaitFor([&] { return drain.Contains("<MMonitorIO>HTTP"); }, 10000));

  drain.Pause(true);
  WriteFile(Release(), "");
  std::map<std::string, std::string> stalled;
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        stalled = FlattenJson(unit_.Root(), Get("/status"));
        return Number(stalled, "drivers.0.frames_dropped") >= 1;
      },
      60000));
  // The consumer stands still and the driver has stopped at its first drop:
  // the queue is full, so one more frame does not fit.
  EXPECT_EQ(Number(stalled, "drivers.0.frames_dropped"), 1u);
  const uint64_t record = frameBytes + 28;
  const uint64_t capacity = Number(stalled, "queue.capacity_bytes");
  EXPECT_GT(Number(stalled, "queue.fill_bytes") + record, capacity);
  EXPECT_EQ(Number(stalled, "queue.fill_bytes"), Number(stalled, "queue.fill_frames") * record);
  EXPECT_EQ(Number(stalled, "drivers.0.frames_queued"),
            Number(stalled, "queue.frames_taken") + Number(stalled, "queue.fill_frames"));
  EXPECT_GE(Number(stalled, "queue.high_bytes"), Number(stalled, "queue.fill_bytes"));

  drain.Pause(false);
  // A frame counts as taken when the consumer dequeues it, before its quotes
  // are applied: the wait ends when the quotes of every frame taken are
  // counted too, not in the middle of the last frame.
  std::map<std::string, std::string> s;
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        s = FlattenJson(unit_.Root(), Get("/status"));
        const uint64_t frames = Number(s, "queue.frames_taken");
        return Number(s, "drivers.0.frames_queued") + Number(s, "drivers.0.frames_dropped") ==
                   static_cast<uint64_t>(kBurst) &&
               frames == Number(s, "drivers.0.frames_queued") &&
               Number(s, "store.quotes.refused.unknown_row") +
                       Number(s, "store.quotes.applied") + Number(s, "store.quotes.unchanged") ==
                   frames * static_cast<uint64_t>(quotesPerFrame);
      },
      120000))
      << "taken " << Number(s, "queue.frames_taken") << ", quotes "
      << Number(s, "store.quotes.applied") + Number(s, "store.quotes.unchanged") << "\n"
      << drain.Tail();
  const uint64_t taken = Number(s, "queue.frames_taken");
  EXPECT_GE(Number(s, "drivers.0.frames_dropped"), 1u);
  EXPECT_EQ(Number(s, "queue.fill_frames"), 0u);
  EXPECT_GT(Number(s, "queue.high_bytes") + record, capacity);
  // Each frame taken: one refused row, the rest applied (the first) or unchanged.
  EXPECT_EQ(Number(s, "store.quotes.refused.unknown_row"), taken);
  EXPECT_EQ(Number(s, "store.quotes.applied") + Number(s, "store.quotes.unchanged"),
            taken * static_cast<uint64_t>(quotesPerFrame - 1));
  EXPECT_EQ(Number(s, "store.quotes.applied"), 1u);
  EXPECT_TRUE(
      UnitProcess::WaitFor([&] { return drain.Contains("<MDriverIO>帧队列已满，丢弃"); }, 10000));

  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << drain.Tail();
}

}  // namespace
