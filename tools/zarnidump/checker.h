// The state of one `zarnidump check` run: the findings printed so far (at
// most 20 lines per file, then a count of the rest) and the counts for the
// OK summary. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "zarni/records.h"

namespace zarnidump {

class Checker {
 public:
  explicit Checker(std::ostream& out) : out_(out) {}

  void Finding(const std::string& file, const std::string& text);
  // Prints the counts of findings that were held back; the number of findings.
  long Finish();

  // The real-time files of `directory`: the seven of the real-time directory,
  // or with `backup` the five copies of a day backup directory. The name
  // table of `historyDirectory` (may be empty) joins the consistency check.
  void CheckRealtimeSet(const std::string& directory, bool backup,
                        const std::string& historyDirectory);
  void CheckHistory(const std::string& historyDirectory);
  void CheckSmallFiles(const std::string& dataRoot, const std::string& tlFile);

  int instruments = -1;  // of the real-time directory, for the summary
  long realtimeFiles = 0;
  long backups = 0;
  long historyFiles = 0;

 private:
  void CheckTicks(const std::string& path, int instruments);
  void CheckQuoteRows(const std::string& quotesPath, const std::vector<QuoteRecord>& quotes,
                      int categories);
  void CheckMarketInfo(const std::string& infoPath, const MarketFileHeader& header,
                       const std::string& quotesPath, const std::vector<QuoteRecord>& quotes,
                       const std::string& historyDirectory);
  // latestDate: bars dated after it are findings (the market date).
  void CheckBarFile(const std::string& path, bool dayLines, int barsPerDay241, int barsPerDay271,
                    int64_t latestDate);

  std::ostream& out_;
  long findings_ = 0;
  std::map<std::string, long> perFile_;
};

}  // namespace zarnidump
