// Quotes of one row applied from two threads at once — the consumer thread
// with the queued quotes, the market-day thread with the close job's final
// snapshot, both through DataIO::UpdateQuote — reach the quote, trend and tick
// tables in one order: the tick chain grows in volume, and the trend keeps the
// quote table's last volume.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/store_fixture.h"

namespace {

using UpdateOrderTest = StoreFixture;

// Every tick of a row's chain in mavtran.kdt, in chain order.
std::vector<TickRecord> ChainOf(const std::string& file, uint16_t row) {
  std::vector<TickRecord> ticks;
  uint64_t offset = static_cast<uint64_t>(row) * sizeof(TickPage);
  auto page = std::make_unique<TickPage>();
  for (int pages = 0; pages < 1000 && offset + sizeof(TickPage) <= file.size(); ++pages) {
    std::memcpy(page.get(), file.data() + offset, sizeof(TickPage));
    for (int i = 0; i < page->count && i < kTicksPerPage; ++i) ticks.push_back(page->records[i]);
    if (page->next == kNoNextPage) break;
    offset = page->next;
  }
  return ticks;
}

TEST_F(UpdateOrderTest, OneRowFromTwoThreadsKeepsOneOrder) {
  Settings();
  StartDriver(IndexMarketScript(4));
  ASSERT_EQ(Store().InitDay(), 1);
  Store().UpdateMarketClock(Store().MarketTable().GetMarketDate(), 100000);

  // Volumes are drawn in increasing order; a quote that reaches the quote
  // table after a larger one is refused there, and gets neither trend nor tick.
  constexpr int kPerThread = 3000;
  std::atomic<int> next{1};
  std::atomic<bool> go{false};
  const auto apply = [&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kPerThread; ++i) {
      const int volume = next.fetch_add(1);
      Store().UpdateQuote(MakeQuote(2, 36000 + volume % 50, volume));
    }
  };
  // The minute flush holds the trend table's lock now and then, so that the
  // updates wait there, between their quote step and their tick step.
  std::atomic<bool> applied{false};
  std::thread flusher([&] {
    while (!applied.load()) Store().TrendData().Flush();
  });
  std::thread consumer(apply);
  std::thread closeJob(apply);
  go = true;
  consumer.join();
  closeJob.join();
  applied = true;
  flusher.join();

  const std::vector<TickRecord> ticks = ChainOf(ReadFile(Realtime("mavtran.kdt")), 2);
  ASSERT_GE(ticks.size(), static_cast<std::size_t>(kPerThread));
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    ASSERT_GT(+ticks[i].volume, +ticks[i - 1].volume) << "tick " << i << " of " << ticks.size();
  }
  QuoteRecord record{};
  ASSERT_TRUE(Store().BaseData().CopyRow(2, &record, nullptr));
  EXPECT_EQ(+record.volume, +ticks.back().volume);
  TrendRecord trend{};
  ASSERT_TRUE(Store().TrendData().CopyTrend(2, Store().GetMinuteSlot(2), &trend, nullptr));
  EXPECT_EQ(+trend.volume, +record.volume);
}

}  // namespace
