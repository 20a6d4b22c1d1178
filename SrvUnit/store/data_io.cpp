// The store's entry points for decoded data.
#include "SrvUnit/store/data_io.h"

#include "SrvUnit/host/log.h"

DataIO& TheDataIO() {
  static DataIO* instance = new DataIO();  // lives until the process ends
  return *instance;
}

int32_t DataIO::UpdateQuote(const DecodedQuote& quote) {
  quotes_.fetch_add(1, std::memory_order_relaxed);
  LogView(5, "<DataIO>行情 行[%u] 最新价[%d] 成交量[%.0f]", quote.row, quote.lastPrice,
          quote.volume);
  ReportCounts();
  return 1;
}

void DataIO::UpdateMarketClock(int32_t date, int32_t time) {
  clocks_.fetch_add(1, std::memory_order_relaxed);
  LogView(5, "<DataIO>市场时钟 日期[%d] 时间[%d]", date, time);
  lastDate_.store(date, std::memory_order_relaxed);
  lastTime_.store(time, std::memory_order_relaxed);
  ReportCounts();
}

void DataIO::ReportCounts() {
  if (reportWatch_.Elapsed() < 60000) return;
  reportWatch_.Start();
  LogInfo(0, "<DataIO>已解码行情记录[%llu] 市场时钟记录[%llu] 市场日期[%d] 市场时间[%d]",
          static_cast<unsigned long long>(quotes_.load()),
          static_cast<unsigned long long>(clocks_.load()), lastDate_.load(), lastTime_.load());
}
