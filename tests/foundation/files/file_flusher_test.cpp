// The file flusher: flushes at once with interval 0, one flush per listed
// opening of a file however many writes, files closed or reopened while
// listed, the background flush, and tasks run until done or cancelled.
#include "foundation/file_flusher.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

TEST(FileFlusherTest, IntervalZeroFlushesEveryWriteAtOnce) {
  TempDir dir;
  MFileFlusher flusher;
  MFile file;
  ASSERT_EQ(file.Create(dir / "a"), 1);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(file.WriteAt(i, "x", 1), 1);
    flusher.Written(file);
  }
  flusher.WrittenLazily(file);  // a file the rule never flushes: kept for SyncAll at 0
  EXPECT_EQ(flusher.InlineSyncs(), 5);
  flusher.SyncAll();
  EXPECT_EQ(flusher.InlineSyncs(), 6);
  EXPECT_EQ(flusher.BackgroundSyncs(), 0);
}

TEST(FileFlusherTest, EachOpeningIsListedOnceAndFlushedEvenAfterItsFileIsClosed) {
  TempDir dir;
  MFileFlusher flusher;
  flusher.SetInterval(60 * 60 * 1000);  // the thread never comes to it here
  MFile file;
  ASSERT_EQ(file.Create(dir / "a"), 1);
  const uint64_t first = file.OpenId();
  for (int i = 0; i < 100; ++i) flusher.Written(file);
  file.Close();
  ASSERT_EQ(file.Create(dir / "b"), 1);  // the same object on another file
  EXPECT_NE(file.OpenId(), first);
  flusher.Written(file);
  flusher.WrittenLazily(file);
  file.Close();
  EXPECT_EQ(flusher.InlineSyncs(), 0);
  flusher.SyncAll();
  EXPECT_EQ(flusher.InlineSyncs(), 2);
  flusher.SyncAll();
  EXPECT_EQ(flusher.InlineSyncs(), 2);
}

TEST(FileFlusherTest, ListedFilesAreFlushedInTheBackground) {
  TempDir dir;
  MFileFlusher flusher;
  flusher.SetInterval(5);
  MFile file;
  ASSERT_EQ(file.Create(dir / "a"), 1);
  flusher.Written(file);
  EXPECT_TRUE(WaitFor([&] { return flusher.BackgroundSyncs() == 1; }));
  EXPECT_EQ(flusher.InlineSyncs(), 0);
}

class CountingTask : public MFlushTask {
 public:
  explicit CountingTask(int doneAfter) : doneAfter_(doneAfter) {}
  bool Run() override { return ++runs >= doneAfter_; }
  std::atomic<int> runs{0};

 private:
  int doneAfter_;
};

TEST(FileFlusherTest, TasksRunUntilDoneAndNotAfterCancel) {
  MFileFlusher flusher;
  CountingTask finite(3);
  CountingTask endless(1 << 30);
  flusher.Schedule(&finite);
  flusher.Schedule(&endless);
  ASSERT_TRUE(WaitFor([&] { return finite.runs == 3 && endless.runs >= 3; }));
  flusher.Cancel(&endless);
  const int cancelledAt = endless.runs;
  // Passes go on for another task; neither finished task runs again.
  CountingTask probe(3);
  flusher.Schedule(&probe);
  ASSERT_TRUE(WaitFor([&] { return probe.runs == 3; }));
  EXPECT_EQ(finite.runs, 3);
  EXPECT_EQ(endless.runs, cancelledAt);
}

}  // namespace
