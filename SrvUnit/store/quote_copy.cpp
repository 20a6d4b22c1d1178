// The published quote table: copied again only when the last copy is too old.
#include "SrvUnit/store/quote_copy.h"

#include "SrvUnit/store/data_io.h"

std::shared_ptr<const QuoteTableCopy> MQuoteCopy::Latest(std::chrono::milliseconds maxAge) {
  SectionLock hold(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (published_ != nullptr && now - published_->takenAt <= maxAge) return published_;
  auto copy = std::make_shared<QuoteTableCopy>();
  DataIO& store = TheDataIO();
  copy->initialised = store.IsInitialised();
  if (copy->initialised) store.BaseData().CopyTable(&copy->records, &copy->ex);
  store.GetMarketInfo(&copy->market, nullptr, -1);
  copy->takenAt = now;
  copy->generation = published_ != nullptr ? published_->generation + 1 : 1;
  published_ = std::move(copy);
  return published_;
}

std::shared_ptr<const QuoteTableCopy> MQuoteCopy::AsHeld() const {
  auto copy = std::make_shared<QuoteTableCopy>();
  DataIO& store = TheDataIO();
  copy->initialised = store.IsInitialised();
  store.BaseData().CopyTable(&copy->records, &copy->ex);
  store.GetMarketInfo(&copy->market, nullptr, -1);
  copy->takenAt = std::chrono::steady_clock::now();
  return copy;
}

uint64_t MQuoteCopy::Copies() const {
  SectionLock hold(lock_);
  return published_ != nullptr ? published_->generation : 0;
}

MQuoteCopy& TheQuoteCopy() {
  static MQuoteCopy* instance = new MQuoteCopy();  // lives until the process ends
  return *instance;
}
