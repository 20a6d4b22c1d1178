// RefusalLog: keeps the console's refusal lines from flooding the log. The
// first refusal of a kind (a peer's uid and the reason) in a minute is logged
// at once; the ones that follow within that minute are only counted, and one
// line with their count is written when the minute is over.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zarni::svc {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxKinds = 256;  // beyond, kinds share one count

  explicit RefusalLog(std::chrono::milliseconds window = std::chrono::minutes(1))
      : window_(window) {}

  // True when this refusal is to be logged now; false when it is counted.
  bool Admit(const std::string& kind, Clock::time_point now);
  // The count lines of the windows that are over ("N more …"), oldest first.
  std::vector<std::string> Due(Clock::time_point now);
  // True while some count waits for its line.
  bool Pending();

 private:
  struct Kind {
    Clock::time_point since;
    uint64_t counted = 0;
  };
  std::mutex mutex_;
  std::chrono::milliseconds window_;
  std::map<std::string, Kind> kinds_;
};

}  // namespace zarni::svc
