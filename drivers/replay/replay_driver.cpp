/*
 * Replays a capture in two passes over the same file. Load numbers the whole records from 0 and
 * files the recorded pulls by key; PushLoop reads the file again, counting the same way, and hands
 * the pushed frames to the host. The two sides meet in two numbers: servedSeq_, the furthest
 * record a pull has reached, and passed_, how many records the push thread is done with. Serve
 * raises the first and waits for the second, while PushLoop does the reverse, so recorded order
 * holds between the host's threads and the push thread. mutex_ and wake_ carry that exchange;
 * lifecycle_ keeps BeginWork and EndWork apart.
 */
#include "drivers/replay/replay_driver.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "drivers/replay/capture_reader.h"
#include "drivers/replay/replay_clock.h"
#include "drivers/support/driver_ini.h"

namespace {

constexpr int32_t kLogInfoLevel = 1;
constexpr int32_t kLogWarningLevel = 2;
constexpr int32_t kLogErrorLevel = 3;

using Clock = std::chrono::steady_clock;

bool IsKind(const CaptureRecord& r, CaptureKind kind) {
  return r.header.kind == static_cast<uint8_t>(kind);
}

// Copies the fixed head of a payload out with memcpy because the bytes carry no alignment promise
// for T. T must be trivially copyable and the payload at least sizeof(T) long; nothing here tests
// that, so callers check the record's kind first and rely on the reader's layout check.
template <typename T>
T PayloadAs(const CaptureRecord& r) {
  T value;
  std::memcpy(&value, r.payload, sizeof value);
  return value;
}

}  // namespace

// The object is built on the first call, which C++ makes safe when several threads race to it.
ReplayDriver& TheReplayDriver() {
  static ReplayDriver driver;
  return driver;
}

