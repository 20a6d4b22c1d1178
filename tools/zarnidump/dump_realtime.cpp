// Dumpers of the real-time files: mavinfo.kdt, mavnow.kdt, mavnowex.kdt, the
// trend files mavhisn.kdt, mavhisn2.kdt and mavtl.kdt, and dcdinfo.dat.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dump.h"
#include "text.h"

namespace zarnidump {
namespace {

// Decides whether a record counts as an unused slot, which the trend dumpers leave out unless
// --all is given.
bool AllZero(const void* bytes, std::size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  return std::all_of(p, p + length, [](uint8_t b) { return b == 0; });
}

// Joins the sessions as start-end pairs separated by spaces; a count of zero gives an empty text.
// The count comes from the file, so it is capped at four: a damaged value of 9 still reads four
// sessions.
std::string SessionsText(const CategoryEntry& entry) {
  std::string text;
  const int count = std::min<int>(entry.sessionCount, 4);
  for (int i = 0; i < count; ++i) {
    const TradingSession session = entry.sessions[i];
    if (!text.empty()) text += ' ';
    text += MinuteText(session.start) + "-" + MinuteText(session.end);
  }
  return text;
}

// The rows of a trend file: rows × 271 slots of `recordSize`-byte records
// (× `perSlot` for mavtl.kdt), read one instrument at a time.
template <class Emit>
void ForEachTrendRecord(DumpJob& job, std::size_t recordSize, int perSlot, Emit emit) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  const std::size_t rowBytes = kTrendSlots * perSlot * recordSize;
  job.WholeRecords(file, recordSize, rowBytes);
  int codeRow;
  if (!job.CodeRow(&codeRow)) return;
  std::vector<uint8_t> buffer(rowBytes);
  // Rounding up keeps a partial last row in the loop, so its whole records are still shown. With
  // 2710-byte rows, a 3000-byte file has 2 rows, the second with 290 bytes; an empty file has
  // none.
  const uint64_t rows = (file.Size() + rowBytes - 1) / rowBytes;
  for (uint64_t r = 0; r < rows; ++r) {
    const int row = static_cast<int>(r);
    // Rows that are not selected are skipped before the read, so picking one instrument costs one
    // row of input.
    if (!job.RowWanted(row, codeRow)) continue;
    const std::size_t got = file.ReadAt(r * rowBytes, buffer.data(), rowBytes);
    // Only records that lie wholly within the bytes read are used. This matters for a short last
    // row, where the buffer's tail still holds the previous row's data.
    for (std::size_t i = 0; (i + 1) * recordSize <= got; ++i) {
      // Records of one slot lie next to each other. With perSlot 3, record 7 belongs to slot 2 and
      // is passed to emit with index 1.
      const uint16_t slot = static_cast<uint16_t>(i / perSlot);
      if (!job.options.slots.Contains(slot)) continue;
      const uint8_t* record = buffer.data() + i * recordSize;
      // The test is made per record, not per slot, so in mavtl.kdt one kind of a slot can appear
      // while another is left out.
      if (!job.options.all && AllZero(record, recordSize)) continue;
      // These four cells must stay in the order of kTrendHead.
      Cells cells{std::to_string(row), job.context.CodeOfRow(row), std::to_string(slot),
                  MinuteText(job.context.SlotMinute(row, slot))};
      emit(row, static_cast<int>(i % perSlot), record, cells);
      job.sink.Row(cells);
    }
  }
}

// The leading columns shared by the trend tables. ForEachTrendRecord fills them by position, so a
// change here needs the same change there.
const std::vector<Column> kTrendHead = {{"row", true}, {"code"}, {"slot", true}, {"time"}};

// The tail must name its columns in the order in which the dumper's emit callback appends its
// cells.
std::vector<Column> TrendColumns(std::vector<Column> tail) {
  std::vector<Column> columns = kTrendHead;
  columns.insert(columns.end(), tail.begin(), tail.end());
  return columns;
}

}  // namespace

