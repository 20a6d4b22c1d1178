// The pure parts of the service manager: line formatting, level names, the
// status answer and the answer frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "servicemgr/console_protocol.h"
#include "servicemgr/log_format.h"
#include "servicemgr/status_text.h"
#include "zarni/config_record.h"
#include "zarni/driver_api.h"

namespace zarni::svc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Calls the formatting, parsing and framing functions directly with fixed input and compares the
// exact text or values they return. Log lines are built from this one fixed time stamp, so the
// expected strings can be written out in full. Status answers are made from a TableSnapshot filled
// by hand, with Reported supplying units that have sent a report. Frames go through the encoder
// and back through a FrameDecoder, which keeps unfinished bytes between calls.
const LogStamp kStamp{2025, 3, 4, 9, 5, 7, 42};

TEST(LogFormatTest, OneLinePerTextLineWithTheSamePrefix) {
  struct Case {
    std::string text;
    std::string lines;
  };
  const std::string p = "2025-03-04 09:05:07.042 WARN   [unit]";
  // CRLF, LF and a lone CR each count as one line break, so "a\r\nb\nc\rd" gives four lines.
  // Breaks at the end are dropped, but an empty line in the middle is kept. Empty text still gives
  // one line, which ends at the bracket with no space after it.
  const Case cases[] = {
      {"plain", p + " plain\n"},
      {"ends in crlf\r\n\r\n", p + " ends in crlf\n"},
      {"a\r\nb\nc\rd", p + " a\n" + p + " b\n" + p + " c\n" + p + " d\n"},
      {"a\n\nb", p + " a\n" + p + "\n" + p + " b\n"},
      {"", p + "\n"},
      {"\r\n", p + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLines(kStamp, LogLevel::kWarning, "unit", c.text, false), c.lines) << c.text;
  }
}

TEST(LogFormatTest, JournalPrefixIsTheSyslogPriorityOfTheLevel) {
  // The numbers do not follow the order of the levels: a report gets 5, syslog's notice, which
  // lies between warning 4 and info 6.
  const std::pair<LogLevel, std::string> cases[] = {
      {LogLevel::kView, "<7>2025-03-04 09:05:07.042 VIEW   [u] x\n"},
      {LogLevel::kInfo, "<6>2025-03-04 09:05:07.042 INFO   [u] x\n"},
      {LogLevel::kWarning, "<4>2025-03-04 09:05:07.042 WARN   [u] x\n"},
      {LogLevel::kError, "<3>2025-03-04 09:05:07.042 ERROR  [u] x\n"},
      {LogLevel::kReport, "<5>2025-03-04 09:05:07.042 REPORT [u] x\n"},
  };
  for (const auto& [level, line] : cases) {
    EXPECT_EQ(FormatLogLines(kStamp, level, "u", "x", true), line);
  }
  // The priority is repeated on the second line because the journal reads it from each line
  // separately.
  EXPECT_EQ(FormatLogLines(kStamp, LogLevel::kInfo, "u", "a\nb", true),
            "<6>2025-03-04 09:05:07.042 INFO   [u] a\n<6>2025-03-04 09:05:07.042 INFO   [u] b\n");
}

TEST(LogFormatTest, LevelNamesInAnyCase) {
  EXPECT_EQ(ParseLogLevel("view"), LogLevel::kView);
  EXPECT_EQ(ParseLogLevel("Info"), LogLevel::kInfo);
  EXPECT_EQ(ParseLogLevel("WARN"), LogLevel::kWarning);
  EXPECT_EQ(ParseLogLevel("warning"), LogLevel::kWarning);
  EXPECT_EQ(ParseLogLevel("error"), LogLevel::kError);
  EXPECT_EQ(ParseLogLevel("REPORT"), LogLevel::kReport);
  // A name must match as a whole: neither a shortened name nor one with a trailing space is
  // accepted, and the result is then empty, not a default level.
  EXPECT_EQ(ParseLogLevel("INF"), std::nullopt);
  EXPECT_EQ(ParseLogLevel("INFO "), std::nullopt);
  EXPECT_EQ(ParseLogLevel(""), std::nullopt);
}

UnitRecord Reported(uint16_t id, const void* data, size_t length) {
  UnitRecord unit;
  unit.id = id;
  unit.name = "u" + std::to_string(id);
  unit.infoKnown = true;
  unit.infoLength = static_cast<int32_t>(length);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The bytes are copied, so the record passed in need not outlive the call.
  unit.info.assign(bytes, bytes + length);
  return unit;
}

