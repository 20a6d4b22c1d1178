// SimDriver: one copy of the simulated market driver behind the ten entry
// points (one process-wide object per loaded copy of the library).
//
// BeginWork reads the settings, builds the market for the market date (the
// local date, or MarketDate), starts the market clock at StartTime and starts
// the push thread; calling it again restarts everything. The push thread
// sends, through the context's data callback, one kind-15 frame whenever the
// market second advanced (a record per market second since the last frame, at
// most 64) and, while the market trades, kind-19 frames of quote updates at
// the configured rate. When the clock passes the end of the last session the
// market closes (close and settlement prices are set) and one last update per
// instrument is pushed. With MarketDate 0 a change of the local date starts a
// fresh market day. During the start-up delay nothing is pushed,
// GetMarketInfo answers -7979 and no pulled frames are offered.
//
// With StateFile set, BeginWork continues the market the file describes when
// it is of the same market date, seed and market kind: the walk resumes after
// the steps already taken and the clock reads as if it had never stopped. With
// PushLog set, every pushed quote record is appended to that file before the
// frame goes to the callback. Both are written under the state lock, the
// record first, so the state never counts steps whose quotes are unrecorded.
//
// EndWork stops the push thread and returns after its last callback has
// returned. The callback may refuse frames silently (the unit drops frames
// when its queue is full); the driver never waits for anything but the call
// itself.
//
// Thread-safety: every entry point may be called from any thread. One lock
// guards the market state; callbacks, log lines and console output are made
// without holding it. BeginWork and EndWork are serialised by a second lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sim/sim_clock.h"
#include "drivers/sim/sim_command.h"
#include "drivers/sim/sim_frames.h"
#include "drivers/sim/sim_journal.h"
#include "drivers/sim/sim_market.h"
#include "drivers/sim/sim_settings.h"
#include "zarni/driver_api.h"

// The driver-defined 44 bytes of the status record.
#pragma pack(push, 1)
struct SimStatusBytes {
  int32_t marketDate;
  int32_t marketTime;     // HHMMSS
  uint32_t updatesSent;   // quote records pushed (low 32 bits)
  uint32_t updateFrames;  // kind-19 frames pushed
  uint32_t clockFrames;   // kind-15 frames pushed
  uint16_t instruments;
  uint8_t categories;
  uint8_t marketState;  // 1 trading, 0 not
  uint32_t speed;       // market seconds per real second
  uint32_t rate;        // target updates per real second; 0 flat out
  uint32_t limitChanges;
  uint8_t marketKind;  // 0 index, 1 commodity
  uint8_t dataReady;   // 0 during the start-up delay
  uint8_t reserved[6];
};
#pragma pack(pop)
static_assert(sizeof(SimStatusBytes) == 44);
static_assert(offsetof(SimStatusBytes, instruments) == 20);
static_assert(offsetof(SimStatusBytes, speed) == 24);
static_assert(offsetof(SimStatusBytes, marketKind) == 36);

class SimDriver {
 public:
  using Clock = std::chrono::steady_clock;

  SimDriver();
  ~SimDriver();
  SimDriver(const SimDriver&) = delete;
  SimDriver& operator=(const SimDriver&) = delete;

  // The ten entry points (drivers/support/driver_exports.h); the unused
  // arguments of the interface are ignored.
  int32_t BeginWork(const DriverContext* context, uint8_t* unused);
  int32_t EndWork();
  int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count);
  int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t);
  int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t, uint32_t index,
                       void* buffer, uint32_t size);
  int32_t GetDrvStatus(DriverStatusRecord* out);
  int32_t GetDrvControlClass(ICommandHandler** out);
  int32_t PutDrvUnitCode(uint32_t subUnitId);
  int32_t GetDrvinfo(DriverInfo* out);
  // Version 1.00, build 1.
  uint32_t GetDllVersion() { return (100u << 16) | 1u; }

  void PrintStatus(int32_t console);
  void PrintLines(int32_t console, const std::vector<std::string>& lines);

 private:
  struct Outbox {
    std::vector<SimFrame> clock;
    std::vector<SimFrame> updates;
    uint32_t updateRecords = 0;
    std::vector<std::string> logs;
  };

  void Run(uint64_t generation);
  void Tick(Clock::time_point now, Outbox& out);
  void StartDay(int32_t date, Clock::time_point now);
  void OpenJournals(Clock::time_point now, std::vector<std::string>& logs);
  void ContinueDay(const SimSavedState& saved, Clock::time_point now);
  void AddToPushLog(const DecodedQuote& quote, int32_t second);
  void WriteJournals(Outbox& out);
  void StopThread();
  void EnsureSettings();
  bool InSession(int32_t second) const;
  void Log(int32_t level, const std::string& text);
  std::string Name() const;

  std::mutex lifecycle_;  // BeginWork / EndWork
  std::mutex state_;      // everything below
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  bool running_ = false;
  uint64_t generation_ = 0;  // counts BeginWork calls

  DriverContext context_{};
  uint16_t unitCode_ = 0;
  SimSettings settings_;
  bool settingsLoaded_ = false;

  std::unique_ptr<SimMarket> market_;
  std::vector<SimFrame> nameFrames_;
  std::vector<SimFrame> snapshotFrames_;
  int32_t marketDate_ = 0;
  int32_t checkCode_ = 0;
  SimClock clock_;
  int32_t startSecond_ = 0;
  int64_t anchorMs_ = 0;  // wall-clock milliseconds at which the clock read anchorSecond_
  int32_t anchorSecond_ = 0;
  SimStateFile stateFile_;
  SimPushLog pushLog_;
  bool journalFailed_ = false;  // a journal write failed (logged once)
  bool ready_ = false;
  Clock::time_point readyAt_{};
  Clock::time_point lastTick_{};
  Clock::time_point lastDateCheck_{};
  int32_t lastClockSecond_ = -1;
  bool trading_ = false;
  double rate_ = 0;  // updates per real second; unused when flat out
  double owed_ = 0;

  uint64_t updatesSent_ = 0;
  uint64_t updateFrames_ = 0;
  uint64_t clockFrames_ = 0;
  uint64_t snapshotsServed_ = 0;

  SimCommandHandler handler_;
};
