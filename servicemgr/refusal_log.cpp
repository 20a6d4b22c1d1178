/*
 * Keeps one map entry for each refusal kind whose window is open: Admit opens it or counts on it,
 * Due reports the count and erases it. A window ends only when Due runs, so Due must be called
 * regularly.
 */
#include "servicemgr/refusal_log.h"

namespace zarni::svc {

bool RefusalLog::Admit(const std::string& kind, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With 256 kinds open, a new kind falls to the shared key, so the map never exceeds 257 entries.
  const std::string key = kinds_.size() < kMaxKinds || kinds_.count(kind) != 0
                              ? kind
                              : std::string("other console connections");
  auto it = kinds_.find(key);
  if (it == kinds_.end()) {
    kinds_.emplace(key, Kind{now, 0});
    return true;
  }
  ++it->second.counted;
  return false;
}

std::vector<std::string> RefusalLog::Due(Clock::time_point now) {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (now - it->second.since < window_) {
      ++it;
      continue;
    }
    // Three refusals in one window give one line at once and "2 more" here; a lone refusal adds
    // nothing.
    if (it->second.counted > 0) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
      lines.push_back(std::to_string(it->second.counted) + " more refusals of " + it->first +
                      " in the last " + std::to_string(seconds) + " s");
    }
    it = kinds_.erase(it);  // the next one is logged at once again
  }
  return lines;
}

bool RefusalLog::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !kinds_.empty();
}

}  // namespace zarni::svc
