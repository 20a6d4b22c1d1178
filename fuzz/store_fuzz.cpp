// Decoded frames and TL items into a real store: the simulated market's day
// in a temporary directory (fuzz/support/fuzz_store.h), fed by a list of
// operations from the input:
//   0 update frame   16-bit length, payload: decoded, every quote to UpdateQuote
//   1 clock frame    16-bit length, payload: decoded, to UpdateMarketClock
//   2 TL item        8-bit length (any, 38 is whole), bytes: to OnTLItem
//   3 minute flush   FlushMinute, then mavnow.kdt must equal the table
//   4 one quote      190 bytes as a DecodedQuote, row taken modulo rows + 2
//                    (a plain payload carries any value in every field)
//   5 close of day   CloseDay with the driver's snapshot (once per input),
//                    then a fresh day
// After every input the table still holds every row, every tick page is
// sane, and the files keep their sizes. Every few thousand inputs the day
// starts afresh, so that the tick file does not grow without bound.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SrvUnit/decode/quote_layout.h"
#include "fuzz/support/byte_reader.h"
#include "fuzz/support/fuzz_store.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "store check failed: %s\n", what.c_str());
  std::abort();
}

DecodedQuote QuoteFrom(ByteReader& in, uint16_t rows) {
  DecodedQuote q;
  in.Fill(&q, sizeof q);
  q.row = static_cast<uint16_t>(q.row % (rows + 2u));
  return q;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckQuoteFile(FuzzStore& fuzz) {
  const std::string file = ReadAll(fuzz.Realtime("mavnow.kdt"));
  if (file.size() != fuzz.Rows() * sizeof(QuoteRecord)) {
    Fail("mavnow.kdt holds " + std::to_string(file.size()) + " bytes");
  }
  for (uint16_t row = 0; row < fuzz.Rows(); ++row) {
    QuoteRecord record;
    if (!fuzz.Store().BaseData().CopyRow(row, &record, nullptr)) Fail("row missing");
    if (std::memcmp(file.data() + row * sizeof record, &record, sizeof record) != 0) {
      Fail("mavnow.kdt differs from the table at row " + std::to_string(row) + " after a flush");
    }
  }
}

void CheckTables(FuzzStore& fuzz) {
  DataIO& store = fuzz.Store();
  if (!store.IsInitialised()) Fail("the store lost its day");
  if (store.BaseData().Count() != fuzz.Rows()) Fail("quote rows changed");
  for (uint16_t row = 0; row < fuzz.Rows(); ++row) {
    uint32_t offset = 0;
    static TickPage page;
    if (!store.TickData().CopyPage(row, &offset, &page)) Fail("tick row missing");
    if (page.count > 1000) Fail("tick page of row " + std::to_string(row) + " over-full");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStore::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t inputs = 0;
  FuzzStore& fuzz = FuzzStore::Get();
  if (++inputs % 4000 == 0) fuzz.FreshDay();
  DataIO& store = fuzz.Store();
  ByteReader in(data, size);
  bool closed = false;
  for (int op = 0; op < 256 && !in.Empty(); ++op) {
    switch (in.U8() % 6) {
      case 0: {
        const std::vector<uint8_t> payload = in.Run(8000);
        DecodeQuotePayload(payload.empty() ? nullptr : payload.data(),
                           static_cast<uint32_t>(payload.size()), 0,
                           [&](const DecodedQuote& q) { store.UpdateQuote(q); });
        break;
      }
      case 1: {
        const std::vector<uint8_t> payload = in.Run(1024);
        DecodeClockPayload(
            payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()),
            [&](int32_t date, int32_t time) { store.UpdateMarketClock(date, time); });
        break;
      }
      case 2: {
        const std::vector<uint8_t> item = in.Bytes(in.U8() % 48);
        store.OnTLItem(item.empty() ? nullptr : item.data(), static_cast<uint32_t>(item.size()));
        break;
      }
      case 3:
        store.FlushMinute();
        if (!closed) CheckQuoteFile(fuzz);
        break;
      case 4:
        store.UpdateQuote(QuoteFrom(in, fuzz.Rows()));
        break;
      default:
        if (!closed) {
          store.CloseDay();
          closed = true;
        }
        break;
    }
  }
  if (closed) {
    fuzz.FreshDay();
  }
  CheckTables(fuzz);
  return 0;
}
