/*
 * Runs a simulated futures market on a thread of its own and answers the host's pulls from the
 * same state. BeginWork builds the market with StartDay, lets OpenJournals bring it to a saved
 * position and then starts Run, which calls Tick and WriteJournals in each pass and hands the
 * resulting frames to the callback. Tick changes state only under the lock and leaves frames and
 * log lines in an Outbox, which Run delivers after unlocking. The pull methods take the same lock
 * and read the market Tick advances, so a pull sees it between passes, never halfway through one.
 * Log and PrintLines take the state lock themselves and must not be called while it is held.
 */
#include "drivers/sim/sim_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "drivers/support/driver_ini.h"

namespace {

// At this period a pass advances the market clock by speed / 100 seconds, so at 50x a new clock
// second falls due on about every second pass.
constexpr auto kTickPeriod = std::chrono::milliseconds(10);
constexpr int32_t kMaxClockRecords = 64;
constexpr uint32_t kFlatOutBatch = 512;  // updates per pass when flat out

// The local clock the simulated market reads: the system's, or the moment
// (seconds since the epoch) that the environment variable ZARNISIM_LOCAL_CLOCK
// names, with which tests stop it, for example a second before midnight.
std::time_t LocalNow() {
  const char* fixed = std::getenv("ZARNISIM_LOCAL_CLOCK");
  // An empty variable counts as unset. atoll reads text that does not begin with a number as 0,
  // which is the epoch itself.
  if (fixed != nullptr && *fixed != '\0') return static_cast<std::time_t>(std::atoll(fixed));
  return std::time(nullptr);
}

int32_t LocalDate() {
  std::time_t now = LocalNow();
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so year 124, month 2, day 5 gives 20240305.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

int32_t LocalSecondOfDay() {
  std::time_t now = LocalNow();
  std::tm local{};
  localtime_r(&now, &local);
  // A leap second may be reported as 60. Capping it at 59 keeps 23:59:60 at 86399, the last second
  // SimClock allows, rather than 86400.
  return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
}

// Second 34205 gives 09:30:05: 34205 / 3600 is 9, the remaining 1805 seconds hold 30 minutes, and
// 5 are left.
std::string Hhmmss(int32_t second) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second % 3600 / 60,
                second % 60);
  return text;
}

// Fills a fixed-size field of a record. The rest of the field is zeroed; a text of size bytes or
// more is cut there and leaves no terminating zero.
void CopyText(char* dst, size_t size, const char* text) {
  std::memset(dst, 0, size);
  std::memcpy(dst, text, std::min(size, std::strlen(text)));
}

}  // namespace

// The handler keeps a pointer to this object and its own address is given out by
// GetDrvControlClass, so the driver must stay where it was constructed.
SimDriver::SimDriver() : handler_(this) {}

SimDriver::~SimDriver() {
  // The unit ends the driver before unloading it; should it not, stop the
  // thread without logging through a context that may be gone.
  StopThread();
}

// Lets GetDrvinfo and PrintStatus name the right market before any BeginWork. The file is read
// here once at most, while BeginWork reads it afresh each time and sets the same flag. The caller
// holds the state lock.
void SimDriver::EnsureSettings() {
  if (settingsLoaded_) return;
  std::string library = ThisLibraryPath("libzarnisim.so");
  settings_ = LoadSimSettings(SimSettingsPath(library), library);
  settingsLoaded_ = true;
}

// Depends on settings_, so callers hold the state lock and call EnsureSettings first. The bytes
// are UTF-8, spelled as escapes so that the result does not depend on the source encoding.
std::string SimDriver::Name() const {
  return settings_.market == SimMarketKind::kIndex ? "ZarniSim\xe8\x82\xa1\xe6\x8c\x87"   // 股指
                                                   : "ZarniSim\xe5\x95\x86\xe5\x93\x81";  // 商品
}