// Writes one row per category and repeats the file's head fields in each. Odd sizes, constants and
// counts are reported without stopping the dump; only a file too short for the head ends it.
void DumpMavinfo(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  MarketFileHeader header;
  // A short file fills only part of the header; zeroing it first keeps the remaining fields from
  // being read uninitialised.
  std::memset(&header, 0, sizeof header);
  const std::size_t got = file.ReadAt(0, &header, sizeof header);
  // This check also keeps the subtraction for wholeEntries from wrapping around, as both operands
  // are unsigned.
  if (got < offsetof(MarketFileHeader, categories)) {
    job.report.Problem(job.path, "is " + std::to_string(file.Size()) +
                                     " bytes, too short for the 16-byte head of mavinfo.kdt");
    return;
  }
  if (file.Size() != sizeof header) {
    job.report.Problem(job.path,
                       "is " + std::to_string(file.Size()) + " bytes; mavinfo.kdt is 1040 bytes");
  }
  if (header.constant10 != 1000 || header.constant12 != 271 || header.constant14 != 1) {
    job.report.Problem(
        job.path, "the constants at offsets 10, 12 and 14 are " +
                      std::to_string(header.constant10) + ", " + std::to_string(header.constant12) +
                      ", " + std::to_string(header.constant14) + " (1000, 271, 1 expected)");
  }
  if (header.categoryCount > kMaxCategories) {
    job.report.Problem(
        job.path, "counts " + std::to_string(header.categoryCount) + " categories (at most 16)");
  }
  // Counts the 64-byte entries that were read completely. A 200-byte file gives (200 - 16) / 64 =
  // 2, and a full one of 1040 bytes gives 16.
  const std::size_t wholeEntries = (got - offsetof(MarketFileHeader, categories)) / 64;
  // The count from the file is capped so that a damaged value can't index past the categories
  // array.
  const int shown =
      job.options.all ? kMaxCategories : std::min<int>(header.categoryCount, kMaxCategories);
  // Without its four bytes in the file, the check code would be the zero from the memset; the cell
  // is left empty instead.
  const bool hasCheck = got >= kMarketFileCheckCodeOffset + 4;

  job.sink.Begin(job.path, "mavinfo.kdt",
                 {{"market_date"},
                  {"market_time"},
                  {"categories", true},
                  {"instruments", true},
                  {"check_code", true},
                  {"entry", true},
                  {"name"},
                  {"count", true},
                  {"first_row", true},
                  {"sessions"},
                  {"slots", true},
                  {"current_slot", true},
                  {"magnification", true},
                  {"book_depth", true}});
  // With a category count of zero and no --all there are no rows at all, so the market date and
  // time are not shown either.
  for (int k = 0; k < shown && static_cast<std::size_t>(k) < wholeEntries; ++k) {
    const CategoryEntry& entry = header.categories[k];
    job.sink.Row({DateText(header.marketDate), MinuteText(header.marketMinute),
                  std::to_string(header.categoryCount), std::to_string(header.instrumentCount),
                  hasCheck ? std::to_string(MarketFileCheckCode(header)) : std::string(),
                  std::to_string(k), FieldText(entry.name, sizeof entry.name),
                  std::to_string(entry.instrumentCount), std::to_string(entry.firstRow),
                  SessionsText(entry), std::to_string(entry.slotCount),
                  std::to_string(entry.currentSlot), std::to_string(entry.priceMagnification),
                  std::to_string(entry.bookDepth)});
  }
  job.sink.End();
}