namespace {

// Damaged places of a capture logged one by one; the rest only in the sum.
constexpr uint64_t kSkipsLogged = 20;

// `resumed` is the offset of the first record read after the damage, which the skip itself does
// not hold.
std::string SkipText(const CaptureSkip& skip, uint64_t resumed) {
  return "capture damaged at offset " + std::to_string(skip.offset) + " (" + skip.reason +
         "): " + std::to_string(skip.bytes) + " bytes skipped, reading on at offset " +
         std::to_string(resumed);
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
ReplayDriver::~ReplayDriver() { StopThread(); }

// Text is dropped when the host gave no log function. context_ must therefore be set before
// anything worth logging happens.
void ReplayDriver::Log(int32_t level, const std::string& text) {
  const WriteLogFn write = context_.writeLog;
  if (write == nullptr) return;
  write(level, unitCode_.load(), 0, ("<ZarniReplay>" + text).c_str());
}

// First pass: clears what an earlier capture left, then sorts each record by kind into the tables
// the pulls are answered from. It runs only with the push thread stopped, since that thread reads
// records_ and startSeq_ without a lock.
bool ReplayDriver::Load(std::string& error) {
  anchors_.clear();
  statuses_.clear();
  hasInfo_ = false;
  hasVersion_ = false;
  records_ = 0;
  pushRecords_ = 0;
  startSeq_ = 0;
  if (settings_.capturePath.empty()) {
    error = "no CaptureFile set in " + settings_.iniPath;
    return false;
  }
  CaptureReader reader;
  if (!reader.Open(settings_.capturePath, error)) return false;

  // A start time of 0 means from the beginning: startSeq_ stays 0 and the searches below are
  // switched off.
  bool started = settings_.startTime == 0;
  CaptureRecord r;
  uint64_t skips = 0;
  while (reader.Next(r)) {
    if (reader.Skips() != skips) {
      // The reader passes over damage inside Next, so it shows here only as a changed count,
      // together with the record that followed it.
      skips = reader.Skips();
      if (skips <= kSkipsLogged) Log(kLogWarningLevel, SkipText(reader.LastSkip(), r.offset));
    }
    // The number counts whole records of every kind, also those not stored, so that it matches the
    // count PushLoop makes.
    const uint64_t seq = records_++;
    if (IsKind(r, CaptureKind::kMarketInfo)) {
      ReplayAnchor anchor;
      anchor.seq = seq;
      anchor.info = PayloadAs<CaptureMarketInfo>(r);
      anchor.categories.resize(anchor.info.categories);
      std::memcpy(anchor.categories.data(), r.payload + sizeof(CaptureMarketInfo),
                  anchor.categories.size() * sizeof(CategoryInfo));
      // Worked out before the move below empties the anchor. A pull whose recorded result is
      // negative does not count as reaching the start time.
      const bool reached =
          anchor.info.result >= 0 && anchor.info.info.marketTime >= settings_.startTime;
      anchors_[kMarketInfoKey].push_back(std::move(anchor));
      if (!started && reached) {
        started = true;
        startSeq_ = seq;
      }
    } else if (IsKind(r, CaptureKind::kFrameCount)) {
      ReplayAnchor anchor;
      anchor.seq = seq;
      anchor.count = PayloadAs<CaptureFrameCount>(r);
      const uint64_t key = FrameKey(anchor.count.cls, anchor.count.kind);
      anchors_[key].push_back(std::move(anchor));
    } else if (IsKind(r, CaptureKind::kPulledFrame)) {
      // A pulled frame belongs to the latest count of the same class and kind. One recorded before
      // any such count has nothing to hang on and is dropped.
      const CapturePulledFrame call = PayloadAs<CapturePulledFrame>(r);
      auto list = anchors_.find(FrameKey(call.cls, call.kind));
      if (list != anchors_.end() && !list->second.empty()) {
        ReplayPulledFrame frame;
        frame.call = call;
        frame.bytes.assign(r.payload + sizeof call, r.payload + r.header.length);
        list->second.back().frames.push_back(std::move(frame));
      }
    } else if (IsKind(r, CaptureKind::kPushedFrame)) {
      ++pushRecords_;
      const CapturePushedFrame head = PayloadAs<CapturePushedFrame>(r);
      if (!started && head.cls == kFrameClassMarket && head.kind == kFrameKindClock) {
        const int32_t time = LastClockTime(r.payload + sizeof head,
                                           r.header.length - static_cast<uint32_t>(sizeof head));
        if (time >= settings_.startTime) {
          started = true;
          startSeq_ = seq;
        }
      }
    } else if (IsKind(r, CaptureKind::kStatus)) {
      statuses_.emplace_back(seq, PayloadAs<CaptureStatus>(r).status);
    } else if (IsKind(r, CaptureKind::kDriverInfo) && !hasInfo_) {
      info_ = PayloadAs<CaptureDriverInfo>(r).info;
      hasInfo_ = true;
    } else if (IsKind(r, CaptureKind::kVersion) && !hasVersion_) {
      version_ = PayloadAs<CaptureVersion>(r).version;
      hasVersion_ = true;
    }
  }
  // The start time was never reached, so every record lies before the start: nothing is pushed and
  // pulls are answered without waiting.
  if (!started) startSeq_ = records_;

  Log(kLogInfoLevel,
      "capture " + settings_.capturePath + ": " + std::to_string(records_) + " records, " +
          std::to_string(pushRecords_) + " pushed frames, driver " +
          std::string(reader.Header().driverFile,
                      strnlen(reader.Header().driverFile, sizeof reader.Header().driverFile)));
  if (reader.Skips() > 0) {
    Log(kLogWarningLevel, "capture damaged in " + std::to_string(reader.Skips()) + " places, " +
                              std::to_string(reader.SkippedBytes()) +
                              " bytes skipped; the whole records around them are replayed");
  }
  if (reader.Stop() != CaptureStop::kClean) {
    Log(kLogWarningLevel, std::string("capture ") + CaptureStopName(reader.Stop()) + " at offset " +
                              std::to_string(reader.StopOffset()) + " (" + reader.StopReason() +
                              "): replaying the " + std::to_string(records_) +
                              " whole records before it");
  }
  if (settings_.startTime != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "start at market time %06d: record %" PRIu64 " of %" PRIu64,
                  settings_.startTime, startSeq_, records_);
    Log(kLogInfoLevel, text);
  }
  // The first pull of each kind gets the last one recorded before the start.
  next_.clear();
  current_.clear();
  for (const auto& [key, list] : anchors_) {
    size_t first = 0;
    // Ends on the last anchor before the start, or on 0 when there is none. With anchors at
    // records 5, 40 and 90 and a start at 60, first becomes 1, so the first pull gets record 40
    // and the next gets 90.
    for (size_t i = 0; i < list.size() && list[i].seq < startSeq_; ++i) first = i;
    next_[key] = first;
  }
  return true;
}

// Returns 1 when the replay runs, -1 without a context or a readable capture, and -2 when the
// thread cannot start. A null context leaves a running replay untouched.
int32_t ReplayDriver::BeginWork(const DriverContext* context, uint8_t* /*unused*/) {
  std::lock_guard<std::mutex> life(lifecycle_);
  if (context == nullptr) return -1;
  // The old thread must be gone before context_, settings_ and the tables change, because it reads
  // them without a lock.
  StopThread();
  context_ = *context;
  const std::string library = ThisLibraryPath("libzarnireplay.so");
  settings_ = LoadReplaySettings(ReplaySettingsPath(library), library);
  Log(kLogInfoLevel,
      "settings file " + settings_.iniPath + (settings_.iniFound ? "" : " not found"));
  for (const std::string& note : settings_.notes) Log(kLogWarningLevel, note);
  std::string error;
  if (!Load(error)) {
    Log(kLogErrorLevel, "cannot replay capture " + settings_.capturePath + " [" + error + "]");
    return -1;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // These are reset before the thread exists; a stop_ left over from the last run would end the
    // new one at its first check.
    stop_ = false;
    pushDone_ = false;
    servedSeq_ = -1;
  }
  passed_ = 0;
  pushed_ = 0;
  // Set before the thread starts, because Serve answers without waiting while this is false and
  // early pulls would lose their place in the order.
  working_ = true;
  try {
    thread_ = std::thread([this] { PushLoop(); });
  } catch (const std::exception& e) {
    working_ = false;
    Log(kLogErrorLevel, std::string("cannot start the push thread: ") + e.what());
    return -2;
  }
  Log(kLogInfoLevel, settings_.asFastAsPossible
                         ? std::string("replaying as fast as the unit takes the frames")
                         : "replaying at " + std::to_string(settings_.speed) + "x");
  return 1;
}

int32_t ReplayDriver::EndWork() {
  std::lock_guard<std::mutex> life(lifecycle_);
  StopThread();
  return 1;
}

// Does nothing when no thread was started or it was already joined. It must not run on the push
// thread, for example from inside the data callback, because a thread cannot join itself.
void ReplayDriver::StopThread() {
  if (!thread_.joinable()) return;
  {
    // Changing stop_ under the lock keeps a waiter from missing it between testing its condition
    // and going to sleep. The lock is released before the join, as PushLoop needs it to finish.
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  working_ = false;
}

// passed_ is a count, not a record number: after record 7 it is 8, and a pull recorded at 7 waits
// for passed_ > 7. The lock and the wake-up are spent only when a pull is waiting, not on each
// record.
void ReplayDriver::Pass(uint64_t seq) {
  passed_.store(seq + 1, std::memory_order_release);
  if (waiting_.load(std::memory_order_acquire) > 0) {
    std::lock_guard<std::mutex> hold(mutex_);
    wake_.notify_all();
  }
}

void ReplayDriver::PushLoop() {
  CaptureReader reader;
  std::string error;
  if (!reader.Open(settings_.capturePath, error)) {
    Log(kLogErrorLevel, "cannot reopen capture " + settings_.capturePath + " [" + error + "]");
  }
  const bool fast = settings_.asFastAsPossible;
  const double speed = settings_.speed;
  Clock::time_point anchorWall = Clock::now();
  uint64_t anchorMono = 0;
  bool anchored = false;
  // After a pull the unit made: the frames that follow wait for the end of
  // the unit's step (see the class comment).
  bool holding = false;
  uint64_t holdSeq = 0;
  Clock::time_point holdSince;
  uint64_t seq = 0;
  CaptureRecord r;
  // The bound keeps this pass within the records Load numbered, even if the file has grown since.
  while (seq < records_ && reader.Next(r)) {
    const uint64_t s = seq++;
    if (s < startSeq_) {
      // Records before the start are still counted as passed, so passed_ keeps matching the record
      // numbers.
      Pass(s);
      continue;
    }
    // The pace starts at the first record replayed, so the recorded time before the start is not
    // waited out.
    if (!anchored) {
      anchorWall = Clock::now();
      anchorMono = r.header.monoNs;
      anchored = true;
    }
    if (IsKind(r, CaptureKind::kMarketInfo) || IsKind(r, CaptureKind::kFrameCount)) {
      std::unique_lock<std::mutex> hold(mutex_);
      // There is no time limit here: the replay stands still until the unit makes this pull or a
      // later one, or the driver is stopped.
      wake_.wait(hold, [&] { return stop_ || servedSeq_ >= static_cast<int64_t>(s); });
      if (stop_) break;
      // Equal means this very pull was just made, so pace and hold start from it. A larger
      // servedSeq_ means the unit is already at a later pull; this one is passed without a hold,
      // and the frames up to the later pull go out at once.
      if (servedSeq_ == static_cast<int64_t>(s)) {
        anchorWall = Clock::now();
        anchorMono = r.header.monoNs;
        holding = true;
        holdSeq = s;
        holdSince = anchorWall;
      }
      hold.unlock();
      Pass(s);
      continue;
    }
    if (IsKind(r, CaptureKind::kPushedFrame)) {
      if (holding) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The limit runs from the moment of the pull, not from this frame, so time already spent
        // since then counts towards it.
        const bool ended = wake_.wait_until(hold, holdSince + kHoldLimit, [&] {
          return stop_ || servedSeq_ > static_cast<int64_t>(holdSeq) ||
                 statusCalls_.load(std::memory_order_acquire) > statusAtServe_;
        });
        if (stop_) break;
        holding = false;
        holds_.fetch_add(1, std::memory_order_relaxed);
        if (!ended) {
          // The host's log function is called without the lock, so it cannot block pulls or status
          // calls.
          hold.unlock();
          Log(kLogWarningLevel, "no status call within " + std::to_string(kHoldLimit.count()) +
                                    " s of the unit's pull: pushing on");
        }
      }
      if (!fast) {
        // A record stamped earlier than the anchor gives 0 instead of a huge unsigned difference,
        // and is due at once. Otherwise the delay is divided by the speed: 3 s after the anchor at
        // speed 2 is due after 1.5 s.
        const uint64_t ahead = r.header.monoNs > anchorMono ? r.header.monoNs - anchorMono : 0;
        const auto due = anchorWall + std::chrono::nanoseconds(
                                          static_cast<int64_t>(static_cast<double>(ahead) / speed));
        std::unique_lock<std::mutex> hold(mutex_);
        // A pull recorded after this frame cuts the wait short. If the unit asks for record 120
        // while frame 100 is waiting, frames 100 to 119 are pushed without delay and the pull is
        // then answered.
        wake_.wait_until(hold, due, [&] { return stop_ || servedSeq_ > static_cast<int64_t>(s); });
        if (stop_) break;
      } else {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stop_) break;
      }
      const CapturePushedFrame head = PayloadAs<CapturePushedFrame>(r);
      const uint32_t length = r.header.length - static_cast<uint32_t>(sizeof head);
      const DataCallback callback = context_.onData;
      // The callback takes a 16-bit length, so a longer frame is not handed over, though its
      // record still counts as passed. The bytes belong to the reader and hold only until its next
      // Next.
      if (callback != nullptr && length <= 0xFFFF) {
        callback(head.cls, head.kind, r.payload + sizeof head, static_cast<uint16_t>(length),
                 head.extra);
        pushed_.fetch_add(1, std::memory_order_relaxed);
      }
    }
    Pass(s);
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set on every way out of the loop, stop included. Pulls waiting in Serve are released by it,
    // since passed_ will not rise any more.
    pushDone_ = true;
  }
  wake_.notify_all();
  Log(kLogInfoLevel, "capture replayed: " + std::to_string(pushed_.load()) + " frames pushed");
}