// Copies the function pointer and unit code under the lock and calls the host without it, so a log
// function that calls back into the driver does not deadlock. Code that holds the state lock
// collects its lines in a vector for this reason.
void SimDriver::Log(int32_t level, const std::string& text) {
  WriteLogFn write;
  uint16_t unit;
  {
    std::lock_guard<std::mutex> lock(state_);
    write = context_.writeLog;
    unit = unitCode_;
  }
  if (write == nullptr) return;
  write(level, unit, 0, ("<ZarniSim>" + text).c_str());
}

int32_t SimDriver::BeginWork(const DriverContext* context, uint8_t* /*unused*/) {
  std::lock_guard<std::mutex> life(lifecycle_);
  if (context == nullptr) return -1;
  bool restart = running_;
  // The old thread has to be gone before the state is rebuilt, and thread_ must not be joinable
  // when a new thread is assigned to it, as that would terminate the process.
  StopThread();

  std::string library = ThisLibraryPath("libzarnisim.so");
  SimSettings settings = LoadSimSettings(SimSettingsPath(library), library);
  auto now = Clock::now();
  uint64_t generation;
  std::vector<std::string> journalLogs;
  {
    std::lock_guard<std::mutex> lock(state_);
    settings_ = settings;
    settingsLoaded_ = true;
    context_ = *context;
    // StartDay comes before OpenJournals because ContinueDay replays the saved steps on a freshly
    // built market, and the push log's opening line quotes the start second that results.
    StartDay(settings_.marketDate != 0 ? settings_.marketDate : LocalDate(), now);
    OpenJournals(now, journalLogs);
    readyAt_ = now + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(settings_.startDelaySeconds));
    // The market clock already runs during the delay; only the data is held back. With a start at
    // 34200, speed 2 and a delay of 5 seconds, the first clock frame shows about 34210.
    ready_ = settings_.startDelaySeconds <= 0;
    updatesSent_ = updateFrames_ = clockFrames_ = snapshotsServed_ = 0;
    stop_ = false;
    running_ = true;
    // Clearing stop_ would let a detached older thread carry on. The new generation number is what
    // makes that thread leave its loop.
    generation = ++generation_;
  }

  if (restart) Log(kLogInfo, "restarting: BeginWork without EndWork");
  Log(kLogInfo, "settings file " + settings.iniPath +
                    (settings.fileFound ? "" : " not found, defaults used") + ", section [" +
                    settings.section + "] then [Sim]");
  for (const std::string& note : settings.notes) Log(kLogWarning, note);
  Log(kLogInfo, "settings in force: " + DescribeSimSettings(settings));
  for (const std::string& line : journalLogs) Log(kLogInfo, line);

  try {
    // The thread starts only after the state lock is released and the start-up lines are logged,
    // so those lines precede the ones the thread writes. If it cannot start, running_ is taken
    // back and pulls offer no data.
    thread_ = std::thread(&SimDriver::Run, this, generation);
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(state_);
      running_ = false;
    }
    Log(kLogError, std::string("cannot start the push thread: ") + e.what());
    return -2;
  }

  char text[256];
  {
    // The push thread is already running and may replace the market when the date changes, so even
    // this summary has to read under the lock.
    std::lock_guard<std::mutex> lock(state_);
    std::snprintf(text, sizeof text,
                  "%s started: market date %d, %zu instruments, %zu categories, clock from %s "
                  "at %gx, %s",
                  settings_.market == SimMarketKind::kIndex ? "index market" : "commodity market",
                  marketDate_, market_->Count(), market_->Layout().categories.size(),
                  Hhmmss(startSecond_).c_str(), settings_.speed,
                  ready_ ? "data available" : "data held back during the start-up delay");
  }
  Log(kLogInfo, text);
  return 1;
}

void SimDriver::StopThread() {
  {
    std::lock_guard<std::mutex> lock(state_);
    // Set under the lock so that Run cannot test the flag, miss the change and then sleep through
    // the notification.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    // A thread cannot join itself, so a call made from inside the callback detaches it instead.
    // Run then finds stop_ or a newer generation once the callback returns.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // EndWork from inside the callback: the thread ends on return
    } else {
      thread_.join();
    }
  }
}

