// SequenceTracker: finds lost records from the sequence numbers of one sender.
//
// A number that does not arrive within the late window (kLateWindow numbers;
// kNatsLateWindow for the records of a NATS stream) after it is counted lost; one that arrives late
// (the sender's two threads may send two records in swapped order) is not. A 0 after other numbers,
// or a number far below the highest seen, is a restart of the sender (its daily initialisation):
// what was still missing is lost and counting starts again. One thread.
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

  // Takes one number; appends the ranges found lost by it to `lost`.
  void Observe(uint32_t sequence, std::vector<LostRange>* lost);
  // At the end: everything still missing is lost.
  void Finish(std::vector<LostRange>* lost);

  uint64_t LostCount() const { return lostCount_; }
  uint64_t GapCount() const { return gapCount_; }
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t Restarts() const { return restarts_; }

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
};

}  // namespace zarnilisten
