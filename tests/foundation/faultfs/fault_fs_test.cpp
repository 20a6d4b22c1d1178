// The write-fault injector itself: a full disk, an I/O error and a disk that
// fills up part way, seen through MFile as the unit sees them.
#include "support/faultfs/fault_fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "foundation/error_code.h"
#include "foundation/file.h"
#include "support/temp_dir.h"

namespace {

class FaultFsTest : public ::testing::Test {
 protected:
  void TearDown() override { FaultFsClear(); }
  TempDir dir_;
};

TEST_F(FaultFsTest, RefusesWritesUnderThePrefixOnly) {
  MFile inside, outside;
  TempDir other;
  ASSERT_EQ(inside.Create(dir_ / "a.kdt"), 1);
  ASSERT_EQ(outside.Create(other / "b.kdt"), 1);
  FaultFsSet(kFaultEnospc, dir_.Path().c_str(), 0);
  const std::string bytes(100, 'x');
  EXPECT_EQ(inside.WriteAt(0, bytes.data(), 100), MErrorCode::FromErrno(ENOSPC));
  EXPECT_EQ(outside.WriteAt(0, bytes.data(), 100), 100);
  FaultFsSet(kFaultEio, dir_.Path().c_str(), 0);
  EXPECT_EQ(inside.WriteAt(0, bytes.data(), 100), MErrorCode::FromErrno(EIO));
  FaultFsClear();
  EXPECT_EQ(inside.WriteAt(0, bytes.data(), 100), 100);
  EXPECT_GE(FaultFsRefusals(), 2);
}

TEST_F(FaultFsTest, QuotaWritesPartThenFails) {
  MFile file;
  ASSERT_EQ(file.Create(dir_ / "a.kdt"), 1);
  FaultFsSet(kFaultQuota, dir_.Path().c_str(), 60);
  const std::string bytes(100, 'x');
  EXPECT_EQ(file.WriteAt(0, bytes.data(), 100), MErrorCode::FromErrno(ENOSPC));
  EXPECT_EQ(file.Size(), 60);
}

}  // namespace