int32_t SimDriver::EndWork() {
  std::lock_guard<std::mutex> life(lifecycle_);
  bool wasRunning;
  {
    std::lock_guard<std::mutex> lock(state_);
    wasRunning = running_;
  }
  // Called without the state lock, because the push thread needs that lock to finish its pass
  // before it can be joined.
  StopThread();
  if (wasRunning) {
    char text[160];
    {
      std::lock_guard<std::mutex> lock(state_);
      std::snprintf(text, sizeof text, "stopped: %llu updates in %llu frames, %llu clock frames",
                    static_cast<unsigned long long>(updatesSent_),
                    static_cast<unsigned long long>(updateFrames_),
                    static_cast<unsigned long long>(clockFrames_));
    }
    Log(kLogInfo, text);
  }
  std::lock_guard<std::mutex> lock(state_);
  running_ = false;
  ready_ = false;
  // The context is cleared last, since the closing log line still needs it. Market and settings
  // are kept, so GetDrvStatus can still report the last day and its counts. Ending a driver that
  // is not running also returns 1.
  context_ = DriverContext{};
  stateFile_.Close();
  pushLog_.Close();
  return 1;
}

// Builds the market for a date and restarts the clock (state lock held).
void SimDriver::StartDay(int32_t date, Clock::time_point now) {
  // The seeds depend only on the configured seed and the date. ContinueDay relies on this: the
  // same seed, date and number of steps must lead back to the same market. The walk gets a seed of
  // its own, apart from the one that builds the instruments.
  uint64_t buildSeed = SimRandom::Mix(settings_.seed, static_cast<uint64_t>(date));
  uint64_t walkSeed = SimRandom::Mix(buildSeed, 0x77616C6B);
  market_ = std::make_unique<SimMarket>(BuildSimMarket(settings_, date, buildSeed), walkSeed,
                                        settings_.limitChangeEvery);
  marketDate_ = date;
  nameFrames_ = BuildNameTableFrames(market_->Layout().instruments);
  // Frames of the previous day must not be served for the new market; an empty list makes
  // GetDataFrame build them again.
  snapshotFrames_.clear();
  checkCode_ = 0;
  for (const SimFrame& f : nameFrames_) {
    // The code is the byte sum of the name table without the first two bytes of each frame, so a
    // frame of 9, 0, 3, 4 adds 7. GetMarketInfo hands it out.
    for (size_t i = sizeof(uint16_t); i < f.size(); ++i) checkCode_ += f[i];
  }
  // A negative StartTime means the local time of day. Otherwise it is HHMMSS, so 93000 becomes
  // 34200. A date change comes through here too and sets the clock to the same start again.
  int32_t start =
      settings_.startTime < 0 ? LocalSecondOfDay() : SimClock::ToSecond(settings_.startTime);
  clock_.Start(now, start, settings_.speed);
  startSecond_ = start;
  anchorMs_ = SimWallClockMs();
  anchorSecond_ = start;
  // -1 marks that no clock frame was sent yet, so the first one carries a single record and not
  // every second since midnight.
  lastClockSecond_ = -1;
  trading_ = false;
  owed_ = 0;
  lastTick_ = now;
  lastDateCheck_ = now;
  double derived =
      static_cast<double>(market_->Count()) * settings_.updatesPerSecond * settings_.speed;
  // 500 instruments at 2 updates per second and speed 10 give 10000 per real second, cut to
  // maxRate if that is lower. A positive totalRate is used as it is, without the cap.
  rate_ = settings_.totalRate > 0 ? settings_.totalRate : std::min(derived, settings_.maxRate);
}

