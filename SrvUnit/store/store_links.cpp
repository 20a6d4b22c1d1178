// The store's market source and record sink, and their defaults.
#include "SrvUnit/store/store_links.h"

#include <atomic>

namespace {

// Each call answers -1, which MMarketTable::Init turns into its no-data result, so a store opened
// without a source fails cleanly.
class NoMarketSource final : public IMarketSource {
 public:
  int32_t GetMarketInfo(MarketInfo*, CategoryInfo*, uint32_t) override { return -1; }
  int32_t GetNameTable(NameCodeEntry*, uint16_t) override { return -1; }
  int32_t GetDynamicData(DecodedQuote*, uint16_t) override { return -1; }
};

class DroppingSink final : public IRecordSink {
 public:
  void SendQuote(RecordPlace, const QuoteRecord&) override {}
  void SendDailyReference(RecordPlace, const char*, const QuoteExRecord&) override {}
  void SendTLItem(RecordPlace, const TLTrendItem&) override {}
};

NoMarketSource g_noSource;
DroppingSink g_dropSink;
// Not owned: an installed object must outlive its last use, because callers keep working through
// the returned reference. nullptr selects the default.
std::atomic<IMarketSource*> g_source{nullptr};
std::atomic<IRecordSink*> g_sink{nullptr};

}  // namespace

void SetStoreMarketSource(IMarketSource* source) { g_source.store(source); }
void SetStoreRecordSink(IRecordSink* sink) { g_sink.store(sink); }

// The acquire load pairs with the setter's store, so a thread that sees the pointer also sees the
// object behind it fully built.
IMarketSource& StoreMarketSource() {
  IMarketSource* source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? *source : g_noSource;
}

IRecordSink& StoreRecordSink() {
  IRecordSink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr ? *sink : g_dropSink;
}