// Picks the next anchor of the key and, while the replay runs, waits until the push thread has
// passed it. The pointer leads into anchors_ and holds until the next Load.
const ReplayAnchor* ReplayDriver::Serve(uint64_t key) {
  std::unique_lock<std::mutex> hold(mutex_);
  const auto list = anchors_.find(key);
  if (list == anchors_.end() || list->second.empty()) return nullptr;
  size_t& next = next_[key];
  // The last pull repeated: it is answered at once and leaves servedSeq_ alone, so it neither
  // releases the push thread nor starts a hold.
  if (next >= list->second.size()) return &list->second.back();
  const ReplayAnchor* anchor = &list->second[next++];
  // No waiting for a pull from before the start, which the push thread skips, or when no replay is
  // running to reach it.
  if (anchor->seq < startSeq_ || !working_) return anchor;
  // servedSeq_ only rises during a run, so a late pull of one kind does not undo a further one of
  // another kind. The comparison is signed because -1 stands for no pull yet.
  if (static_cast<int64_t>(anchor->seq) > servedSeq_) {
    servedSeq_ = static_cast<int64_t>(anchor->seq);
    statusAtServe_ = statusCalls_.load(std::memory_order_acquire);
    wake_.notify_all();
  }
  ++waiting_;
  wake_.wait(hold, [&] {
    return stop_ || pushDone_ || passed_.load(std::memory_order_acquire) > anchor->seq;
  });
  --waiting_;
  return anchor;
}

