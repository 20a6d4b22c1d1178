// libzarnie2edriver.so: the end-to-end benchmark's market-data driver.
//
// A driver library like any other (the ten entry points), loaded by the real
// zarnidcd. It offers a market of N instruments (market information, name
// table, a snapshot at the base price), runs a market clock from 09:30:00 at
// `clock_speed` market seconds per real second and pushes one clock frame
// whenever the market second advances, and sends quote updates phase by
// phase as the runner asks (see e2e_feed.h), with the send time in each
// quote.
//
// Settings: the control directory is $ZARNI_E2E_DIR; "driver.conf" there
// holds instruments=N and clock_speed=S. BeginWork writes "driver.state"
// (clock origin, speed, the sending thread's id) for the runner; BeginWork
// fails without the directory.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/e2e_feed.h"
#include "zarni/driver_api.h"
#include "zarni/frames.h"
#include "zarni/service_api.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kClockStartSeconds = 9 * 3600 + 30 * 60;  // 09:30:00
// Two bytes of each frame are kept back for the entry size that NameFrame writes in front of the
// entries.
constexpr int kNamesPerFrame = (kPulledFrameBufferSize - 2) / sizeof(NameCodeEntry);

// Turns seconds since midnight into a decimal hhmmss number: 34265 gives 90000 + 3100 + 5 = 93105.
// Input past the end of the day stays at 235959, so a fast market clock never shows hour 24.
int32_t HhMmSs(int64_t seconds) {
  seconds = std::min<int64_t>(seconds, 23 * 3600 + 59 * 60 + 59);
  return static_cast<int32_t>(seconds / 3600 * 10000 + seconds % 3600 / 60 * 100 + seconds % 60);
}

// Begin starts one thread that runs the feed loop, and the loop calls back into SendQuotes and
// OnTurn on that thread. The exported functions below run on their caller's thread and read the
// market shape and clock origin, which Begin sets before the thread starts. The snapshot frames
// have their own lock.
class E2EDriver : public e2e::FeedSink {
 public:
  bool Begin(const DriverContext& context) {
    const char* dir = std::getenv("ZARNI_E2E_DIR");
    if (dir == nullptr || *dir == '\0') return false;
    directory_ = dir;
    e2e::KeyValues conf;
    // The result is not checked: without a readable file the map stays empty and the defaults of
    // 16 instruments and speed 10 apply.
    e2e::ReadKeyValues(directory_ + "/driver.conf", &conf);
    // At least one instrument is needed because MakeQuote divides by the count, and the upper
    // limit keeps row numbers within the quote's 16-bit row field.
    market_.instruments =
        std::clamp(static_cast<int>(e2e::GetNumber(conf, "instruments", 16)), 1, 60000);
    speed_ = std::max(1.0, e2e::GetNumber(conf, "clock_speed", 10));
    date_ = e2e::LocalDate();
    context_ = context;
    originNs_ = e2e::RealNs();
    // A negative value means that no clock frame has gone out yet, so a restart sends the current
    // second alone and does not catch up from the previous run.
    lastClockSecond_ = -1;
    loop_ = std::make_unique<e2e::FeedLoop>(directory_, this);
    running_ = true;
    // The state file is written from inside the new thread because gettid returns the id of the
    // calling thread. It is in place before the loop starts to send.
    thread_ = std::thread([this] {
      threadId_ = static_cast<int64_t>(syscall(SYS_gettid));
      std::ostringstream state;
      state << "clock_origin_ns=" << originNs_ << "\nclock_start_seconds=" << kClockStartSeconds
            << "\nclock_speed=" << speed_ << "\ntid=" << threadId_ << "\n";
      e2e::WriteFileAtomic(directory_ + "/driver.state", state.str());
      loop_->Run();
    });
    return true;
  }

  // The order matters: the stop flag lets Run return, and only then can join finish. After the
  // join no more frames are pushed. A call before Begin or a second call finds no joinable thread
  // and returns at once.
  void End() {
    if (loop_) loop_->Stop();
    if (thread_.joinable()) thread_.join();
    running_ = false;
  }

  bool Running() const { return running_; }

  // Scales real time since Begin by the speed: at speed 10, 6 real seconds after the origin give
  // 34200 + 60 = 34260, which is 09:31:00.
  int64_t MarketSeconds(int64_t realNs) const {
    return kClockStartSeconds +
           static_cast<int64_t>(static_cast<double>(realNs - originNs_) * speed_ / 1e9);
  }

  void FillMarketInfo(MarketInfo* info) const {
    *info = MarketInfo{};
    info->marketNumber = 1;
    info->marketState = 1;
    info->instrumentCount = static_cast<uint16_t>(market_.instruments);
    info->categoryCount = static_cast<uint8_t>(market_.Categories());
    info->timeZone = 8;
    info->marketDate = date_;
    info->marketTime = HhMmSs(MarketSeconds(e2e::RealNs()));
    info->checkCode = market_.instruments;
  }

