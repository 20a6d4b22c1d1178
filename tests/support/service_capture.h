// In-process stand-in for the service manager's entry points: records every
// log line and registration, and can refuse driver registrations.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "SrvUnit/service/service_binding.h"

class ServiceCapture {
 public:
  static void Install();
  static void Clear();
  static std::vector<std::string> Lines();
  static bool Contains(const std::string& text);
  // Polls the captured lines for a text, up to the time-out.
  static bool WaitFor(const std::string& text, int timeoutMs = 10000);
  static std::atomic<bool> refuseUnits;
  static std::atomic<int> nextUnitId;
};
