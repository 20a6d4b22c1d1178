// BroadCast: the broadcast module. Sends every changed quote, daily reference
// and arbitrage record, and the start-of-day packet, as UDP datagrams to the
// destinations of the network files on the port of the broadcast info file.
// One lock guards its socket, destinations and sequence numbers; the sends are
// called from the consumer thread (under the quote table's lock) and from the
// market-day thread.
#pragma once

#include <cstdint>

#include "zarni/records.h"

class BroadCast {
 public:
  int32_t Init();  // ≥ 1 on success, ≤ 0 on failure
  void Close();
  void RefreshPort();
  void HideInfoFile();
  void RestoreInfoFile();
  void SendStartOfDay();
  void FlushPending();
  void SendQuote(uint16_t row, const QuoteRecord& record);
  void SendDailyReference(uint16_t row, const char code[6], const QuoteExRecord& record);
  void SendTLItem(uint16_t row, const TLTrendItem& item);
};

BroadCast& TheBroadCast();
