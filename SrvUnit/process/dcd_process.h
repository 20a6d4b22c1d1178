// MDcdProcessIO: the market-day controller. Its thread "DcdProcess" gives the
// trading day its rhythm — initialisation at the open time (retried every 5 s),
// the quote state with the minute flush, the close-of-day job at the close
// time, the after-market state, and the next trading day — and on every pass
// sends the status report (every 6 s), logs a heartbeat line at each new
// minute of the quote state, refreshes the broadcast port (every
// 5 s) and flushes pending broadcasts. With [TLData] UseTLData it fetches the
// TL files and starts TL reception at the initialisation, passes the TL items
// to the store in the quote state and closes TL reception at the close. The
// TL file fetch is bounded in time and runs the steps of every pass between
// its tries, so the status report and a stop request are answered meanwhile;
// the broadcast info file, hidden for the start of the day, is back when the
// step ends, however it ends.
//
// Only the DcdProcess thread reads and writes the state; Start and Stop run on
// the main thread. Time comes from a DayClock, the system clock unless a test
// installs another before Start.
#pragma once

#include <atomic>
#include <cstdint>

#include "SrvUnit/process/day_clock.h"
#include "SrvUnit/process/heartbeat.h"
#include "SrvUnit/process/status_io.h"
#include "foundation/thread.h"

class MDcdProcessIO {
 public:
  enum State : uint8_t { kInit = 0, kQuote = 1, kClosing = 2, kAfterMarket = 3 };

  int32_t Start();  // 1, or the thread-creation error code
  void Stop();

  State GetState() const { return state_.load(std::memory_order_relaxed); }
  // Local hhmmss of the last minute flush since Start, or -1 (for the status report).
  int32_t GetLastFlushTime() const { return lastFlushTime_.load(std::memory_order_relaxed); }
  // In INIT, what the state waits for (kInitStep… of zarni/unit_heartbeat.h).
  uint8_t GetInitStep() const { return initStep_.load(std::memory_order_relaxed); }
  // The three above as the status report carries them (the step only in INIT).
  DayStatus GetDayStatus() const;
  void SetClock(DayClock* clock) { clock_ = clock != nullptr ? clock : &SystemDayClock(); }

  static int32_t DcdProcess(void* self);

 private:
  void RunPass(int32_t openTime, int32_t closeTime);
  void PassInit(int32_t now, int32_t openTime);
  void PassQuote(int32_t now, int32_t closeTime);
  void PassAfterMarket(int32_t now, int32_t openTime);
  void RunPeriodicSteps();     // every pass: status report, port refresh, pending flush
  bool StartTL();              // INIT: the TL files and TL reception; false on a stop
  void PassTLItems();          // QUOTE: every queued TL item into the store
  void SetState(State state);  // the state, and since when (process_counters.h)
  void NoteRefusedQuotes();    // WARN: quotes refused while no day was initialised
  uint32_t Elapsed(uint32_t since) { return clock_->Tick() - since; }

  std::atomic<State> state_{kInit};
  MHeartbeat heartbeat_;                // one line a minute in the quote state
  std::atomic<bool> stopAsked_{false};  // Stop is under way (read by the close job)
  MThread thread_;
  int32_t lastMinuteTime_ = 0;
  std::atomic<int32_t> lastFlushTime_{-1};
  std::atomic<uint8_t> initStep_{0};
  uint64_t refusedNoted_ = 0;  // store's not-initialised refusals already reported
  uint8_t useTL_ = 0;
  char tlAddress_[80] = {};
  uint16_t tlPort_ = 0;
  char tlFilePath_[256] = {};
  uint32_t tlFetchLimitMs_ = 30000;
  uint8_t restDayNoted_ = 0;
  DayClock* clock_ = &SystemDayClock();
  uint32_t retryTick_ = 0;
  uint32_t statusTick_ = 0;
  uint32_t broadcastTick_ = 0;
};

MDcdProcessIO& DcdProcessIO();