// The recorded result is returned even when it is an error. At most `count` categories are copied,
// while info keeps the recorded number: with room for 10 of 30, 10 are written.
int32_t ReplayDriver::GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count) {
  const ReplayAnchor* anchor = Serve(kMarketInfoKey);
  if (anchor == nullptr) return kDriverNoDataYet;
  if (info != nullptr) *info = anchor->info.info;
  if (categories != nullptr) {
    const size_t n = std::min<size_t>(count, anchor->categories.size());
    std::memcpy(categories, anchor->categories.data(), n * sizeof(CategoryInfo));
  }
  return anchor->info.result;
}

int32_t ReplayDriver::GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t) {
  const uint64_t key = FrameKey(cls, kind);
  const ReplayAnchor* anchor = Serve(key);
  // Taken only after Serve returns, because Serve locks the same mutex and may wait a long time. A
  // null anchor is stored too, so frames of an earlier count are not served after it.
  std::lock_guard<std::mutex> hold(mutex_);
  current_[key] = anchor;
  return anchor == nullptr ? 0 : anchor->count.result;
}

// Answers from the count last served for this class and kind, so GetDataFrameCount has to come
// first. It does not wait. The result is -1 when there is no such count, the index was not pulled
// in the recording, or the buffer is too small, in which case nothing is copied.
int32_t ReplayDriver::GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t, uint32_t index,
                                   void* buffer, uint32_t size) {
  const ReplayAnchor* anchor = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = current_.find(FrameKey(cls, kind));
    if (it != current_.end()) anchor = it->second;
  }
  if (anchor == nullptr) return -1;
  for (const ReplayPulledFrame& frame : anchor->frames) {
    if (frame.call.index != index) continue;
    if (frame.call.result <= 0) return frame.call.result;
    if (buffer == nullptr || size < frame.bytes.size()) return -1;
    std::memcpy(buffer, frame.bytes.data(), frame.bytes.size());
    return frame.call.result;
  }
  return -1;
}