// The file is opened and the code resolved before the table begins, so a failure in either leaves
// no empty table behind.
void DumpMavnow(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  const uint64_t records = job.WholeRecords(file, sizeof(QuoteRecord), sizeof(QuoteRecord));
  int codeRow;
  if (!job.CodeRow(&codeRow)) return;
  // Cells are matched to columns by position: the list of cells below and the bid and ask loops
  // follow this order exactly.
  std::vector<Column> columns = {{"row", true},
                                 {"category", true},
                                 {"code"},
                                 {"name"},
                                 {"last", true},
                                 {"open", true},
                                 {"high", true},
                                 {"low", true},
                                 {"close", true},
                                 {"settle", true},
                                 {"pre_close", true},
                                 {"volume", true},
                                 {"amount", true},
                                 {"current_volume", true},
                                 {"inner_volume", true},
                                 {"outer_volume", true},
                                 {"open_interest", true}};
  // Adds 20 columns: bid1, bid1_vol and so on to bid5_vol, then the same for ask.
  for (const char* side : {"bid", "ask"}) {
    for (int k = 1; k <= 5; ++k) {
      columns.push_back({side + std::to_string(k), true});
      columns.push_back({side + std::to_string(k) + "_vol", true});
    }
  }
  job.sink.Begin(job.path, "mavnow.kdt", columns);
  for (uint64_t r = 0; r < records; ++r) {
    const int row = static_cast<int>(r);
    if (!job.RowWanted(row, codeRow)) continue;
    QuoteRecord q;
    // A failed read ends the loop but keeps the rows already written, and the table is still
    // closed properly.
    if (!file.Read(r * sizeof q, &q)) break;
    // Looked up for each row, because the magnification belongs to the instrument's category and
    // can differ between rows.
    const uint32_t mag = job.context.MagnificationOfRow(row);
    // The code is taken from the quote record itself, while the name comes from the context by row
    // number.
    Cells cells = {std::to_string(row),
                   std::to_string(q.category),
                   FieldText(q.code, sizeof q.code),
                   job.context.NameOfRow(row),
                   job.Price(q.lastPrice, mag),
                   job.Price(q.openPrice, mag),
                   job.Price(q.highPrice, mag),
                   job.Price(q.lowPrice, mag),
                   job.Price(q.closePrice, mag),
                   job.Price(q.settlePrice, mag),
                   job.Price(q.preClose, mag),
                   CountText(q.volume),
                   FloatText(q.amount),
                   CountText(q.currentVolume),
                   CountText(q.innerVolume),
                   CountText(q.outerVolume),
                   CountText(q.openInterest)};
    // The levels count from 0 here and from 1 in the headings, so k = 0 fills bid1 and bid1_vol.
    for (int k = 0; k < 5; ++k) {
      cells.push_back(job.Price(q.BidPrice(k), mag));
      cells.push_back(std::to_string(q.BidVolume(k)));
    }
    for (int k = 0; k < 5; ++k) {
      cells.push_back(job.Price(q.AskPrice(k), mag));
      cells.push_back(std::to_string(q.AskVolume(k)));
    }
    job.sink.Row(cells);
  }
  job.sink.End();
}

// Works like DumpMavnow with the sources swapped: the name is in this record, and the code is
// looked up by row.
void DumpMavnowex(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  const uint64_t records = job.WholeRecords(file, sizeof(QuoteExRecord), sizeof(QuoteExRecord));
  int codeRow;
  if (!job.CodeRow(&codeRow)) return;
  job.sink.Begin(job.path, "mavnowex.kdt",
                 {{"row", true},
                  {"code"},
                  {"name"},
                  {"limit_up", true},
                  {"limit_down", true},
                  {"pre_settle", true},
                  {"pre_open_interest", true}});
  for (uint64_t r = 0; r < records; ++r) {
    const int row = static_cast<int>(r);
    if (!job.RowWanted(row, codeRow)) continue;
    QuoteExRecord x;
    // As in DumpMavnow, a failed read stops at this row and keeps the earlier ones.
    if (!file.Read(r * sizeof x, &x)) break;
    const uint32_t mag = job.context.MagnificationOfRow(row);
    job.sink.Row({std::to_string(row), job.context.CodeOfRow(row), FieldText(x.name, sizeof x.name),
                  job.Price(x.limitUp, mag), job.Price(x.limitDown, mag),
                  job.Price(x.preSettle, mag), CountText(x.preOpenInterest)});
  }
  job.sink.End();
}