TEST(StatusTextTest, FieldsThatFillTheirWidthAreCutAtIt) {
  ConfigRecord record;
  std::memset(&record, 'A', sizeof record);  // no NUL anywhere
  // A different letter in the second path shows where each field ends: reading past a field's
  // width would add characters before the newline the checks expect.
  std::memset(record.secondDriverPath, 'B', sizeof record.secondDriverPath);
  // The numbers are set after the fill, which would otherwise overwrite them. The time 90000 is
  // printed with a leading zero, as 090000.
  record.openTime = 90000;
  record.driverMode = 0;
  TableSnapshot table;
  table.processRegistered = true;
  table.processName = "p";
  table.units.push_back(Reported(1, &record, sizeof record));
  std::string text = FormatStatus(table, SteadyTime{}, 1);
  EXPECT_THAT(text, HasSubstr("    driver path:        " + std::string(80, 'A') + "\n"));
  EXPECT_THAT(text, HasSubstr("    second driver path: " + std::string(80, 'B') + "\n"));
  EXPECT_THAT(text, HasSubstr("    open time:          090000\n"));
  EXPECT_THAT(text, HasSubstr("    driver mode:        0\n"));
  EXPECT_THAT(text, HasSubstr(", file " + std::string(256, 'A') + "\n"));
}

TEST(StatusTextTest, ReportsOfOtherLengths) {
  DriverStatusRecord stopped{};
  // The text looks like a driver path, but 20 bytes are not the length of a known record. The
  // answer must give only the kind and size and not read fields from it.
  char shortReport[20] = "/opt/drv.so";
  TableSnapshot table;
  table.processRegistered = true;
  table.units.push_back(Reported(1, shortReport, sizeof shortReport));
  table.units.push_back(Reported(2, &stopped, sizeof stopped));
  // This unit has sent no report: infoKnown keeps its default, and the unit is still listed with
  // its name and type.
  UnitRecord silent;
  silent.id = 3;
  silent.name = "quiet";
  table.units.push_back(silent);
  std::string text = FormatStatus(table, SteadyTime{}, 1);
  EXPECT_THAT(text,
              HasSubstr("unit 1 \"u1\" type 0x0000: unknown\n  status report: kind 0, 20 bytes"));
  EXPECT_THAT(text, Not(HasSubstr("driver path")));
  EXPECT_THAT(text, HasSubstr("    driver running:     no\n"));
  EXPECT_THAT(text, HasSubstr("unit 3 \"quiet\" type 0x0000: unknown\n"));
}

TEST(ConsoleProtocolTest, FramesSurviveAnySplitAndBadFramesAreRefused) {
  // Four frames, one with an empty payload, which must come out as a frame of its own and not be
  // skipped.
  std::string answer = EncodeFrame(kFrameOutput, "hello ") + EncodeFrame(kFrameError, "") +
                       EncodeFrame(kFrameOutput, "world") + EncodeResult(-1);
  // The answer is cut at every position, both ends included, so a cut falls inside each header and
  // each payload, and one part may be empty. A new decoder per cut keeps leftovers of one round
  // out of the next.
  for (size_t split = 0; split <= answer.size(); ++split) {
    FrameDecoder decoder;
    decoder.Feed(answer.data(), split);
    std::vector<FrameDecoder::Frame> frames;
    FrameDecoder::Frame frame;
    while (decoder.Next(&frame) == FrameDecoder::Status::kFrame) frames.push_back(frame);
    // The frames drained before this call are whole; the rest of a cut frame arrives here and must
    // join the bytes the decoder kept.
    decoder.Feed(answer.data() + split, answer.size() - split);
    while (decoder.Next(&frame) == FrameDecoder::Status::kFrame) frames.push_back(frame);
    ASSERT_EQ(frames.size(), 4u) << split;
    EXPECT_EQ(frames[0].payload + frames[2].payload, "hello world");
    EXPECT_EQ(frames[1].type, kFrameError);
    EXPECT_EQ(DecodeResult(frames[3].payload), -1);
    EXPECT_TRUE(decoder.Empty());
  }
  // An unknown type, a result with a three-byte payload, and a length of all ones, which must be
  // refused from the header alone instead of waiting for more bytes. The explicit sizes 5 and 8
  // are needed because a string built from the literal alone would stop at its first NUL.
  for (std::string bad : {std::string("X\0\0\0\0", 5), std::string("R\3\0\0\0abc", 8),
                          std::string("O\xff\xff\xff\xff", 5)}) {
    FrameDecoder decoder;
    decoder.Feed(bad.data(), bad.size());
    FrameDecoder::Frame frame;
    EXPECT_EQ(decoder.Next(&frame), FrameDecoder::Status::kBad);
  }
}

TEST(ConsoleProtocolTest, WordsAreSplitOnBlanks) {
  // Spaces and tabs both separate words, and a run of them counts as one gap. Blanks at the start
  // or end give no empty words, so a line of blanks alone gives an empty list.
  EXPECT_EQ(SplitWords("  print \t mavnow IF2503 "),
            (std::vector<std::string>{"print", "mavnow", "IF2503"}));
  EXPECT_TRUE(SplitWords(" \t ").empty());
}

}  // namespace
}  // namespace zarni::svc