  void FillCategory(int k, CategoryInfo* out) const {
    *out = CategoryInfo{};
    std::snprintf(out->name, sizeof out->name, "CAT%d", k);
    out->priceMagnification = 10;
  }

  // Rounds up so that a partly filled last frame counts: if 100 names fitted a frame, 101
  // instruments would give (101 + 99) / 100 = 2.
  int NameFrameCount() const { return (market_.instruments + kNamesPerFrame - 1) / kNamesPerFrame; }

  // A name frame is the 16-bit entry size followed by packed entries in row order. Frame index
  // starts at row index * kNamesPerFrame, and the last frame ends at the instrument count.
  std::vector<uint8_t> NameFrame(int index) const {
    std::vector<uint8_t> frame(2);
    const uint16_t size = sizeof(NameCodeEntry);
    std::memcpy(frame.data(), &size, 2);
    const int first = index * kNamesPerFrame;
    const int last = std::min(market_.instruments, first + kNamesPerFrame);
    for (int row = first; row < last; ++row) {
      NameCodeEntry e{};
      e.category = market_.CategoryOfRow(row);
      char text[16];
      // Row 42 becomes code text E00042 and name text E2E00042; five digits cover every row the
      // instrument limit allows.
      std::snprintf(text, sizeof text, "E%05d", row);
      std::memcpy(e.code, text, sizeof e.code);
      std::snprintf(text, sizeof text, "E2E%05d", row);
      std::memcpy(e.name, text, sizeof e.name);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
      frame.insert(frame.end(), p, p + sizeof e);
    }
    return frame;
  }

  // A fresh snapshot, one record per row in row order.
  int BuildSnapshot() {
    // Held for the whole rebuild, so CopySnapshotFrame cannot read the list while it is being
    // cleared and refilled.
    std::lock_guard<std::mutex> hold(snapshotLock_);
    snapshot_.clear();
    QuoteLayout layout;
    RecordWriter writer;
    std::vector<uint8_t> buffer(kPulledFrameBufferSize);
    writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
    DecodedQuote q;
    for (int row = 0; row < market_.instruments; ++row) {
      e2e::MakeSnapshotQuote(market_, row, &q);
      // A negative result means the record did not fit. The full frame is stored, a new one begun
      // and the same quote encoded again; without the second call its row would be missing from
      // the snapshot.
      if (EncodeQuote(writer, layout, q) < 0) {
        snapshot_.emplace_back(buffer.begin(), buffer.begin() + writer.Finish());
        writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EncodeQuote(writer, layout, q);
      }
    }
    // Stores the last frame, which the loop leaves open.
    snapshot_.emplace_back(buffer.begin(), buffer.begin() + writer.Finish());
    return static_cast<int>(snapshot_.size());
  }

  int32_t CopySnapshotFrame(uint32_t index, void* out, uint32_t size) {
    std::lock_guard<std::mutex> hold(snapshotLock_);
    // A frame is copied whole or not at all: a buffer that is too small gets -1, as does an index
    // past the last built frame.
    if (index >= snapshot_.size() || out == nullptr || snapshot_[index].size() > size) return -1;
    std::memcpy(out, snapshot_[index].data(), snapshot_[index].size());
    return static_cast<int32_t>(snapshot_[index].size());
  }

  // FeedSink: frames of at most 8000 bytes through the data callback.
  void SendQuotes(uint32_t first, int count, int64_t stampNs) override {
    writer_.Begin(frame_, sizeof frame_);
    DecodedQuote q;
    for (int i = 0; i < count; ++i) {
      e2e::MakeQuote(market_, first + static_cast<uint32_t>(i), stampNs, &q);
      // Same overflow step as in BuildSnapshot, but the full frame goes out at once. Quotes moved
      // to the next frame keep the same stamp, so their latency includes the time spent in the
      // first push.
      if (EncodeQuote(writer_, layout_, q) < 0) {
        Push(kFrameKindUpdate, writer_.Finish());
        writer_.Begin(frame_, sizeof frame_);
        EncodeQuote(writer_, layout_, q);
      }
    }
    Push(kFrameKindUpdate, writer_.Finish());
  }

  // FeedSink: one clock frame with a record per market second since the last.
  void OnTurn(int64_t realNs) override {
    const int64_t second = MarketSeconds(realNs);
    if (second == lastClockSecond_) return;
    // Catches up on seconds passed over since the last frame: after 34200, a turn at 34210 sends
    // the ten records 34201 to 34210.
    int64_t from = lastClockSecond_ < 0 ? second : lastClockSecond_ + 1;
    // Limits a frame to 64 records. After a gap of 100 seconds the oldest 36 are dropped and never
    // sent later, since lastClockSecond_ moves to the current second.
    from = std::max(from, second - 63);
    lastClockSecond_ = second;
    writer_.Begin(frame_, sizeof frame_);
    for (int64_t s = from; s <= second; ++s) EncodeClock(writer_, date_, HhMmSs(s), 1, 1);
    Push(kFrameKindClock, writer_.Finish());
  }

