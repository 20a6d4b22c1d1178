// From a TL data item to the trend table's arbitrage element.
#include "SrvUnit/store/tl_item.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/store_links.h"

namespace {

// 0 = Sunday … 6 = Saturday, for a month 1 … 12 (Sakamoto's rule).
int Weekday(int year, int month, int day) {
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months 13 and 14 of the year before, so a leap day falls at the
  // end of the counted year.
  if (month < 3) --year;
  const int w = (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
  return w < 0 ? w + 7 : w;
}

bool Is(const char selector[2], const char* text) {
  return selector[0] == text[0] && selector[1] == text[1];
}

// value × 100 toward zero; a value beyond the 32-bit range keeps its limit,
// one that is not a number gives 0.
int32_t Hundredths(const uint8_t* field) {
  double value;
  // The doubles sit at unaligned offsets such as 14, so the bytes are copied rather than read
  // through a cast pointer.
  std::memcpy(&value, field, sizeof value);
  const double scaled = std::trunc(value * 100.0);
  if (std::isnan(scaled)) return 0;
  // The limits are tested before the cast, because converting an out-of-range double to int32_t is
  // undefined.
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

}  // namespace

int ThirdFriday(int year, int month) {
  if (month < 1 || month > 12) return 0;
  const int w = Weekday(year, month, 1);
  // A month starting on Friday (w = 5) has its third Friday on the 15th; one starting on Saturday
  // (w = 6) on the 21st.
  return w <= 5 ? 20 - w : 21;
}

int ContractMonth(int32_t marketDate, const char selector[2]) {
  const int year = marketDate / 10000;
  const int month = (marketDate / 100) % 100;
  const int day = marketDate % 100;
  if (month < 1 || month > 12) return 0;
  // The third Friday itself still belongs to the old month: 20240315 gives 3, 20240316 gives 4.
  // December rolls over to 1.
  const int c = day > ThirdFriday(year, month) ? month % 12 + 1 : month;
  if (Is(selector, "01")) return c;
  if (Is(selector, "02")) return c % 12 + 1;
  const bool nearer = Is(selector, "03");
  // Quarter months skip both c and the month after it, so the four selectors never name the same
  // month twice: c = 2 takes 3 as next month, hence 6 and 9 here.
  if (c == 1) return nearer ? 3 : 6;
  if (c <= 4) return nearer ? 6 : 9;
  if (c <= 7) return nearer ? 9 : 12;
  if (c <= 10) return nearer ? 12 : 3;
  return nearer ? 3 : 6;
}

TLTrendItem MakeTLTrendItem(int32_t marketDate, const uint8_t* item) {
  TLTrendItem out{};
  const char* chars = reinterpret_cast<const char*>(item);
  char code[8];
  std::snprintf(code, sizeof code, "3000%02d", ContractMonth(marketDate, chars) % 100);
  std::memcpy(out.code, code, sizeof out.code);
  const char* kind = chars + 2;
  uint16_t k = 5;
  if (kind[0] == '0' && kind[1] >= '1' && kind[1] <= '5') k = static_cast<uint16_t>(kind[1] - '1');
  out.kind = k;
  out.value1 = Hundredths(item + 14);
  out.value2 = Hundredths(item + 22);
  out.value3 = Hundredths(item + 30);
  return out;
}

void DataIO::OnTLItem(const uint8_t* item, uint32_t length) {
  if (item == nullptr || length < kTLItemSize) {
    LogError(0, "<DataIO>套利数据项长度错误[%u<%u]", length, kTLItemSize);
    return;
  }
  UpdateTL(MakeTLTrendItem(market_.GetMarketDate(), item));
}

void DataIO::UpdateTL(const TLTrendItem& item) {
  const int32_t found = base_.Find(item.code);
  // The kind must be checked here, since the trend table computes its element index from it
  // unchecked.
  if (found < 0 || item.kind >= kTLKinds) return;
  const uint16_t row = static_cast<uint16_t>(found);
  const RowPlace place = market_.PlaceOf(row);
  // False means the table is released; an item whose slot lies outside the row's layout is not
  // stored but is still sent on.
  if (trend_.UpdateTL(item, row, place)) StoreRecordSink().SendTLItem(place.Record(), item);
}