// Opens the state file and the push log of the settings, continuing the
// market the state file describes when it is today's (state lock held).
void SimDriver::OpenJournals(Clock::time_point now, std::vector<std::string>& logs) {
  journalFailed_ = false;
  stateFile_.Close();
  pushLog_.Close();
  const int32_t kind = settings_.market == SimMarketKind::kIndex ? 0 : 1;
  bool continued = false;
  if (!settings_.stateFile.empty()) {
    std::optional<SimSavedState> saved = SimStateFile::Read(settings_.stateFile);
    // Date, seed and kind must all agree, or replaying the steps would lead to a different market.
    // Speed is not compared, because ContinueDay copes with a changed one.
    if (saved && saved->marketDate == marketDate_ && saved->seed == settings_.seed &&
        saved->marketKind == kind) {
      ContinueDay(*saved, now);
      continued = true;
      logs.push_back("state file " + settings_.stateFile + ": market of " +
                     std::to_string(marketDate_) + " continued at " + Hhmmss(startSecond_) +
                     " after " + std::to_string(saved->steps) + " steps" +
                     (market_->Closed() ? ", closed" : ""));
    } else if (saved) {
      logs.push_back("state file " + settings_.stateFile +
                     ": another market day, seed or market; starting afresh");
    } else {
      logs.push_back("state file " + settings_.stateFile + ": no saved market; starting afresh");
    }
    std::string error;
    if (!stateFile_.Open(settings_.stateFile, error)) {
      logs.push_back("cannot open the state file " + settings_.stateFile + ": " + error);
    } else if (!stateFile_.Write({marketDate_, settings_.seed, kind, anchorMs_, anchorSecond_,
                                  settings_.speed, market_->Steps(), market_->Closed()})) {
      logs.push_back("cannot write the state file " + settings_.stateFile);
    }
  }
  if (!settings_.pushLog.empty()) {
    std::string error;
    if (!pushLog_.Open(settings_.pushLog, error)) {
      logs.push_back("cannot open the push log " + settings_.pushLog + ": " + error);
      return;
    }
    pushLog_.AddComment("begin market " + std::to_string(marketDate_) + " clock " +
                        Hhmmss(startSecond_) + " steps " + std::to_string(market_->Steps()) +
                        (continued ? " continued" : " fresh"));
    if (!pushLog_.Flush()) logs.push_back("cannot write the push log " + settings_.pushLog);
  }
}

// Brings the freshly built market to the saved state: the same steps again,
// the close when it had closed, and the clock where it would stand now had it
// run on (state lock held).
void SimDriver::ContinueDay(const SimSavedState& saved, Clock::time_point now) {
  // The replayed steps are neither pushed nor logged again. The time taken grows with the step
  // count, and the state lock is held throughout.
  for (uint64_t i = 0; i < saved.steps; ++i) market_->Step();
  if (saved.closed) market_->Close();
  const int64_t wall = SimWallClockMs();
  // A wall clock that was set back counts as no time passed, so the market never resumes earlier
  // than its saved anchor.
  const double elapsed = static_cast<double>(std::max<int64_t>(0, wall - saved.originMs)) / 1000.0;
  // The time away runs at the saved speed: from 34200 at speed 2, 30 real seconds lead to 34260.
  // The new speed applies only from here on, which is why the anchor moves to this moment too.
  const double second = saved.startSecond + elapsed * saved.speed;
  const int32_t start =
      second >= SimClock::kLastSecond ? SimClock::kLastSecond : static_cast<int32_t>(second);
  clock_.Start(now, start, settings_.speed);
  startSecond_ = start;
  anchorMs_ = wall;
  anchorSecond_ = start;
}

// The second is that of the pass, so all quotes of one pass carry the same time in the log. The
// state lock is held.
void SimDriver::AddToPushLog(const DecodedQuote& q, int32_t second) {
  pushLog_.Add(marketDate_, SimClock::ToHhmmss(second), q.row, q.lastPrice, q.volume,
               q.openInterest);
}

