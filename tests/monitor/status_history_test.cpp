// The status page's history and its one answer: the ring keeps the newest
// samples of what happened between readings, the JSON gives the samples
// after a sequence, and /page's text joins the three parts into one object
// a real parser reads.
#include "SrvUnit/monitor/status_history.h"

#include <gtest/gtest.h>

#include <string>

#include "SrvUnit/monitor/status_page.h"
#include "support/flat_json.h"
#include "support/temp_dir.h"

namespace {

// Applied, unchanged, sent and dropped are running totals, as the unit counts them; the history
// turns them into differences. The queue's fill is a level at that moment.
UnitStatus Reading(int64_t seconds, uint64_t applied, uint64_t unchanged, uint64_t sent,
                   uint64_t dropped, uint64_t fillFrames) {
  UnitStatus s;
  s.nowSeconds = seconds;
  s.quotesApplied = applied;
  s.quotesUnchanged = unchanged;
  s.datagramsSent = sent;
  s.drivers.resize(2);
  // The drops sit on the second driver, so a history that looked at the first one alone would miss
  // them.
  s.drivers[1].framesDropped = dropped;
  s.queueFillRecords = fillFrames;
  // A fixed 100 bytes a frame lets the tests derive the bytes: 3 frames are 300.
  s.queueFillBytes = fillFrames * 100;
  s.queueCapacityBytes = 10240000;
  return s;
}

TEST(StatusHistoryTest, SamplesCountWhatHappenedBetweenReadingsAndTheRingKeepsTheNewest) {
  MStatusHistory history(4);
  history.Record(Reading(1000, 10, 5, 7, 0, 0));  // the base: no sample
  EXPECT_TRUE(history.Samples().empty());
  history.Record(Reading(1005, 110, 25, 207, 1, 3));
  // An ignored reading must not become the new base either. The next sample shows this: it spans
  // 1011 - 1005 = 6 seconds and has 300 - 207 = 93 datagrams, both counted from the reading before
  // this one.
  history.Record(Reading(1005, 999, 999, 999, 9, 9));  // no time passed: ignored
  history.Record(Reading(1011, 50, 25, 300, 1, 0));    // applied went back: 0, not a wrap
  auto samples = history.Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].sequence, 1u);
  EXPECT_EQ(samples[0].endSeconds, 1005);
  EXPECT_EQ(samples[0].spanSeconds, 5);
  // (110 + 25) - (10 + 5) = 120.
  EXPECT_EQ(samples[0].quotes, 120u);  // applied and unchanged
  EXPECT_EQ(samples[0].datagrams, 200u);
  EXPECT_EQ(samples[0].framesDropped, 1u);
  EXPECT_EQ(samples[0].queueFillFrames, 3u);
  EXPECT_EQ(samples[0].queueFillBytes, 300u);
  EXPECT_EQ(samples[1].spanSeconds, 6);
  EXPECT_EQ(samples[1].quotes, 0u);
  EXPECT_EQ(samples[1].datagrams, 93u);

  // These add sequences 3 to 7, ending at 1016 to 1036 with one more datagram each. With room for
  // four, 1 to 3 fall out, and the numbering goes on rather than restarting with the ring.
  for (int n = 1; n <= 5; ++n) history.Record(Reading(1011 + 5 * n, 50, 25, 300 + n, 1, 0));
  samples = history.Samples();
  ASSERT_EQ(samples.size(), 4u);  // 7 made, the ring holds 4
  EXPECT_EQ(samples.front().sequence, 4u);
  EXPECT_EQ(samples.back().sequence, 7u);
  EXPECT_EQ(samples.back().endSeconds, 1036);
  EXPECT_EQ(samples.back().datagrams, 1u);
}

// A reading whose hops carry the last minute's figures; `total` the total
// hop's (count, p50 µs, p99 µs).
UnitStatus WithHops(UnitStatus s, bool enabled, uint64_t count, double p50, double p99) {
  // The other hops get figures of their own (999, 1, 2), so a sample that took the wrong hop, or
  // added them up, would not match.
  s.latencyEnabled = enabled;
  for (const char* name : {"queue", "store", "send", "total"}) {
    UnitStatus::HopLatency hop;
    hop.hop = name;
    const bool total = hop.hop == "total";
    hop.lastMinuteCount = total ? count : 999;
    hop.lastMinuteP50Us = total ? p50 : 1;
    hop.lastMinuteP99Us = total ? p99 : 2;
    hop.lastMinuteMaxUs = 5000;
    s.hops.push_back(hop);
  }
  return s;
}

