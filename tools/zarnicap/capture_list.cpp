/*
 * Turns one capture record into text: a summary line and, on request, further lines for the
 * decoded records inside a frame. ListRecord writes the time, driver, kind and length columns, and
 * DescribePayload picks the payload struct by record kind for the rest of the line. Frame records
 * carry raw bytes after their struct, and both functions hand those to DescribeFrame, which
 * decodes them by frame kind. No state is kept between calls, so the caller supplies the first
 * record's monotonic time with each record.
 */
#include "capture_list.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "SrvUnit/decode/quote_layout.h"

namespace {

// Copies the bytes out instead of casting the pointer, because a payload position need not be
// aligned for T. T must be trivially copyable, and sizeof(T) bytes must be readable at p.
template <typename T>
T As(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Output beyond 511 characters is cut, still with a terminating zero. Text of unbounded length
  // is therefore appended outside this function, as ListRecord does with the payload summary.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Reads up to six bytes and stops at the first zero, so a code that fills the whole field needs no
// terminator. Bytes outside printable ASCII become '?': the bytes 36 30 31 in hex give "601", and
// 36 01 31 give "6?1".
std::string Code(const char code[6]) {
  std::string out;
  for (int i = 0; i < 6 && code[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(code[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

// Shows the first bid and ask level, with prices as the integers the decoder delivers, unscaled.
std::string QuoteLine(const DecodedQuote& q) {
  return Format(
      "    row %u last %d high %d open %d low %d volume %.0f amount %.0f oi %.0f "
      "close %d settle %d bid %d/%.0f ask %d/%.0f",
      q.row, q.lastPrice, q.highPrice, q.openPrice, q.lowPrice, q.volume, q.amount, q.openInterest,
      q.closePrice, q.settlePrice, q.bid[0].price, q.bid[0].volume, q.ask[0].price,
      q.ask[0].volume);
}

// Summary of a frame's bytes by its kind; the record lines when asked.
std::string DescribeFrame(uint32_t kind, const uint8_t* data, uint32_t length, bool records,
                          std::string* lines) {
  if (kind == kFrameKindUpdate || kind == kFrameKindSnapshot) {
    int count = 0;
    int first = -1, last = -1;
    DecodeQuotePayload(data, length, 0, [&](const DecodedQuote& q) {
      // The range is in decoding order, not smallest to largest: rows 7, 3, 5 are reported as
      // 7..5.
      if (count++ == 0) first = q.row;
      last = q.row;
      if (records) *lines += QuoteLine(q) + "\n";
    });
    return count == 0 ? std::string(", no quotes")
                      : Format(", %d quotes, rows %d..%d", count, first, last);
  }
  if (kind == kFrameKindClock) {
    int count = 0;
    int32_t date = 0, time = 0;
    DecodeClockPayload(data, length, [&](int32_t d, int32_t t) {
      ++count;
      date = d;
      time = t;
      if (records) *lines += Format("    clock %08d %06d\n", d, t);
    });
    return count == 0 ? std::string(", no clock records")
                      : Format(", %d clock records, last %08d %06d", count, date, time);
  }
  // The table starts with a 16-bit record size, followed by the entries. A payload too short for
  // that size falls through to the empty summary.
  if (kind == kFrameKindNameTable && length >= 2) {
    const uint16_t size = As<uint16_t>(data);
    // A stated size below the struct would make the copy of the last entry run past the payload.
    // The test also keeps a zero size out of the division below.
    if (size < sizeof(NameCodeEntry)) return Format(", name table with record size %u", size);
    // Entries are stepped by the stated size, so larger records work and their extra bytes are
    // skipped. Length 100 with size 32 gives 98 / 32 = 3 entries, and the last 2 bytes are
    // ignored.
    const uint32_t n = (length - 2) / size;
    for (uint32_t i = 0; records && i < n; ++i) {
      const NameCodeEntry e = As<NameCodeEntry>(data + 2 + i * size);
      *lines += Format("    category %u code %s\n", e.category, Code(e.code).c_str());
    }
    return Format(", name table, %u entries", n);
  }
  return "";
}

}  // namespace

// The payload must hold at least the fixed struct of its kind, as the struct is copied whole and
// its size is subtracted from an unsigned length. A kind without a case gives an empty summary.
std::string DescribePayload(const CaptureRecord& record) {
  std::string unused;
  const uint8_t* p = record.payload;
  const uint32_t n = record.header.length;
  switch (static_cast<CaptureKind>(record.header.kind)) {
    case CaptureKind::kBegin:
      // The driver name is the rest of the payload after the struct and is bounded by that length,
      // so it needs no terminator.
      return Format("result %d driver %.*s", As<CaptureBegin>(p).result,
                    static_cast<int>(n - sizeof(CaptureBegin)),
                    reinterpret_cast<const char*>(p + sizeof(CaptureBegin)));
    case CaptureKind::kEnd:
      return Format("result %d", As<CaptureEnd>(p).result);
    case CaptureKind::kMarketInfo: {
      const CaptureMarketInfo m = As<CaptureMarketInfo>(p);
      return Format(
          "result %d market %u state %u instruments %u categories %u zone %d date %08d "
          "time %06d check %d",
          m.result, m.info.marketNumber, m.info.marketState, m.info.instrumentCount,
          m.info.categoryCount, m.info.timeZone, m.info.marketDate, m.info.marketTime,
          m.info.checkCode);
    }
    case CaptureKind::kFrameCount: {
      const CaptureFrameCount c = As<CaptureFrameCount>(p);
      return Format("class %u kind %u: %d frames", c.cls, c.kind, c.result);
    }
    case CaptureKind::kPulledFrame: {
      const CapturePulledFrame f = As<CapturePulledFrame>(p);
      // The printed byte count is the recorded call result, while decoding goes by the bytes
      // actually present after the struct.
      return Format("class %u kind %u index %u buffer %u: %d bytes", f.cls, f.kind, f.index, f.size,
                    f.result) +
             DescribeFrame(f.kind, p + sizeof f, n - static_cast<uint32_t>(sizeof f), false,
                           &unused);
    }
    case CaptureKind::kPushedFrame: {
      const CapturePushedFrame f = As<CapturePushedFrame>(p);
      return Format("class %u kind %u extra %u: %u bytes", f.cls, f.kind, f.extra,
                    n - static_cast<uint32_t>(sizeof f)) +
             DescribeFrame(f.kind, p + sizeof f, n - static_cast<uint32_t>(sizeof f), false,
                           &unused);
    }
    case CaptureKind::kStatus: {
      const CaptureStatus s = As<CaptureStatus>(p);
      return Format("result %d running %u", s.result, s.status.running);
    }
    case CaptureKind::kDriverInfo: {
      const CaptureDriverInfo d = As<CaptureDriverInfo>(p);
      return Format("result %d type 0x%04X name %.*s", d.result, d.info.unitType,
                    static_cast<int>(strnlen(d.info.name, sizeof d.info.name)), d.info.name);
    }
    case CaptureKind::kVersion: {
      const uint32_t v = As<CaptureVersion>(p).version;
      // The high 16 bits hold the version times 100 and the low 16 the build: 0x00D60005 is 214
      // and 5, printed as "version 2.14 build 5".
      return Format("version %.2f build %u", (v >> 16) / 100.0, v & 0xFFFFu);
    }
    case CaptureKind::kUnitCode: {
      const CaptureUnitCode u = As<CaptureUnitCode>(p);
      return Format("sub-unit %u result %d", u.subUnitId, u.result);
    }
    case CaptureKind::kLost: {
      const CaptureLost l = As<CaptureLost>(p);
      return Format("%u records (%u bytes) not recorded: the buffer was full or a write failed",
                    l.records, l.bytes);
    }
  }
  return "";
}

void ListRecord(std::ostream& out, const CaptureRecord& record, const std::string& driver,
                uint64_t firstMonoNs, const ListOptions& options) {
  const CaptureRecordHeader& h = record.header;
  const uint32_t ms = h.localMs;
  const uint64_t mono = h.monoNs;
  // The subtraction is unsigned, so a record with an earlier clock value than the first shows 0
  // instead of a huge number.
  const double since = mono >= firstMonoNs ? static_cast<double>(mono - firstMonoNs) / 1e9 : 0.0;
  // The local time is split from milliseconds since midnight: 34215678 becomes 09:30:15.678.
  out << Format("%08u %02u:%02u:%02u.%03u %12.6f %s %-10s %7u ", h.localDate, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000, since, driver.c_str(),
                CaptureKindName(h.kind), h.length)
      << DescribePayload(record) << "\n";
  // With records on, a frame is decoded a second time, now to collect its lines; the summary
  // returned again is dropped because DescribePayload has already printed it.
  if (!options.records) return;
  std::string lines;
  const uint8_t* p = record.payload;
  if (h.kind == static_cast<uint8_t>(CaptureKind::kPushedFrame)) {
    const CapturePushedFrame f = As<CapturePushedFrame>(p);
    DescribeFrame(f.kind, p + sizeof f, h.length - static_cast<uint32_t>(sizeof f), true, &lines);
  } else if (h.kind == static_cast<uint8_t>(CaptureKind::kPulledFrame)) {
    const CapturePulledFrame f = As<CapturePulledFrame>(p);
    DescribeFrame(f.kind, p + sizeof f, h.length - static_cast<uint32_t>(sizeof f), true, &lines);
  }
  out << lines;
}