// The push log first, then the state: a kill between the two leaves records
// that a continued market pushes again, never steps without their records
// (state lock held).
void SimDriver::WriteJournals(Outbox& out) {
  bool ok = pushLog_.Flush();
  if (!settings_.stateFile.empty()) {
    // Write stands before && so that the state is still written when the flush failed.
    ok = stateFile_.Write({marketDate_, settings_.seed,
                           settings_.market == SimMarketKind::kIndex ? 0 : 1, anchorMs_,
                           anchorSecond_, settings_.speed, market_->Steps(), market_->Closed()}) &&
         ok;
  }
  // The flag keeps a lasting failure from logging a line in every pass. OpenJournals resets it at
  // the next BeginWork.
  if (!ok && !journalFailed_) {
    journalFailed_ = true;
    out.logs.push_back("cannot write the state file or the push log; continuing without");
  }
}

// Both sessions include their first second and exclude their last: one from 34200 to 41400 trades
// at 34200 and no longer at 41400.
bool SimDriver::InSession(int32_t second) const {
  const auto& s = market_->Layout().sessions;
  return (second >= s[0][0] && second < s[0][1]) || (second >= s[1][0] && second < s[1][1]);
}

void SimDriver::Run(uint64_t generation) {
  std::unique_lock<std::mutex> lock(state_);
  // A thread left behind by an EndWork from inside the callback ends as soon
  // as a newer BeginWork has started its successor.
  while (!stop_ && generation == generation_) {
    Outbox out;
    auto now = Clock::now();
    if (!ready_ && now >= readyAt_) {
      ready_ = true;
      // Without this the first pass would count the whole delay as elapsed time and owe updates
      // for it.
      lastTick_ = now;
      out.logs.push_back("start-up delay over: data available");
    }
    if (ready_) {
      Tick(now, out);
      WriteJournals(out);
    }
    // The callback and the pacing choice are copied while the lock is held, because an EndWork or
    // BeginWork may change both during delivery.
    DataCallback onData = context_.onData;
    bool busy = settings_.flatOut && trading_;
    // Callbacks run unlocked, so the host may call the pull methods from inside them.
    lock.unlock();

    uint64_t sentClock = 0, sentUpdates = 0;
    for (const std::string& line : out.logs) Log(kLogInfo, line);
    // Without a callback the frames are dropped and not counted, yet the market has still stepped
    // and its records are in the journals.
    if (onData != nullptr) {
      // Clock frames go first, so the receiver knows the market time before the quotes that belong
      // to it.
      for (const SimFrame& f : out.clock) {
        onData(kFrameClassMarket, kFrameKindClock, f.data(), static_cast<uint16_t>(f.size()), 0);
        ++sentClock;
      }
      for (const SimFrame& f : out.updates) {
        onData(kFrameClassMarket, kFrameKindUpdate, f.data(), static_cast<uint16_t>(f.size()), 0);
        ++sentUpdates;
      }
    }

    lock.lock();
    clockFrames_ += sentClock;
    updateFrames_ += sentUpdates;
    if (onData != nullptr) updatesSent_ += out.updateRecords;
    // The lock was released during delivery, so the driver may have been stopped or restarted in
    // the meantime.
    if (stop_ || generation != generation_) break;
    // When flat out in a session the next pass follows at once; otherwise the thread sleeps for
    // one period unless StopThread wakes it.
    if (!busy) wake_.wait_for(lock, kTickPeriod, [this] { return stop_; });
  }
}

