// MHeartbeat: the unit's pulse in the log. Once a minute while the market
// trades, the market-day thread logs one Info line: quote updates and
// datagrams per second since the previous line, the frame queue's fill (and
// its high-water mark), how far the market clock lags behind the local clock,
// and the frames dropped since the previous line (and in all).
//
// Thread-safety: none; the market-day thread alone uses it.
#pragma once

#include <cstdint>
#include <string>

class MHeartbeat {
 public:
  // Takes the counters as they are at millisecond tick `tick` as the base of
  // the next line (entering the quote state).
  void Restart(uint32_t tick);
  // Logs the line for the time since the base, which then moves to `tick`;
  // nothing when the base is less than a second old (too short for a rate).
  void Beat(uint32_t tick);
  // The text of the line, for the time since the base (no side effect).
  std::string Line(uint32_t tick) const;

 private:
  static constexpr uint32_t kShortestMs = 1000;
  struct Base {
    uint64_t updates = 0;
    uint64_t datagrams = 0;
    uint64_t drops = 0;
  };
  static Base Read();

  Base base_;
  uint32_t baseTick_ = 0;
};
