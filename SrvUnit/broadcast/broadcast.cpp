// The broadcast module's operations. The transport and the datagrams are not
// built yet: every send is accepted and dropped.
#include "SrvUnit/broadcast/broadcast.h"

BroadCast& TheBroadCast() {
  static BroadCast* instance = new BroadCast();  // lives until the process ends
  return *instance;
}

int32_t BroadCast::Init() { return 1; }
void BroadCast::Close() {}
void BroadCast::RefreshPort() {}
void BroadCast::HideInfoFile() {}
void BroadCast::RestoreInfoFile() {}
void BroadCast::SendStartOfDay() {}
void BroadCast::FlushPending() {}
void BroadCast::SendQuote(uint16_t, const QuoteRecord&) {}
void BroadCast::SendDailyReference(uint16_t, const char*, const QuoteExRecord&) {}
void BroadCast::SendTLItem(uint16_t, const TLTrendItem&) {}