// One pass of the push thread (state lock held): day change, clock records,
// session changes, the close and the updates due.
void SimDriver::Tick(Clock::time_point now, Outbox& out) {
  // A date fixed in the settings never rolls over. The local date is looked up at most once a
  // second rather than in each pass.
  if (settings_.marketDate == 0 && now - lastDateCheck_ >= std::chrono::seconds(1)) {
    lastDateCheck_ = now;
    int32_t today = LocalDate();
    if (today != marketDate_) {
      StartDay(today, now);
      out.logs.push_back("local date changed: new market day " + std::to_string(today));
    }
  }

  // Taken only after the date check, because StartDay replaces the market and would leave an
  // earlier reference dangling.
  const SimMarketLayout& layout = market_->Layout();
  int32_t second = clock_.SecondAt(now);
  bool tradingNow = InSession(second);
  if (tradingNow != trading_) {
    trading_ = tradingNow;
    // Updates owed are not carried across a session boundary.
    owed_ = 0;
    out.logs.push_back(
        std::string(tradingNow ? "trading session starts at " : "trading session ends at ") +
        Hhmmss(second));
  }
  if (second != lastClockSecond_) {
    std::vector<int32_t> times;
    // Sends the seconds missed since the last frame, but only the newest 64. With 100 sent last
    // and 300 now, from is the larger of 101 and 237, so 237 to 300 go out and 101 to 236 are
    // skipped.
    int32_t from = lastClockSecond_ < 0
                       ? second
                       : std::max(lastClockSecond_ + 1, second - kMaxClockRecords + 1);
    for (int32_t s = from; s <= second; ++s) times.push_back(SimClock::ToHhmmss(s));
    lastClockSecond_ = second;
    out.clock.push_back(BuildClockFrame(marketDate_, times, layout.marketNumber, trading_ ? 1 : 0));
  }

  QuoteFrameBatcher batcher;
  if (trading_) {
    uint64_t due;
    if (settings_.flatOut) {
      due = kFlatOutBatch;
    } else {
      double elapsed = std::chrono::duration<double>(now - lastTick_).count();
      // The fraction left over is carried, so the mean rate holds: at 250 per second a 10 ms pass
      // owes 2.5, sends 2 and keeps 0.5, and the next sends 3. The cap of half a second's worth
      // prevents a flood after a stall, and its floor of 1 lets rates below 2 per second ever
      // reach a whole update.
      owed_ = std::min(owed_ + rate_ * elapsed, std::max(rate_ * 0.5, 1.0));
      due = static_cast<uint64_t>(owed_);
      owed_ -= static_cast<double>(due);
    }
    for (uint64_t i = 0; i < due; ++i) {
      int row = market_->Step();
      // kNoRows ends the pass, since further steps would yield nothing. Another negative result is
      // a step without a quote to push; it still uses up one of the updates due.
      if (row == SimMarket::kNoRows) break;
      if (row < 0) continue;
      batcher.Add(market_->Quote(static_cast<uint16_t>(row)));
      AddToPushLog(market_->Quote(static_cast<uint16_t>(row)), second);
    }
  }
  // Closed() makes this happen once per market day. A clock that starts after the last session
  // closes the market in its first pass.
  if (!market_->Closed() && second >= layout.sessions[1][1]) {
    market_->Close();
    // Drops frames built before the close, so the next pull shows the closing and settlement
    // prices.
    snapshotFrames_.clear();
    for (size_t row = 0; row < market_->Count(); ++row) {
      batcher.Add(market_->Quote(static_cast<uint16_t>(row)));
      AddToPushLog(market_->Quote(static_cast<uint16_t>(row)), second);
    }
    out.logs.push_back("market closed at " + Hhmmss(second) +
                       ": close and settlement prices set, final updates pushed");
  }
  lastTick_ = now;
  out.updateRecords = batcher.Records();
  out.updates = batcher.Take();
}

int32_t SimDriver::GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count) {
  std::lock_guard<std::mutex> lock(state_);
  // The state is tested before the pointer, so a null info during the start-up delay also gets the
  // no-data answer.
  if (!running_ || !ready_ || market_ == nullptr) return kDriverNoDataYet;
  if (info == nullptr) return -1;
  const SimMarketLayout& layout = market_->Layout();
  int32_t second = clock_.SecondAt(Clock::now());
  MarketInfo m{};
  m.marketNumber = layout.marketNumber;
  m.marketState = InSession(second) ? 1 : 0;
  m.instrumentCount = static_cast<uint16_t>(market_->Count());
  m.categoryCount = static_cast<uint8_t>(layout.categories.size());
  m.timeZone = static_cast<int8_t>(settings_.timeZone);
  m.marketDate = marketDate_;
  m.marketTime = SimClock::ToHhmmss(second);
  m.checkCode = checkCode_;
  std::memcpy(info, &m, sizeof m);
  if (categories != nullptr) {
    // Copies no more than the caller has room for but returns the full number: with room for 4 of
    // 6 categories, 4 are copied and 6 is returned, so a caller can notice the shortfall.
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(layout.categories.size()));
    std::memcpy(categories, layout.categories.data(), n * sizeof(CategoryInfo));
  }
  return m.categoryCount;
}

