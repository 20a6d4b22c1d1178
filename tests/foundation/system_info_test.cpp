// MSystemInfo: the program directory.
#include "foundation/system_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(SystemInfoTest, ProgramDirectoryIsTheExecutablesWithASlash) {
  MSystemInfo::Record();
  const std::string directory = MSystemInfo::ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  // canonical resolves symbolic links and gives a directory path without a trailing slash, so the
  // slash is added before comparing.
  EXPECT_EQ(directory, std::filesystem::canonical(ZARNI_BIN_DIR).string() + "/");
  EXPECT_TRUE(std::filesystem::exists(directory + "foundation_test"));

  MSystemInfo::SetProgramDirectory("/opt/zarni/");
  EXPECT_EQ(MSystemInfo::ProgramDirectory(), "/opt/zarni/");
  // Record works the directory out again and overwrites one set by hand, so SetProgramDirectory
  // has to come after it to last.
  MSystemInfo::Record();
  EXPECT_EQ(MSystemInfo::ProgramDirectory(), directory);
}

}  // namespace
