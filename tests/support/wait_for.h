// The one polling helper of the tests: checks a condition until it holds or
// the time-out has passed, so that a test waits for the event itself (a log
// line, a file, a counter) and never for a fixed time. The condition is
// checked once more at the deadline: a slow machine only makes a test wait
// longer, it never turns one red.
#pragma once

#include <chrono>
#include <thread>

// True as soon as condition() holds, false when it still does not after
// timeoutMs; it is checked every pollMs.
template <typename Condition>
bool WaitFor(Condition&& condition, int timeoutMs = 10000, int pollMs = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return condition();
}