int32_t ReplayDriver::GetDrvStatus(DriverStatusRecord* status) {
  {
    // The unit's market-day thread is between two steps: a hold ends.
    std::lock_guard<std::mutex> hold(mutex_);
    // Counted under the lock so that a hold in PushLoop cannot miss it, and before the null test,
    // so a call without a buffer ends the hold as well.
    statusCalls_.fetch_add(1, std::memory_order_acq_rel);
  }
  wake_.notify_all();
  if (status == nullptr) return -1;
  std::memset(status, 0, sizeof *status);
  const uint64_t passed = passed_.load(std::memory_order_acquire);
  // Finds the last status already passed; statuses_ is in record order, as Load appended it. With
  // passed at 50 and statuses at records 10, 49 and 50, the search stops at 50 and the one before
  // it, 49, is used. Before the first status the record stays zero.
  const auto after = std::lower_bound(
      statuses_.begin(), statuses_.end(), passed,
      [](const std::pair<uint64_t, DriverStatusRecord>& s, uint64_t p) { return s.first < p; });
  if (after != statuses_.begin()) *status = std::prev(after)->second;
  // The recorded flag is replaced by this driver's own state, which stays 1 after the last record
  // until the thread is stopped.
  status->running = working_ ? 1 : 0;
  return 1;
}

