// DataIO: the real-time store. Until the store's tables exist it only counts
// the decoded quotes and market-clock values that reach it and reports the
// counts once a minute. Called from the consumer thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "SrvUnit/decode/decoded_quote.h"
#include "foundation/stopwatch.h"

class DataIO {
 public:
  int32_t Open() { return 1; }
  void Close() {}
  int32_t UpdateQuote(const DecodedQuote& quote);
  void UpdateMarketClock(int32_t date, int32_t time);

  uint64_t QuoteCount() const { return quotes_.load(); }
  uint64_t ClockCount() const { return clocks_.load(); }
  int32_t LastMarketDate() const { return lastDate_.load(); }
  int32_t LastMarketTime() const { return lastTime_.load(); }

 private:
  void ReportCounts();

  std::atomic<uint64_t> quotes_{0};
  std::atomic<uint64_t> clocks_{0};
  std::atomic<int32_t> lastDate_{0};
  std::atomic<int32_t> lastTime_{0};
  MStopwatch reportWatch_;
};

DataIO& TheDataIO();
