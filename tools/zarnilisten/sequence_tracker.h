// SequenceTracker: finds lost records from the sequence numbers of one sender.
//
// A number that does not arrive within the late window (kLateWindow numbers;
// kNatsLateWindow for the records of a NATS stream) after it is counted lost; one that arrives late
// (the sender's two threads may send two records in swapped order) is not. A 0 after other numbers,
// or a number far below the highest seen, is a restart of the sender (its daily initialisation):
// what was still missing is lost and counting starts again.
//
// A jump forward far beyond the numbers seen (more than kJumpFactor times the
// numbers seen plus kLargestRemembered) is no loss: it is a restart of the
// numbering at a higher number, or a forged record. It is counted as a jump
// and held: when the next number follows it within the late window, the
// numbering restarted there; otherwise the jumped-to number is passed over
// and counting goes on from the numbers before it. One thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zarnilisten {

struct LostRange {
  uint32_t first;
  uint32_t last;
};

class SequenceTracker {
 public:
  static constexpr uint32_t kLateWindow = 64;
  // From NATS a record published again may come long after later ones, and a
  // sender (one run of the unit's numbering) never starts again.
  static constexpr uint32_t kNatsLateWindow = 65536;

  SequenceTracker() = default;
  SequenceTracker(uint32_t lateWindow, bool restarts)
      : lateWindow_(lateWindow), restartsAllowed_(restarts) {}
  static constexpr uint32_t kRestartDistance = 1024;
  // Gaps larger than this are counted at once without remembering each number.
  static constexpr uint32_t kLargestRemembered = 100000;
  static constexpr uint64_t kJumpFactor = 16;

  // Takes one number; appends the ranges found lost by it to `lost`.
  void Observe(uint32_t sequence, std::vector<LostRange>* lost);
  // At the end: everything still missing is lost.
  void Finish(std::vector<LostRange>* lost);

  uint64_t LostCount() const { return lostCount_; }
  uint64_t GapCount() const { return gapCount_; }
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t Restarts() const { return restarts_; }
  uint64_t Jumps() const { return jumps_; }

 private:
  void Expire(uint32_t below, std::vector<LostRange>* lost);
  void Report(uint32_t first, uint32_t last, std::vector<LostRange>* lost);

  uint32_t lateWindow_ = kLateWindow;
  bool restartsAllowed_ = true;
  bool started_ = false;
  uint32_t highest_ = 0;
  std::set<uint32_t> missing_;
  uint64_t lostCount_ = 0;
  uint64_t gapCount_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t restarts_ = 0;
  uint64_t jumps_ = 0;
  uint64_t seen_ = 0;
  bool jumpHeld_ = false;
  uint32_t jumpedTo_ = 0;  // the number of the last jump, while held
};

}  // namespace zarnilisten
