// The quote table's writes: the flush to disk after every record with
// SyncIntervalMs 0 and in the background by default, and mavnowex.kdt
// written one row at a time with the bytes of a whole-table rewrite.
#include <filesystem>

#include "SrvUnit/store/write_rule.h"
#include "base_market.h"
#include "foundation/file_flusher.h"

namespace {

struct SyncCase {
  const char* settings;
  bool inlineFlushes;  // one fdatasync per changed record, on the update path
};

TEST_F(BaseDataTest, ChangedRecordsAreFlushedAtOnceOrInTheBackground) {
  const SyncCase cases[] = {{"SyncIntervalMs = 0", true}, {"", false}};
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.settings);
    StartMarket(PlainRows(2), c.settings);
    const int64_t inlineBefore = TheFileFlusher().InlineSyncs();
    const int64_t backgroundBefore = TheFileFlusher().BackgroundSyncs();
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(UpdateBase(MakeQuote(i % 2, 36000 + i, 100 + i)), 1);
    if (c.inlineFlushes) {
      EXPECT_EQ(TheFileFlusher().InlineSyncs() - inlineBefore, 50);
    } else {
      EXPECT_EQ(TheFileFlusher().InlineSyncs(), inlineBefore);
      WaitFor([&] { return TheFileFlusher().BackgroundSyncs() != backgroundBefore; });
      EXPECT_GT(TheFileFlusher().BackgroundSyncs(), backgroundBefore);
    }
    Base().Reset();
  }
}

TEST_F(BaseDataTest, DailyReferenceChangeWritesItsRowWithTheWholeTablesBytes) {
  StartMarket(PlainRows(3));
  auto wholeTable = [&] { return Bytes(Ex(0)) + Bytes(Ex(1)) + Bytes(Ex(2)); };
  ASSERT_EQ(Mavnowex(), wholeTable());
  // A marker in row 0's place survives a change of row 2: only row 2 is written.
  std::string file = Mavnowex();
  file.replace(0, 4, "MARK");
  WriteFile(Realtime("mavnowex.kdt"), file);
  DecodedQuote q = MakeQuote(2, 36010, 120);
  q.limitUp = 39999;
  ASSERT_EQ(UpdateBase(q), 1);
  file = Mavnowex();
  EXPECT_EQ(file.substr(0, 4), "MARK");
  EXPECT_EQ(file.substr(48), Bytes(Ex(2)));
  EXPECT_EQ(file.substr(4), wholeTable().substr(4));
}

TEST_F(BaseDataTest, UnwritableQuoteFilesAreNotWaitedForOnTheUpdatePath) {
  StartMarket(PlainRows(2));
  const int64_t waits = WriteRuleWaits();
  Base().CloseFile();
  std::filesystem::remove(Realtime("mavnow.kdt"));
  std::filesystem::create_directory(Realtime("mavnow.kdt"));
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(UpdateBase(MakeQuote(1, 36000 + i, 100 + i)), 1);
  EXPECT_EQ(WriteRuleWaits(), waits);
  EXPECT_EQ(LevelLog::Count("<DataIO>写入mavnow文件发生错误["), 1);
}

}  // namespace
