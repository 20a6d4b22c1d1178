/*
 * Turns one sender's numbers into lost ranges and counts, from the highest number accepted and an
 * ordered set of lower ones still awaited. Observe fills that set from gaps and removes late
 * arrivals; Expire takes old runs out and passes them to Report. Finish has to follow the last
 * number, or what is still awaited stays uncounted.
 */
#include "sequence_tracker.h"

namespace zarnilisten {

void SequenceTracker::Observe(uint32_t sequence, std::vector<LostRange>* lost) {
  ++seen_;
  if (!started_) {
    started_ = true;
    highest_ = sequence;
    return;
  }
  if (jumpHeld_) {
    jumpHeld_ = false;
    if (sequence > jumpedTo_ && sequence - jumpedTo_ <= lateWindow_) {
      // The numbering goes on from the jump: it restarted there.
      ++restarts_;
      Expire(UINT32_MAX, lost);
      // The code below then treats the numbers between the jump and this one as skipped.
      highest_ = jumpedTo_;
    }
  }
  if (sequence > highest_) {
    const uint32_t skipped = sequence - highest_ - 1;
    // At the second number seen_ is 2, so a jump takes more than 16 * 100002 = 1600032 skipped
    // numbers.
    if (static_cast<uint64_t>(skipped) > kJumpFactor * (seen_ + kLargestRemembered)) {
      ++jumps_;
      jumpHeld_ = true;
      jumpedTo_ = sequence;
      return;
    }
    if (skipped > kLargestRemembered) {
      Report(highest_ + 1, sequence - 1, lost);
    } else {
      for (uint32_t s = highest_ + 1; s < sequence; ++s) missing_.insert(s);
    }
    highest_ = sequence;
  } else if (missing_.erase(sequence) == 0) {
    const bool restart = restartsAllowed_ && ((sequence == 0 && highest_ > 0) ||
                                              highest_ - sequence > kRestartDistance);
    if (!restart) {
      ++duplicates_;
      return;
    }
    ++restarts_;
    Expire(UINT32_MAX, lost);
    highest_ = sequence;
    return;
  }
  // With a window of 64 and highest_ at 100, runs ending below 36 expire; the test keeps the
  // subtraction from wrapping.
  if (highest_ > lateWindow_) Expire(highest_ - lateWindow_, lost);
}

void SequenceTracker::Finish(std::vector<LostRange>* lost) { Expire(UINT32_MAX, lost); }

void SequenceTracker::Expire(uint32_t below, std::vector<LostRange>* lost) {
  // A run of consecutive missing numbers is lost as one gap once its last
  // number is below the limit.
  while (!missing_.empty()) {
    auto end = missing_.begin();
    const uint32_t first = *end;
    uint32_t last = first;
    for (++end; end != missing_.end() && *end == last + 1; ++end) last = *end;
    // Missing 5 to 7 wait until below is 8, so the moving limit does not split a run.
    if (last >= below) return;
    missing_.erase(missing_.begin(), end);
    Report(first, last, lost);
  }
}

void SequenceTracker::Report(uint32_t first, uint32_t last, std::vector<LostRange>* lost) {
  lostCount_ += static_cast<uint64_t>(last - first) + 1;
  ++gapCount_;
  if (lost != nullptr) lost->push_back(LostRange{first, last});
}

}  // namespace zarnilisten