int32_t SimDriver::GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t, uint32_t) {
  if (cls != kFrameClassMarket) return 0;
  std::lock_guard<std::mutex> lock(state_);
  if (!running_ || !ready_ || market_ == nullptr) return 0;
  if (kind == kFrameKindNameTable) return static_cast<int32_t>(nameFrames_.size());
  if (kind == kFrameKindSnapshot) {
    // A fresh snapshot per count: the frames that follow are one moment.
    snapshotFrames_ = BuildSnapshotFrames(*market_);
    ++snapshotsServed_;
    return static_cast<int32_t>(snapshotFrames_.size());
  }
  return 0;
}

int32_t SimDriver::GetDataFrame(uint32_t cls, uint32_t kind, uint32_t, uint32_t, uint32_t index,
                                void* buffer, uint32_t size) {
  if (cls != kFrameClassMarket || buffer == nullptr) return -1;
  std::lock_guard<std::mutex> lock(state_);
  if (!running_ || !ready_ || market_ == nullptr) return -1;
  const std::vector<SimFrame>* frames;
  if (kind == kFrameKindNameTable) {
    frames = &nameFrames_;
  } else if (kind == kFrameKindSnapshot) {
    // Empty when the caller pulls without asking for the count, or when a close or a new day
    // dropped the frames during a pull; the remaining frames then show the later moment.
    if (snapshotFrames_.empty()) {
      snapshotFrames_ = BuildSnapshotFrames(*market_);
      ++snapshotsServed_;
    }
    frames = &snapshotFrames_;
  } else {
    return -1;
  }
  if (index >= frames->size()) return -1;
  const SimFrame& f = (*frames)[index];
  // A buffer that is too small gets nothing at all, never part of a frame.
  if (f.size() > size) return -1;
  std::memcpy(buffer, f.data(), f.size());
  return static_cast<int32_t>(f.size());
}

// Answers in any state: before the first BeginWork the market fields stay 0, and after EndWork
// they show the last market as not trading.
int32_t SimDriver::GetDrvStatus(DriverStatusRecord* out) {
  if (out == nullptr) return -1;
  SimStatusBytes b{};
  DriverStatusRecord record{};
  {
    std::lock_guard<std::mutex> lock(state_);
    if (market_ != nullptr) {
      int32_t second = clock_.SecondAt(Clock::now());
      b.marketDate = marketDate_;
      b.marketTime = SimClock::ToHhmmss(second);
      b.instruments = static_cast<uint16_t>(market_->Count());
      b.categories = static_cast<uint8_t>(market_->Layout().categories.size());
      b.marketState = running_ && InSession(second) ? 1 : 0;
      b.limitChanges = static_cast<uint32_t>(market_->LimitChanges());
    }
    b.updatesSent = static_cast<uint32_t>(updatesSent_);
    b.updateFrames = static_cast<uint32_t>(updateFrames_);
    b.clockFrames = static_cast<uint32_t>(clockFrames_);
    b.speed = static_cast<uint32_t>(settings_.speed);
    // The cast drops the fraction, so a rate of 2.5 is reported as 2.
    b.rate = settings_.flatOut ? 0 : static_cast<uint32_t>(rate_);
    b.marketKind = settings_.market == SimMarketKind::kIndex ? 0 : 1;
    b.dataReady = ready_ ? 1 : 0;
    record.running = running_ ? 1 : 0;
  }
  std::memcpy(record.driverDefined, &b, sizeof b);
  std::memcpy(out, &record, sizeof record);
  return 1;
}

