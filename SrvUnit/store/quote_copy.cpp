// The published quote table: copied again only when the last copy is too old.
#include "SrvUnit/store/quote_copy.h"

#include "SrvUnit/store/data_io.h"

namespace {

// A copy of the table as the store holds it at `now`; its rows only while the
// store is initialised, unless `evenUninitialised`.
std::shared_ptr<QuoteTableCopy> TakeCopy(std::chrono::steady_clock::time_point now,
                                         bool evenUninitialised) {
  auto copy = std::make_shared<QuoteTableCopy>();
  DataIO& store = TheDataIO();
  copy->initialised = store.IsInitialised();
  if (copy->initialised || evenUninitialised) {
    store.BaseData().CopyTable(&copy->records, &copy->ex);
  }
  store.GetMarketInfo(&copy->market, nullptr, -1);
  copy->takenAt = now;
  return copy;
}

}  // namespace

std::shared_ptr<const QuoteTableCopy> MQuoteCopy::Latest(std::chrono::milliseconds maxAge) {
  SectionLock hold(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (published_ != nullptr && now - published_->takenAt <= maxAge) return published_;
  std::shared_ptr<QuoteTableCopy> copy = TakeCopy(now, false);
  copy->generation = published_ != nullptr ? published_->generation + 1 : 1;
  published_ = std::move(copy);
  return published_;
}

std::shared_ptr<const QuoteTableCopy> MQuoteCopy::AsHeld() const {
  return TakeCopy(std::chrono::steady_clock::now(), true);
}

uint64_t MQuoteCopy::Copies() const {
  SectionLock hold(lock_);
  return published_ != nullptr ? published_->generation : 0;
}

MQuoteCopy& TheQuoteCopy() {
  static MQuoteCopy* instance = new MQuoteCopy();  // lives until the process ends
  return *instance;
}