int32_t ReplayDriver::GetDrvinfo(DriverInfo* info) {
  if (info == nullptr) return -1;
  if (hasInfo_) {
    *info = info_;
    return 1;
  }
  std::memset(info, 0, sizeof *info);
  info->unitType = 0x0210;
  std::snprintf(info->name, sizeof info->name, "ZarniReplay");
  std::snprintf(info->description, sizeof info->description, "Replay of a driver capture");
  return 1;
}

uint32_t ReplayDriver::GetDllVersion() { return hasVersion_ ? version_ : (100u << 16) | 1u; }

std::string ReplayDriver::Describe() {
  char text[256];
  std::snprintf(text, sizeof text,
                "capture %s: %" PRIu64 " of %" PRIu64 " records done, %" PRIu64
                " frames pushed, speed %s%s",
                settings_.capturePath.c_str(), passed_.load(), records_, pushed_.load(),
                settings_.asFastAsPossible ? "max" : std::to_string(settings_.speed).c_str(),
                working_ ? "" : ", stopped");
  return text;
}

void ReplayDriver::PrintLine(int32_t console, const std::string& text) {
  // The text goes in as an argument, not as the format, so a percent sign in a capture path is
  // printed as it is.
  if (context_.formatPrintLn != nullptr) context_.formatPrintLn(console, "%s", text.c_str());
}

// Words are compared without regard to case. No word at all counts as help; an unknown one prints
// the same list but returns -1.
int32_t ReplayCommandHandler::OnCommand(int32_t console, char** words, int32_t count) {
  const char* command = count > 0 && words != nullptr && words[0] != nullptr ? words[0] : "help";
  if (strcasecmp(command, "status") == 0) {
    driver_->PrintLine(console, driver_->Describe());
    return 1;
  }
  driver_->PrintLine(console, "status    progress of the replay");
  driver_->PrintLine(console, "help      this list");
  return strcasecmp(command, "help") == 0 ? 1 : -1;
}