int32_t SimDriver::GetDrvinfo(DriverInfo* out) {
  if (out == nullptr) return -1;
  DriverInfo info{};
  {
    std::lock_guard<std::mutex> lock(state_);
    // The host may ask for the name before BeginWork, so the settings are loaded here if need be.
    EnsureSettings();
    info.unitType = 0x0210;
    CopyText(info.name, sizeof info.name, Name().c_str());
    CopyText(info.description, sizeof info.description,
             settings_.market == SimMarketKind::kIndex ? "Simulated stock-index futures market"
                                                       : "Simulated commodity futures market");
  }
  std::memcpy(out, &info, sizeof info);
  return 1;
}

// Hands out a pointer to a member. The driver keeps ownership, and the pointer is valid only as
// long as the driver exists.
int32_t SimDriver::GetDrvControlClass(ICommandHandler** out) {
  if (out == nullptr) return -1;
  *out = &handler_;
  return 1;
}

int32_t SimDriver::PutDrvUnitCode(uint32_t subUnitId) {
  std::lock_guard<std::mutex> lock(state_);
  // Only the low 16 bits are kept, so 0x10002 becomes 2. Log passes the code along with each line.
  unitCode_ = static_cast<uint16_t>(subUnitId);
  return 1;
}

void SimDriver::PrintLines(int32_t console, const std::vector<std::string>& lines) {
  FormatPrintFn println;
  {
    std::lock_guard<std::mutex> lock(state_);
    println = context_.formatPrintLn;
  }
  if (println == nullptr) return;
  // Each line goes through "%s" because it may hold a path or section name, whose percent signs
  // must not be read as format directives.
  for (const std::string& line : lines) println(console, "%s", line.c_str());
}

// Collects all lines under one lock, so the figures belong to one moment, and prints after
// releasing it because PrintLines locks again.
void SimDriver::PrintStatus(int32_t console) {
  std::vector<std::string> lines;
  char text[256];
  {
    std::lock_guard<std::mutex> lock(state_);
    EnsureSettings();
    const char* market = settings_.market == SimMarketKind::kIndex ? "index" : "commodity";
    // The market outlives EndWork, so its presence alone does not show that the driver runs.
    if (market_ == nullptr || !running_) {
      std::snprintf(text, sizeof text, "%s (%s market): not running", Name().c_str(), market);
      lines.push_back(text);
    } else {
      int32_t second = clock_.SecondAt(Clock::now());
      std::snprintf(text, sizeof text, "%s (%s market): market date %d, market clock %s, %s%s",
                    Name().c_str(), market, marketDate_, Hhmmss(second).c_str(),
                    InSession(second) ? "trading" : "not trading",
                    ready_ ? "" : ", start-up delay: no data yet");
      lines.push_back(text);
      if (settings_.flatOut) {
        std::snprintf(text, sizeof text, "speed %gx, rate: flat out, seed %llu", settings_.speed,
                      static_cast<unsigned long long>(settings_.seed));
      } else {
        std::snprintf(text, sizeof text,
                      "speed %gx, rate %.0f updates per second (UpdatesPerSecond %g, TotalRate %g, "
                      "MaxRate %g), seed %llu",
                      settings_.speed, rate_, settings_.updatesPerSecond, settings_.totalRate,
                      settings_.maxRate, static_cast<unsigned long long>(settings_.seed));
      }
      lines.push_back(text);
      std::snprintf(text, sizeof text, "instruments %zu (%zu trade), categories %zu",
                    market_->Count(), market_->TradingRowCount(),
                    market_->Layout().categories.size());
      lines.push_back(text);
      std::snprintf(text, sizeof text,
                    "sent: %llu updates in %llu frames, %llu clock frames; snapshots %llu, limit "
                    "changes %llu",
                    static_cast<unsigned long long>(updatesSent_),
                    static_cast<unsigned long long>(updateFrames_),
                    static_cast<unsigned long long>(clockFrames_),
                    static_cast<unsigned long long>(snapshotsServed_),
                    static_cast<unsigned long long>(market_->LimitChanges()));
      lines.push_back(text);
    }
    lines.push_back("settings: " + settings_.iniPath + " [" + settings_.section + "] / [Sim]");
  }
  PrintLines(console, lines);
}