void DumpMavhisn(DumpJob& job) {
  // The table begins before ForEachTrendRecord opens the file, so an unreadable file or a code
  // that isn't found yields a table without rows. End is reached in those cases too.
  job.sink.Begin(job.path, "mavhisn.kdt",
                 TrendColumns({{"price", true},
                               {"volume", true},
                               {"amount", true},
                               {"bid_volume_sum", true},
                               {"ask_volume_sum", true},
                               {"settle", true},
                               {"open_interest", true}}));
  ForEachTrendRecord(
      job, sizeof(TrendRecord), 1, [&](int row, int, const uint8_t* bytes, Cells& cells) {
        TrendRecord t;
        // The record can start at any byte of the buffer, so it is copied into a proper object
        // rather than read through a cast pointer, which could be misaligned.
        std::memcpy(&t, bytes, sizeof t);
        const uint32_t mag = job.context.MagnificationOfRow(row);
        cells.insert(cells.end(),
                     {job.Price(t.price, mag), CountText(t.volume), FloatText(t.amount),
                      CountText(t.bidVolumeSum), CountText(t.askVolumeSum),
                      job.Price(t.settlePrice, mag), CountText(t.openInterest)});
      });
  job.sink.End();
}

// Has the same flow as DumpMavhisn, with three prices to a record; these go through the same
// magnification.
void DumpMavhisn2(DumpJob& job) {
  job.sink.Begin(job.path, "mavhisn2.kdt",
                 TrendColumns({{"open", true}, {"high", true}, {"low", true}}));
  ForEachTrendRecord(
      job, sizeof(TrendExRecord), 1, [&](int row, int, const uint8_t* bytes, Cells& cells) {
        TrendExRecord e;
        std::memcpy(&e, bytes, sizeof e);
        const uint32_t mag = job.context.MagnificationOfRow(row);
        cells.insert(cells.end(),
                     {job.Price(e.open, mag), job.Price(e.high, mag), job.Price(e.low, mag)});
      });
  job.sink.End();
}

// Each slot holds kTLKinds records, and the kind column is just the record's position within the
// slot. The three values are printed as stored, without the price magnification, so the row passed
// to the callback goes unused.
void DumpMavtl(DumpJob& job) {
  job.sink.Begin(
      job.path, "mavtl.kdt",
      TrendColumns({{"kind", true}, {"value1", true}, {"value2", true}, {"value3", true}}));
  ForEachTrendRecord(
      job, sizeof(TLTrendRecord), kTLKinds, [&](int, int kind, const uint8_t* bytes, Cells& cells) {
        TLTrendRecord t;
        std::memcpy(&t, bytes, sizeof t);
        cells.insert(cells.end(), {std::to_string(kind), std::to_string(t.value1),
                                   std::to_string(t.value2), std::to_string(t.value3)});
      });
  job.sink.End();
}

void DumpDcdinfo(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  uint8_t head[32] = {};
  // Only the first 32 bytes are read, though the size column gives the size of the whole file.
  const std::size_t got = file.ReadAt(0, head, sizeof head);
  job.sink.Begin(job.path, "dcdinfo.dat", {{"port", true}, {"size", true}});
  // The port occupies bytes 16 and 17, so 18 bytes are the least that will do. A shorter file gets
  // a problem and a table without rows.
  if (got < 18) {
    job.report.Problem(job.path, "is " + std::to_string(file.Size()) +
                                     " bytes, too short for the port at offset 16");
  } else {
    // Built byte by byte, so the result doesn't depend on the host's byte order: 0x1F then 0x90
    // gives 7936 + 144 = 8080.
    const unsigned port = (static_cast<unsigned>(head[16]) << 8) | head[17];  // big-endian
    job.sink.Row({std::to_string(port), std::to_string(file.Size())});
  }
  job.sink.End();
}

}  // namespace zarnidump
