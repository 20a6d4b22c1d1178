// ReplayDriver: one copy of the replay driver behind the ten entry points
// (one process-wide object per loaded copy of the library). It serves a
// capture written by the recording driver as if it were the recorded driver.
//
// BeginWork reads the settings and reads the whole capture once: it keeps
// every pull the unit made (market information, frame counts and the pulled
// frames that followed each count, status, driver information, version) and
// notes where the start time lies; then it starts the push thread, which
// reads the capture again from the start and hands each recorded pushed frame
// to the unit's data callback, unchanged, at the recorded pace divided by
// Speed (or at once with Speed = max).
//
// Pulls and pushes keep their recorded order. The pulls of one kind are
// served in the order they were recorded (a pull beyond the last recorded one
// gets the last one again). The push thread does not go past a recorded pull
// until the unit has made it; when the unit pulls before the push thread has
// reached the recorded pull, every frame recorded before it is pushed first,
// at once, and the pull is answered after them. After each pull the pace
// starts again from the pull, so the frames that followed a pull follow it
// after the recorded delay. With StartTime, frames before that market time
// are not pushed, and the first pull of each kind gets the last one recorded
// before the start.
//
// A pull starts a step of the unit's market-day thread (the day's
// initialisation, the close), which goes on after its last pull: the frames
// recorded after a pull are held until that step is over, so that none
// reaches the unit while it cannot take it. The unit calls GetDrvStatus only
// from that thread, between its steps, so a status call after the pull, or
// the unit's next pull, ends the hold (and a host that never asks for the
// status, after kHoldLimit). The pace is unchanged where the hold is shorter.
//
// A capture that cannot be opened or has a bad header makes BeginWork fail
// (logged). A damaged or torn capture is served up to its last whole record
// (logged). EndWork stops the push thread after its last callback returned;
// a second call is harmless.
//
// Thread-safety: every entry point may be called from any thread; one lock
// guards the serving state; callbacks are made without holding it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/replay/replay_settings.h"
#include "zarni/capture.h"
#include "zarni/driver_api.h"
#include "zarni/service_api.h"

struct ReplayPulledFrame {
  CapturePulledFrame call{};
  std::vector<uint8_t> bytes;
};

// One recorded pull that the push thread waits for: market information, or a
// frame count with the frames pulled after it.
struct ReplayAnchor {
  uint64_t seq = 0;  // its record number in the capture
  CaptureMarketInfo info{};
  std::vector<CategoryInfo> categories;
  CaptureFrameCount count{};
  std::vector<ReplayPulledFrame> frames;
};

class ReplayDriver;

class ReplayCommandHandler : public ICommandHandler {
 public:
  explicit ReplayCommandHandler(ReplayDriver* driver) : driver_(driver) {}
  int32_t OnCommand(int32_t console, char** words, int32_t count) override;

 private:
  ReplayDriver* driver_;
};

class ReplayDriver {
 public:
  ReplayDriver() : handler_(this) {}
  ~ReplayDriver();
  ReplayDriver(const ReplayDriver&) = delete;
  ReplayDriver& operator=(const ReplayDriver&) = delete;

  // The ten entry points (drivers/support/driver_exports.h); the unused
  // arguments of the interface are ignored.
  int32_t BeginWork(const DriverContext* context, uint8_t* unused);
  int32_t EndWork();
  int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count);
  int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t);
  int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t, uint32_t index,
                       void* buffer, uint32_t size);
  int32_t GetDrvStatus(DriverStatusRecord* status);
  int32_t GetDrvControlClass(ICommandHandler** out) {
    if (out == nullptr) return -1;
    *out = &handler_;
    return 1;
  }
  int32_t PutDrvUnitCode(uint32_t id) {
    unitCode_.store(static_cast<uint16_t>(id));
    return 1;
  }
  int32_t GetDrvinfo(DriverInfo* info);
  uint32_t GetDllVersion();

  // One line of progress for the console.
  std::string Describe();
  void PrintLine(int32_t console, const std::string& text);

 private:
  static constexpr uint64_t kMarketInfoKey = ~0ull;
  // The longest hold after a pull: past the unit's status period (6 s).
  static constexpr std::chrono::seconds kHoldLimit{10};
  static uint64_t FrameKey(uint32_t cls, uint32_t kind) {
    return (static_cast<uint64_t>(cls) << 32) | kind;
  }

  void Log(int32_t level, const std::string& text);
  bool Load(std::string& error);
  void StopThread();
  void PushLoop();
  void Pass(uint64_t seq);
  // The recorded pull to answer the unit's pull of `key` with (null: none
  // recorded), after the frames recorded before it have been pushed.
  const ReplayAnchor* Serve(uint64_t key);

  std::mutex lifecycle_;
  DriverContext context_{};
  ReplaySettings settings_;
  std::atomic<uint16_t> unitCode_{0};
  ReplayCommandHandler handler_;

  // What BeginWork read; unchanged while the push thread runs.
  std::map<uint64_t, std::vector<ReplayAnchor>> anchors_;
  std::vector<std::pair<uint64_t, DriverStatusRecord>> statuses_;
  bool hasInfo_ = false;
  DriverInfo info_{};
  bool hasVersion_ = false;
  uint32_t version_ = 0;
  uint64_t records_ = 0;  // whole records of the capture
  uint64_t pushRecords_ = 0;
  uint64_t startSeq_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<uint64_t, size_t> next_;                  // next anchor to serve, per key
  std::map<uint64_t, const ReplayAnchor*> current_;  // the count the frames are pulled from
  int64_t servedSeq_ = -1;
  uint64_t statusAtServe_ = 0;  // status calls when the last pull was served
  std::atomic<uint64_t> statusCalls_{0};
  std::atomic<uint64_t> holds_{0};  // holds after a pull (for the console)
  bool stop_ = false;
  bool pushDone_ = false;
  std::atomic<uint64_t> passed_{0};  // records the push thread is done with
  std::atomic<int> waiting_{0};
  std::atomic<uint64_t> pushed_{0};
  std::atomic<bool> working_{false};
  std::thread thread_;
};

ReplayDriver& TheReplayDriver();