 private:
  void Push(uint8_t kind, uint32_t length) {
    // The callback runs on the feed thread, so the time it takes is part of what FeedLoop::Send
    // measures. The next Begin on frame_ overwrites these bytes.
    if (length > 1)
      context_.onData(kFrameClassMarket, kind, frame_, static_cast<uint16_t>(length), 0);
  }

  std::string directory_;
  e2e::MarketShape market_;
  double speed_ = 10;
  int32_t date_ = 0;
  DriverContext context_{};
  int64_t originNs_ = 0;
  int64_t lastClockSecond_ = -1;
  int64_t threadId_ = 0;
  std::unique_ptr<e2e::FeedLoop> loop_;
  std::thread thread_;
  // True from Begin until End; it does not tell whether the loop itself is still turning.
  std::atomic<bool> running_{false};
  std::mutex snapshotLock_;
  std::vector<std::vector<uint8_t>> snapshot_;
  // The sending thread's encoder.
  QuoteLayout layout_;
  // Used without a lock together with layout_ and frame_, because only the feed thread touches
  // them. Calling SendQuotes or OnTurn from another thread would corrupt the frame being built.
  RecordWriter writer_;
  uint8_t frame_[kPulledFrameBufferSize];
};

E2EDriver g_driver;

class NoCommands : public ICommandHandler {};
NoCommands g_commands;

}  // namespace

EXPORT int32_t BeginWork(DriverContext* context, uint8_t*) {
  if (context == nullptr) return -1;
  // Ends an earlier run first: assigning to a std::thread that is still joinable terminates the
  // process, and the old loop must be gone before Begin replaces it.
  g_driver.End();
  return g_driver.Begin(*context) ? 1 : -1;
}

EXPORT int32_t EndWork() {
  g_driver.End();
  return 1;
}

EXPORT int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count) {
  if (info == nullptr) return -1;
  g_driver.FillMarketInfo(info);
  // Categories are optional. With a null array or a small count fewer entries are filled, yet the
  // return value is still the full number, so a caller can size its array from it.
  for (uint32_t k = 0; categories != nullptr && k < count && k < info->categoryCount; ++k) {
    g_driver.FillCategory(static_cast<int>(k), &categories[k]);
  }
  return info->categoryCount;
}

EXPORT int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t) {
  if (cls != kFrameClassMarket) return 0;
  if (kind == kFrameKindNameTable) return g_driver.NameFrameCount();
  // Asking for the count is what builds the snapshot. GetDataFrame serves only frames built here,
  // so it returns -1 for snapshots until this has been called.
  if (kind == kFrameKindSnapshot) return g_driver.BuildSnapshot();
  return 0;
}

EXPORT int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t, uint32_t index,
                            void* buffer, uint32_t size) {
  if (cls != kFrameClassMarket || buffer == nullptr) return -1;
  if (kind == kFrameKindSnapshot) return g_driver.CopySnapshotFrame(index, buffer, size);
  if (kind != kFrameKindNameTable || static_cast<int>(index) >= g_driver.NameFrameCount())
    return -1;
  // Name frames are built anew on each request, since they depend only on the instrument count; no
  // lock or cache is involved.
  const std::vector<uint8_t> frame = g_driver.NameFrame(static_cast<int>(index));
  if (frame.size() > size) return -1;
  std::memcpy(buffer, frame.data(), frame.size());
  return static_cast<int32_t>(frame.size());
}

EXPORT int32_t GetDrvStatus(DriverStatusRecord* status) {
  if (status == nullptr) return -1;
  std::memset(status, 0, sizeof *status);
  status->running = g_driver.Running() ? 1 : 0;
  return 1;
}

EXPORT int32_t GetDrvControlClass(ICommandHandler** out) {
  if (out != nullptr) *out = &g_commands;
  return 1;
}

EXPORT int32_t PutDrvUnitCode(uint32_t) { return 1; }

EXPORT int32_t GetDrvinfo(DriverInfo* info) {
  if (info == nullptr) return -1;
  std::memset(info, 0, sizeof *info);
  info->unitType = 0x0210;
  std::snprintf(info->name, sizeof info->name, "ZarniE2E");
  std::snprintf(info->description, sizeof info->description, "benchmark feed");
  return 1;
}

// Puts 100 in the upper 16 bits and 1 in the lower.
EXPORT uint32_t GetDllVersion() { return (100u << 16) | 1u; }