TEST(StatusHistoryTest, ASampleKeepsTheTotalHopsPercentilesOfTheMinuteAtItsEnd) {
  MStatusHistory history(8);
  history.Record(WithHops(Reading(1000, 0, 0, 0, 0, 0), true, 10, 1, 2));  // the base
  // Microseconds become whole nanoseconds: 69.7 gives 69700 and 412.25 gives 412250.
  history.Record(WithHops(Reading(1005, 5, 0, 5, 0, 0), true, 1200, 69.7, 412.25));
  history.Record(WithHops(Reading(1010, 5, 0, 5, 0, 0), true, 0, 0, 0));    // a quiet minute
  history.Record(WithHops(Reading(1015, 5, 0, 5, 0, 0), false, 50, 3, 4));  // latency off
  history.Record(Reading(1020, 5, 0, 5, 0, 0));                             // no hops at all
  history.Record(WithHops(Reading(1025, 5, 0, 5, 0, 0), true, 7, 0.0625, 2500000));
  const auto samples = history.Samples();
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[0].latencyCount, 1200u);  // the total hop's, not another's
  EXPECT_EQ(samples[0].totalP50Ns, 69700u);
  EXPECT_EQ(samples[0].totalP99Ns, 412250u);
  // A minute without records, latency switched off and a reading without hops all give the same
  // zeros, yet each still makes a sample, so the sequence has no holes. The 50, 3 and 4 of the
  // second case must not come through while latency is off.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(samples[n].latencyCount, 0u);
    EXPECT_EQ(samples[n].totalP50Ns, 0u);
    EXPECT_EQ(samples[n].totalP99Ns, 0u);
  }
  // 0.0625 µs is 62.5 ns, which cutting off would make 62.
  EXPECT_EQ(samples[4].totalP50Ns, 63u);  // to the nearest nanosecond
  // 2.5 seconds in nanoseconds is beyond a signed 32-bit integer (2147483647).
  EXPECT_EQ(samples[4].totalP99Ns, 2500000000u);

  TempDir dir;
  // Sequences start at 1, so asking for what comes after 0 returns everything the ring holds.
  auto all = FlattenJson(dir.Path(), history.Json(0));
  EXPECT_EQ(all["samples.0.total_count"], "1200");
  EXPECT_EQ(all["samples.0.total_p50_ns"], "69700");
  EXPECT_EQ(all["samples.0.total_p99_ns"], "412250");
  EXPECT_EQ(all["samples.1.total_count"], "0");
  EXPECT_EQ(all["samples.4.total_p99_ns"], "2500000000");
}

TEST(StatusHistoryTest, TheJsonGivesTheSamplesAfterASequence) {
  MStatusHistory history(8);
  TempDir dir;
  // Before any reading the answer is still a complete object, with "last" at 0 and no samples.
  auto all = FlattenJson(dir.Path(), history.Json(0));
  EXPECT_EQ(all["last"], "0");
  EXPECT_EQ(all.count("samples.0.seq"), 0u);
  EXPECT_EQ(all["interval_seconds"], std::to_string(MStatusHistory::kIntervalSeconds));
  EXPECT_EQ(all["capacity"], "8");
  // The first reading is only the base, so four readings make three samples, ending at 2005, 2010
  // and 2015. Each has 10 quotes and 4 datagrams, while the queue's frames are the reading's own
  // level, 3 in the last.
  for (int n = 0; n < 4; ++n) history.Record(Reading(2000 + 5 * n, 10 * n, 0, 4 * n, 0, n));
  all = FlattenJson(dir.Path(), history.Json(0));
  EXPECT_EQ(all["last"], "3");
  EXPECT_EQ(all["queue_capacity_bytes"], "10240000");
  EXPECT_EQ(all["samples.0.seq"], "1");
  EXPECT_EQ(all["samples.2.seq"], "3");
  EXPECT_EQ(all["samples.2.t"], "2015");
  EXPECT_EQ(all["samples.2.span"], "5");
  EXPECT_EQ(all["samples.2.quotes"], "10");
  EXPECT_EQ(all["samples.2.datagrams"], "4");
  EXPECT_EQ(all["samples.2.queue_frames"], "3");
  EXPECT_EQ(all["samples.2.queue_bytes"], "300");
  auto newer = FlattenJson(dir.Path(), history.Json(2));
  EXPECT_EQ(newer["samples.0.seq"], "3");
  EXPECT_EQ(newer.count("samples.1.seq"), 0u);
  // "last" stays at 3 although no sample is returned, so a page that is up to date keeps its
  // place.
  auto none = FlattenJson(dir.Path(), history.Json(3));
  EXPECT_EQ(none["last"], "3");
  EXPECT_EQ(none.count("samples.0.seq"), 0u);
  // A sequence beyond the last (the page watched another process): nothing
  // newer, and "last" tells the page to start again.
  EXPECT_EQ(FlattenJson(dir.Path(), history.Json(99)).count("samples.0.seq"), 0u);
}

TEST(StatusHistoryTest, ThePageAnswerIsOneObjectOfItsThreeParts) {
  MStatusHistory history(4);
  history.Record(Reading(1000, 0, 0, 0, 0, 0));
  history.Record(Reading(1005, 5, 0, 5, 0, 0));
  // The third part ends in a newline of its own, and the joined text must still parse as one
  // object.
  const std::string text = StatusPageJson(FormatStatusJson(Reading(1005, 5, 0, 5, 0, 0)),
                                          history.Json(0), "{\"quotes\":[{\"code\":\"IF01\"}]}\n");
  EXPECT_EQ(text.back(), '\n');
  TempDir dir;
  auto page = FlattenJson(dir.Path(), text);
  EXPECT_EQ(page["status.time.epoch_seconds"], "1005");
  EXPECT_EQ(page["history.samples.0.quotes"], "5");
  // The first "quotes" is the name of the part in the answer, the second the array inside that
  // part.
  EXPECT_EQ(page["quotes.quotes.0.code"], "IF01");
}

// Text that is not wholly decimal digits counts as 0, which asks for all samples; signs, spaces,
// exponents and percent escapes are not interpreted. Leading zeros are accepted. The length is
// bounded as well: eighteen nines pass, while the 19-digit number gives 0 although it would fit
// into 64 bits.
TEST(StatusHistoryTest, TheSinceParameterIsADecimalSequenceOrNothing) {
  const struct {
    const char* text;
    uint64_t after;
  } cases[] = {{"", 0},
               {"0", 0},
               {"17", 17},
               {"000042", 42},
               {"-1", 0},
               {"1e3", 0},
               {" 5", 0},
               {"5 ", 0},
               {"0x10", 0},
               {"999999999999999999", 999999999999999999ull},
               {"1234567890123456789", 0},
               {"%31", 0}};
  for (const auto& c : cases) EXPECT_EQ(HistoryAfterParameter(c.text), c.after) << c.text;
}

}  // namespace
