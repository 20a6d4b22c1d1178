// The end-to-end benchmark's feed, shared by its three programs: the
// rate-controlled driver library (loaded by zarnidcd), the floor (a bare loop
// of the unit's system calls per quote) and the runner (which receives the
// datagrams and reports).
//
// The n-th update (sequence number n, from 1) is a full quote record of row
// n mod instruments whose volume is n, so that every update changes its row's
// record and its last price or volume (every update is a tick), and whose
// last price moves on every update of the row. The time the update was handed
// to the data callback (CLOCK_REALTIME) rides in the best bid and ask volumes:
// bid volume = nanoseconds of the second, ask volume = seconds mod 10^9. Both
// are plain u32 fields of the quote record and of its broadcast record, so a
// receiver reads the send time and the sequence from every datagram.
//
// Phases: the runner writes "phase.N" (N = 1, 2, …) into the control
// directory; the feed loop picks it up, sends the phase's quotes at a fixed
// rate (in frames of at most maxPerFrame quotes, one frame per interval) or
// flat out (frames back to back), and answers with "done.N". A "stop" file
// ends the loop of the floor; the driver's loop ends with EndWork.
//
// Thread-safety: a FeedLoop runs on one thread; the files are the only thing
// shared between processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "zarni/decoded_quote.h"

namespace e2e {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int32_t kBasePrice = 36000;
constexpr int kDefaultMaxPerFrame = 100;

int64_t RealNs();  // CLOCK_REALTIME in nanoseconds
int64_t MonoNs();  // CLOCK_MONOTONIC in nanoseconds
void SleepNs(int64_t ns);
int32_t LocalDate();  // yyyymmdd of the local clock

// The market of the feed: 16 instruments in three categories (rows 0-3
// category 1, rows 4-15 category 2, like the stock-index market), or more in
// twelve categories (the further rows split over the plain categories 4, 7
// and 10, in blocks, so that no aggregate row is involved).
struct MarketShape {
  int instruments = 16;
  int Categories() const { return instruments > 16 ? 12 : 3; }
  uint8_t CategoryOfRow(int row) const;
};

// Sequence n as a quote: row, prices, volume n, book, references. The daily
// references never change (no daily-reference record is sent).
void MakeQuote(const MarketShape& market, uint32_t sequence, int64_t stampNs, DecodedQuote* out);
// The snapshot's record of a row: traded at the base price, volume 0.
void MakeSnapshotQuote(const MarketShape& market, int row, DecodedQuote* out);

// The two stamp words and back: the send time modulo 10^18 ns.
void StampWords(int64_t realNs, uint32_t* bidVolume, uint32_t* askVolume);
int64_t StampFromWords(uint32_t bidVolume, uint32_t askVolume);
// Latency between a stamp (modulo 10^18 ns) and a CLOCK_REALTIME time.
int64_t LatencyNs(int64_t stamp, int64_t receivedRealNs);

// key=value lines.
using KeyValues = std::map<std::string, std::string>;
bool ReadKeyValues(const std::string& path, KeyValues* out);
bool WriteFileAtomic(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
double GetNumber(const KeyValues& values, const std::string& key, double fallback = 0);

struct PhasePlan {
  double rate = 0;         // quotes per second; 0 = flat out
  int64_t durationMs = 0;  // length of the phase
  int maxPerFrame = kDefaultMaxPerFrame;
  int64_t intervalUs = 1000;  // fixed rate: one frame (or a few) per interval
};

struct PhaseResult {
  uint64_t firstSequence = 0;
  uint64_t lastSequence = 0;  // first - 1 when nothing was sent
  uint64_t quotes = 0;
  uint64_t frames = 0;
  uint64_t skipped = 0;    // fixed rate: quotes given up after falling 0.5 s behind
  uint64_t slowCalls = 0;  // sends that took 100 ms or more (the unit's queue gave up)
  int64_t maxCallUs = 0;
  int64_t startNs = 0;  // CLOCK_REALTIME
  int64_t endNs = 0;
};

// What a feed sends quotes through.
class FeedSink {
 public:
  virtual ~FeedSink() = default;
  // Sends the quotes first .. first + count - 1 stamped with stampNs as one
  // frame (or as many as the sink needs).
  virtual void SendQuotes(uint32_t first, int count, int64_t stampNs) = 0;
  // Called on every turn of the loop, for the sink's own periodic work.
  virtual void OnTurn(int64_t /*realNs*/) {}
};

class FeedLoop {
 public:
  FeedLoop(std::string controlDirectory, FeedSink* sink)
      : directory_(std::move(controlDirectory)), sink_(sink) {}

  // Runs until Stop() or until a "stop" file appears in the directory.
  void Run();
  void Stop() { stop_ = true; }

 private:
  PhaseResult RunPhase(const PhasePlan& plan);
  void Send(uint32_t first, int count, PhaseResult* result);

  std::string directory_;
  FeedSink* sink_;
  std::atomic<bool> stop_{false};
  uint32_t nextSequence_ = 1;
};

PhasePlan ReadPhasePlan(const KeyValues& values);
std::string PhasePlanText(const PhasePlan& plan);
std::string PhaseResultText(const PhaseResult& result);
PhaseResult ReadPhaseResult(const KeyValues& values);

}  // namespace e2e
