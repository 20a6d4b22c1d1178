/*
 * Generates quotes that depend only on a sequence number and a send time, and paces them out
 * through a FeedSink. FeedLoop::Run polls the control directory for numbered phase files, RunPhase
 * turns a plan into timed calls of Send, and the totals go back as a text file. Pacing and call
 * durations use the monotonic clock, while stamps and phase times use the real-time clock so that
 * other processes can compare them. The key=value helpers carry plans and results between the
 * programs.
 */
#include "bench/e2e/e2e_feed.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// Below this modulus a time splits into two words under 10^9, which each fit a uint32_t, and the
// modulus itself still fits an int64_t.
constexpr int64_t kStampModulo = kNsPerSecond * kNsPerSecond;  // 10^18 ns
constexpr int64_t kSlowCallNs = 100 * 1000000LL;               // the unit's queue wait

}  // namespace

int64_t RealNs() { return ClockNs(CLOCK_REALTIME); }
int64_t MonoNs() { return ClockNs(CLOCK_MONOTONIC); }

void SleepNs(int64_t ns) {
  // RunPhase may pass a negative time when the next turn is already past; that means no sleep.
  if (ns <= 0) return;
  timespec ts{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  nanosleep(&ts, nullptr);
}

int32_t LocalDate() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

uint8_t MarketShape::CategoryOfRow(int row) const {
  if (row < 4) return 1;
  // The second test also protects the division below: with 16 instruments, block would be (0 + 2)
  // / 3 = 0.
  if (row < 16 || instruments <= 16) return 2;
  const int rest = instruments - 16;
  // Rounds up so that three blocks cover all further rows. With 100 instruments, rest is 84 and
  // block 28: rows 16-43 get category 4, rows 44-71 get 7 and rows 72-99 get 10.
  const int block = (rest + 2) / 3;
  static constexpr uint8_t kPlain[3] = {4, 7, 10};
  return kPlain[std::min(2, (row - 16) / block)];
}

void StampWords(int64_t realNs, uint32_t* bidVolume, uint32_t* askVolume) {
  // For example, 1700000000123456789 ns leaves 700000000123456789, so the bid word is 123456789
  // and the ask word 700000000.
  const int64_t stamp = realNs % kStampModulo;
  *bidVolume = static_cast<uint32_t>(stamp % kNsPerSecond);
  *askVolume = static_cast<uint32_t>(stamp / kNsPerSecond);
}

int64_t StampFromWords(uint32_t bidVolume, uint32_t askVolume) {
  return static_cast<int64_t>(askVolume) * kNsPerSecond + bidVolume;
}

int64_t LatencyNs(int64_t stamp, int64_t receivedRealNs) {
  int64_t latency = receivedRealNs % kStampModulo - stamp;
  // Corrects for the modulus wrapping between send and receipt: a stamp 10 ns before the wrap,
  // received 5 ns after it, gives 15 - 10^18 and then 15. Small negative values, as after a clock
  // step, stay negative.
  if (latency < -kStampModulo / 2) latency += kStampModulo;
  return latency;
}

namespace {

void SetReferences(DecodedQuote* q) {
  q->preSettle = kBasePrice;
  q->preClose = kBasePrice - 4;
  q->preOpenInterest = 4000;
  q->limitUp = kBasePrice + 3600;
  q->limitDown = kBasePrice - 3600;
}

void SetBook(DecodedQuote* q, int32_t last, double level0Bid, double level0Ask) {
  for (int k = 0; k < DecodedQuote::kLevels; ++k) {
    q->bid[k].price = last - 2 - 2 * k;
    q->bid[k].volume = 10 + k;
    q->ask[k].price = last + 2 + 2 * k;
    q->ask[k].volume = 20 + k;
  }
  // Written after the loop because it replaces the best level's volumes, where updates carry the
  // stamp words. A double holds any 32-bit value exactly.
  q->bid[0].volume = level0Bid;
  q->ask[0].volume = level0Ask;
}

}  // namespace

void MakeQuote(const MarketShape& market, uint32_t sequence, int64_t stampNs, DecodedQuote* out) {
  DecodedQuote& q = *out;
  q = DecodedQuote{};
  const uint32_t n = static_cast<uint32_t>(market.instruments);
  // With 16 instruments, sequence 35 is row 3 and update 2, so its last price is 36000 + 2 * 2 =
  // 36004.
  const uint32_t update = sequence / n;  // the row's own update count
  q.row = static_cast<uint16_t>(sequence % n);
  // The price climbs in steps of 2 up to 36020 and then falls back to 36000. Two successive
  // updates of a row therefore differ, and the price stays between the fixed low and high.
  q.lastPrice = kBasePrice + static_cast<int32_t>(update % 11) * 2;
  q.highPrice = kBasePrice + 40;
  q.openPrice = kBasePrice + 10;
  q.lowPrice = kBasePrice - 10;
  q.volume = sequence;
  q.amount = 1000.0f * static_cast<float>(update % 50 + 1);
  q.openInterest = 5000 + update % 100;
  uint32_t bid = 0, ask = 0;
  StampWords(stampNs, &bid, &ask);
  SetBook(&q, q.lastPrice, bid, ask);
  SetReferences(&q);
}

void MakeSnapshotQuote(const MarketShape&, int row, DecodedQuote* out) {
  DecodedQuote& q = *out;
  q = DecodedQuote{};
  q.row = static_cast<uint16_t>(row);
  q.lastPrice = q.highPrice = q.openPrice = q.lowPrice = kBasePrice;
  q.openInterest = 5000;
  // The best volumes are fixed at 1 here, so a snapshot record carries no send time.
  SetBook(&q, kBasePrice, 1, 1);
  SetReferences(&q);
}

// Returns false and leaves the map alone when the file cannot be opened, which is how Run learns
// that a phase has not been posted. Lines without '=' are skipped, the first '=' splits the line,
// and a repeated key keeps its last value.
bool ReadKeyValues(const std::string& path, KeyValues* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    (*out)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

double GetNumber(const KeyValues& values, const std::string& key, double fallback) {
  auto it = values.find(key);
  if (it == values.end()) return fallback;
  try {
    // stod throws on text that does not start with a number or is out of range, and the fallback
    // is used. Trailing text is ignored, so "12x" reads as 12.
    return std::stod(it->second);
  } catch (...) {
    return fallback;
  }
}

PhasePlan ReadPhasePlan(const KeyValues& values) {
  PhasePlan plan;
  plan.rate = GetNumber(values, "rate", 0);
  plan.durationMs = static_cast<int64_t>(GetNumber(values, "duration_ms", 0));
  // A frame size of 0 would keep RunPhase's sending loop from reducing what is due, and an
  // interval of 0 would make it divide by zero; both lower limits prevent that.
  plan.maxPerFrame =
      std::max(1, static_cast<int>(GetNumber(values, "max_per_frame", kDefaultMaxPerFrame)));
  plan.intervalUs =
      std::max<int64_t>(50, static_cast<int64_t>(GetNumber(values, "interval_us", 1000)));
  return plan;
}

std::string PhasePlanText(const PhasePlan& plan) {
  std::ostringstream out;
  out << "rate=" << plan.rate << "\nduration_ms=" << plan.durationMs
      << "\nmax_per_frame=" << plan.maxPerFrame << "\ninterval_us=" << plan.intervalUs << "\n";
  return out.str();
}

std::string PhaseResultText(const PhaseResult& r) {
  std::ostringstream out;
  out << "first_sequence=" << r.firstSequence << "\nlast_sequence=" << r.lastSequence
      << "\nquotes=" << r.quotes << "\nframes=" << r.frames << "\nskipped=" << r.skipped
      << "\nslow_calls=" << r.slowCalls << "\nmax_call_us=" << r.maxCallUs
      << "\nstart_ns=" << r.startNs << "\nend_ns=" << r.endNs << "\n";
  return out.str();
}

// The keys must match those written by PhaseResultText; a missing one reads as 0.
PhaseResult ReadPhaseResult(const KeyValues& v) {
  PhaseResult r;
  r.firstSequence = static_cast<uint64_t>(GetNumber(v, "first_sequence"));
  r.lastSequence = static_cast<uint64_t>(GetNumber(v, "last_sequence"));
  r.quotes = static_cast<uint64_t>(GetNumber(v, "quotes"));
  r.frames = static_cast<uint64_t>(GetNumber(v, "frames"));
  r.skipped = static_cast<uint64_t>(GetNumber(v, "skipped"));
  r.slowCalls = static_cast<uint64_t>(GetNumber(v, "slow_calls"));
  r.maxCallUs = static_cast<int64_t>(GetNumber(v, "max_call_us"));
  r.startNs = static_cast<int64_t>(GetNumber(v, "start_ns"));
  r.endNs = static_cast<int64_t>(GetNumber(v, "end_ns"));
  return r;
}

// ---- The loop ------------------------------------------------------------------

void FeedLoop::Run() {
  // Phases are taken strictly in order: phase.2 is not looked for until phase.1 has been run.
  int next = 1;
  int64_t lastPoll = 0;
  while (!stop_) {
    const int64_t now = MonoNs();
    sink_->OnTurn(RealNs());
    // The loop turns about every millisecond for the sink's sake but touches the file system only
    // every 5 ms.
    if (now - lastPoll >= 5 * 1000000LL) {
      lastPoll = now;
      if (FileExists(directory_ + "/stop")) break;
      KeyValues values;
      const std::string name = std::to_string(next);
      if (ReadKeyValues(directory_ + "/phase." + name, &values)) {
        const PhaseResult result = RunPhase(ReadPhasePlan(values));
        // Written after the phase has ended, so its appearance tells the runner that the totals
        // are final.
        WriteFileAtomic(directory_ + "/done." + name, PhaseResultText(result));
        ++next;
        continue;
      }
    }
    SleepNs(1000000);
  }
}

void FeedLoop::Send(uint32_t first, int count, PhaseResult* result) {
  const int64_t before = MonoNs();
  // The stamp is taken right before the call, so time the sink spends encoding and pushing counts
  // as latency.
  sink_->SendQuotes(first, count, RealNs());
  const int64_t took = MonoNs() - before;
  if (took >= kSlowCallNs) ++result->slowCalls;
  result->maxCallUs = std::max(result->maxCallUs, took / 1000);
  result->quotes += static_cast<uint64_t>(count);
  ++result->frames;
  nextSequence_ += static_cast<uint32_t>(count);
}

PhaseResult FeedLoop::RunPhase(const PhasePlan& plan) {
  PhaseResult result;
  result.firstSequence = nextSequence_;
  result.startNs = RealNs();
  const int64_t start = MonoNs();
  const int64_t end = start + plan.durationMs * 1000000LL;
  const int64_t interval = plan.intervalUs * 1000;
  // The most that may be due in one turn: half a second of quotes, but at least one full frame so
  // that low rates can still send.
  const uint64_t cap = std::max<uint64_t>(static_cast<uint64_t>(plan.rate / 2),
                                          static_cast<uint64_t>(plan.maxPerFrame));
  uint64_t accounted = 0;  // quotes sent or given up so far
  while (!stop_) {
    const int64_t now = MonoNs();
    if (now >= end) break;
    sink_->OnTurn(RealNs());
    // Flat out there is no sleep; the end time and the sink's turn are still checked between
    // frames.
    if (plan.rate <= 0) {
      Send(nextSequence_, plan.maxPerFrame, &result);
      continue;
    }
    // The target comes from the total time elapsed, so late wake-ups and rounding do not add up.
    // At 10000 quotes per second, 12.5 ms gives 125; with 100 accounted for, 25 are due.
    const int64_t target = static_cast<int64_t>(static_cast<double>(now - start) * plan.rate / 1e9);
    uint64_t due = target > static_cast<int64_t>(accounted) ? target - accounted : 0;
    if (due > cap) {
      result.skipped += due - cap;
      // Given-up quotes count as accounted, or they would fall due again next turn. At 10000 per
      // second with 6000 due, 1000 are skipped and 5000 sent. They use up no sequence numbers,
      // since only Send advances nextSequence_.
      accounted += due - cap;
      due = cap;
    }
    // Checking the end time before each frame keeps a backlog from running past the phase by more
    // than one send.
    while (due > 0 && !stop_ && MonoNs() < end) {
      const int count = static_cast<int>(std::min<uint64_t>(due, plan.maxPerFrame));
      Send(nextSequence_, count, &result);
      accounted += static_cast<uint64_t>(count);
      due -= static_cast<uint64_t>(count);
    }
    // Wakes on multiples of the interval from the start and passes over missed ones: 3400 us in,
    // with a 1000 us interval, the next turn is 4 and the sleep 600 us.
    const int64_t nextTurn = (MonoNs() - start) / interval + 1;
    SleepNs(start + nextTurn * interval - MonoNs());
  }
  result.endNs = RealNs();
  result.lastSequence = nextSequence_ - 1;
  return result;
}

}  // namespace e2e
