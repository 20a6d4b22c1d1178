// The list of the day's real-time files: each path it builds is the one the
// settings give the table that writes the file.
#include "SrvUnit/store/realtime_files.h"

#include <gtest/gtest.h>

#include "SrvUnit/config/config_io.h"
#include "support/store_fixture.h"

namespace {

class RealtimeFilesTest : public StoreFixture {};

TEST_F(RealtimeFilesTest, PathsAreTheSettingsPaths) {
  Settings();
  MConfigIO& config = ConfigIO();
  const struct {
    RealtimeFile file;
    std::string path;
  } cases[] = {
      {RealtimeFile::kMavinfo, config.GetMavinfoPath()},
      {RealtimeFile::kMavnow, config.GetMavnowPath()},
      {RealtimeFile::kMavnowex, config.GetMavnowexPath()},
      {RealtimeFile::kMavhisn, config.GetMavhisnPath()},
      {RealtimeFile::kMavhisn2, config.GetMavhisn2Path()},
      {RealtimeFile::kMavtl, config.GetMavtlPath()},
      {RealtimeFile::kMavtran, config.GetMavtranPath()},
  };
  ASSERT_EQ(std::size(cases), std::size(kRealtimeFiles));
  for (const auto& c : cases) {
    EXPECT_EQ(RealtimeFilePath(RealtimeFileOf(c.file)), c.path);
    EXPECT_EQ(c.path, Realtime(RealtimeFileOf(c.file).name));
  }
}

}  // namespace
