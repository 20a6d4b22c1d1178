// Dumpers of the history files: day lines (day/CODE.day), one-minute and
// n-minute bars (1mn/CODE.1mn, min/CODE.nmn), cdptbp.kdt and nametbl.kdt.
#include <cstddef>
#include <cstring>
#include <vector>

#include "dump.h"
#include "text.h"

namespace zarnidump {
namespace {

// --code against a file of one instrument: false when the file is another's.
bool CodeMatches(DumpJob& job, const std::string& code) {
  if (job.options.code.empty() || job.options.code == code) return true;
  // With several files a mismatch is expected and skipped silently; with one file the note
  // explains why nothing is printed.
  if (!job.options.severalFiles) {
    job.report.Note(
        job.path, "is the file of " + code + ", not of " + job.options.code + ": nothing to show");
  }
  return false;
}

// Gives the number of complete records after the header and reports whatever does not fit, so
// callers can loop up to the result. The default header of 0 suits files that start with their
// first record.
uint64_t WholeBars(DumpJob& job, BinaryFile& file, uint64_t recordSize, uint64_t header = 0) {
  const uint64_t size = file.Size();
  // Must come before the subtractions below: the sizes are unsigned, and a short file would wrap
  // to an enormous record count.
  if (size < header) {
    job.report.Problem(job.path, "is " + std::to_string(size) + " bytes, shorter than its " +
                                     std::to_string(header) + "-byte header");
    return 0;
  }
  // With an 8-byte header and 147-byte records, 307 bytes leave 299, which is 2 records and 5
  // bytes reported as left out.
  if ((size - header) % recordSize != 0) {
    job.report.Problem(job.path, "is " + std::to_string(size) + " bytes, not " +
                                     (header > 0 ? "a header and " : "") + "a whole number of " +
                                     std::to_string(recordSize) + "-byte records; the last " +
                                     std::to_string((size - header) % recordSize) +
                                     " bytes are left out");
  }
  return (size - header) / recordSize;
}

// Only stores the reason for an unknown category; Price prints it if a scaled price is really
// asked for. Without market information the reason is left empty, so that Price names the absent
// mavinfo.kdt instead.
uint32_t MagnificationOfCode(DumpJob& job, const std::string& code) {
  const int category = job.context.CategoryOfCode(code);
  if (category < 0 && job.context.HasInfo()) {
    job.whyUnscaled = "the category of " + FieldText(code.data(), code.size()) +
                      " is unknown (it is in neither nametbl.kdt nor mavnow.kdt)";
  }
  return job.context.MagnificationOfCategory(category);
}

}  // namespace

void DumpDayLines(DumpJob& job) {
  // The bars carry no instrument code, so the file name supplies it, both for the --code test and
  // for the magnification shared by the whole file.
  const std::string code = CodeOfHistoryFile(job.path);
  if (!CodeMatches(job, code)) return;
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  const uint64_t bars = WholeBars(job, file, sizeof(DayBar));
  const uint32_t mag = MagnificationOfCode(job, code);
  // Begin comes after the file is open, so a file that cannot be opened starts no table. The
  // columns must keep the order of the cells given to Row below.
  job.sink.Begin(job.path, "day lines of " + code,
                 {{"index", true},
                  {"date"},
                  {"open", true},
                  {"high", true},
                  {"low", true},
                  {"close", true},
                  {"amount_thousands", true},
                  {"volume", true},
                  {"settle", true},
                  {"open_interest", true}});
  for (uint64_t i = 0; i < bars; ++i) {
    // Skipped bars are not read, and those shown keep their index in the file, so --rows 10 to 12
    // prints 10, 11 and 12.
    if (!job.options.rows.Contains(static_cast<int64_t>(i))) continue;
    DayBar b;
    // A failed read ends the rows but still reaches End, so the table is closed in each case once
    // it has begun.
    if (!file.Read(i * sizeof b, &b)) break;
    job.sink.Row({std::to_string(i), DateText(b.date), job.Price(b.openPrice, mag),
                  job.Price(b.highPrice, mag), job.Price(b.lowPrice, mag),
                  job.Price(b.closePrice, mag), std::to_string(b.amountThousands),
                  CountText(b.volume), job.Price(b.settlePrice, mag), CountText(b.openInterest)});
  }
  job.sink.End();
}

// One-minute and n-minute files hold the same record, so the kind decides nothing but the title.
void DumpMinuteBars(DumpJob& job) {
  const std::string code = CodeOfHistoryFile(job.path);
  if (!CodeMatches(job, code)) return;
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  const uint64_t bars = WholeBars(job, file, sizeof(MinuteBar));
  const uint32_t mag = MagnificationOfCode(job, code);
  const bool oneMinute = job.kind == FileKind::kOneMinute;
  job.sink.Begin(job.path, (oneMinute ? "one-minute bars of " : "n-minute bars of ") + code,
                 {{"index", true},
                  {"date"},
                  {"time"},
                  {"open", true},
                  {"high", true},
                  {"low", true},
                  {"close", true},
                  {"amount_hundreds", true},
                  {"volume", true},
                  {"settle", true},
                  {"open_interest", true}});
  for (uint64_t i = 0; i < bars; ++i) {
    if (!job.options.rows.Contains(static_cast<int64_t>(i))) continue;
    MinuteBar b;
    if (!file.Read(i * sizeof b, &b)) break;
    // The bar's packed time is split into a date and a minute of the day: 9:05 becomes 9 * 60 + 5
    // = 545 for MinuteText.
    job.sink.Row({std::to_string(i), DateText(BarDate(b.time)),
                  MinuteText(BarHour(b.time) * 60 + BarMinute(b.time)), job.Price(b.open, mag),
                  job.Price(b.high, mag), job.Price(b.low, mag), job.Price(b.close, mag),
                  std::to_string(b.amount), std::to_string(b.volume), job.Price(b.settlePrice, mag),
                  CountText(b.openInterest)});
  }
  job.sink.End();
}

void DumpCdp(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  CdpFileHeader header{};
  // A failed read is only remembered here, because WholeBars reports a file shorter than its
  // header. The row loop tests the flag, so no row is printed with a date that was not read.
  const bool hasHeader = file.Read(0, &header);
  const uint64_t records = WholeBars(job, file, sizeof(CdpRecord), sizeof header);
  std::vector<Column> columns = {{"date"},
                                 {"index", true},
                                 {"code"},
                                 {"name"},
                                 {"high_high", true},
                                 {"high", true},
                                 {"pivot", true},
                                 {"low", true},
                                 {"low_low", true},
                                 {"direction", true},
                                 {"trend_balance", true},
                                 {"range_low", true},
                                 {"range_high2", true},
                                 {"range_high", true},
                                 {"range_low2", true}};
  // Adds volume_1 to volume_5, then the same for open, high, low and close: 25 columns after the
  // 15 fixed ones. They are grouped by field and not by day, and the cells below must be appended
  // in that same order.
  for (const char* field : {"volume", "open", "high", "low", "close"}) {
    for (int d = 1; d <= 5; ++d) {
      std::string name = field;
      name += '_';
      name += std::to_string(d);
      columns.push_back({name, true});
    }
  }
  job.sink.Begin(job.path, "cdptbp.kdt", columns);
  for (uint64_t i = 0; hasHeader && i < records; ++i) {
    if (!job.options.rows.Contains(static_cast<int64_t>(i))) continue;
    CdpRecord c;
    if (!file.Read(sizeof header + i * sizeof c, &c)) break;
    const std::string code = FieldBytes(c.code, sizeof c.code);
    // This file mixes instruments, so --code is tested on each record after reading it. The raw
    // field bytes are compared, not the text made for display.
    if (!job.options.code.empty() && code != job.options.code) continue;
    // Looked up for each record, since neighbouring records may belong to categories with
    // different magnifications.
    const uint32_t mag = MagnificationOfCode(job, code);
    // The file has a single date in its header, which is repeated on each row so that a row makes
    // sense on its own.
    Cells cells = {DateText(header.date),
                   std::to_string(i),
                   FieldText(c.code, sizeof c.code),
                   job.context.NameOfCode(code),
                   job.Price(c.highHigh, mag),
                   job.Price(c.high, mag),
                   job.Price(c.pivot, mag),
                   job.Price(c.low, mag),
                   job.Price(c.lowLow, mag),
                   std::to_string(c.direction),
                   job.Price(c.trendBalance, mag),
                   job.Price(c.rangeLow, mag),
                   job.Price(c.rangeHigh2, mag),
                   job.Price(c.rangeHigh, mag),
                   job.Price(c.rangeLow2, mag)};
    for (int d = 0; d < 5; ++d) cells.push_back(CountText(c.volumes[d]));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
    // The offsets stand in the order of the column names: opens, highs, lows, closes. Swapping two
    // would put prices under the wrong heading with no error.
    for (std::size_t field : {offsetof(CdpRecord, opens), offsetof(CdpRecord, highs),
                              offsetof(CdpRecord, lows), offsetof(CdpRecord, closes)}) {
      for (std::size_t d = 0; d < 5; ++d) {
        int32_t price;
        // A 147-byte record is no multiple of 4, so its price fields may be unaligned. Copying the
        // bytes avoids forming an int32_t pointer to them; for d = 2 the copy starts 8 bytes into
        // the array.
        std::memcpy(&price, bytes + field + d * sizeof price, sizeof price);
        cells.push_back(job.Price(price, mag));
      }
    }
    job.sink.Row(cells);
  }
  job.sink.End();
}

void DumpNametbl(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  // This table has no header, so record i starts at i times the record size.
  const uint64_t records = WholeBars(job, file, sizeof(NameTableRecord));
  job.sink.Begin(job.path, "nametbl.kdt",
                 {{"row", true}, {"category", true}, {"code"}, {"name"}, {"flag", true}});
  for (uint64_t i = 0; i < records; ++i) {
    if (!job.options.rows.Contains(static_cast<int64_t>(i))) continue;
    NameTableRecord n;
    if (!file.Read(i * sizeof n, &n)) break;
    // Records of other codes are skipped without ending the loop, so a code that occurs twice is
    // shown twice.
    if (!job.options.code.empty() && FieldBytes(n.code, sizeof n.code) != job.options.code) {
      continue;
    }
    // The row number is the record's place in the file, which filtering by --rows or --code does
    // not change.
    job.sink.Row({std::to_string(i), std::to_string(n.category), FieldText(n.code, sizeof n.code),
                  FieldText(n.name, sizeof n.name), std::to_string(n.flag)});
  }
  job.sink.End();
}

}  // namespace zarnidump
