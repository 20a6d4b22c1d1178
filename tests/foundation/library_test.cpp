// MLibrary over a real shared object built beside the tests.
#include "foundation/library.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/error_code.h"

namespace {

using AddFn = int32_t (*)(int32_t, int32_t);

// The object can be queried in every state: before a load and after an unload, Find gives null
// instead of failing.
TEST(LibraryTest, LoadsAndFindsEntryPoints) {
  MLibrary library;
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.Find("SampleAdd"), nullptr);
  ASSERT_EQ(library.Load(FOUNDATION_TEST_LIB), 1) << library.LastErrorText();
  EXPECT_TRUE(library.IsLoaded());
  EXPECT_TRUE(library.LastErrorText().empty());

  // The cast checks nothing, so AddFn has to match the signature of SampleAdd. The lookup by plain
  // name works because the sample declares it extern "C", which keeps the name unmangled.
  auto add = reinterpret_cast<AddFn>(library.Find("SampleAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(library.Find("NoSuchEntry"), nullptr);
  EXPECT_EQ(library.Find(nullptr), nullptr);

  library.Unload();
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.Find("SampleAdd"), nullptr);
  // A second Unload with nothing loaded must do no harm.
  library.Unload();
}

TEST(LibraryTest, MissingFileGivesTheSystemError) {
  MLibrary library;
  const std::string path = "/nonexistent-dir/libmissing.so";
  // The failure comes back as an errno-based code that GetText can turn into words, while
  // LastErrorText keeps the detail, here the file name.
  const int32_t result = library.Load(path);
  EXPECT_EQ(result, MErrorCode::FromErrno(ENOENT));
  EXPECT_EQ(MErrorCode::GetText(result), "<Linux>No such file or directory.");
  EXPECT_NE(library.LastErrorText().find("libmissing.so"), std::string::npos)
      << library.LastErrorText();
  EXPECT_FALSE(library.IsLoaded());

  // A later successful load forgets the failure.
  ASSERT_EQ(library.Load(FOUNDATION_TEST_LIB), 1);
  EXPECT_TRUE(library.LastErrorText().empty());
}

TEST(LibraryTest, FileThatIsNoLibrary) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "zarni_library_test_not_elf.so";
  {
    // The file exists and can be read, so Load has to fail on its content, unlike the missing path
    // above.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a shared object\n", file);
    std::fclose(file);
  }
  MLibrary library;
  const int32_t result = library.Load(path.string());
  std::filesystem::remove(path);
  // Error results are negative as int32_t. The cast lets the range be checked from both ends: a
  // plain -1 would become 0xFFFFFFFF and fail the upper bound.
  const uint32_t code = static_cast<uint32_t>(result);
  EXPECT_GE(code, 0x80000000u);  // a system-error code
  EXPECT_LT(code, 0xA0000000u);
  EXPECT_FALSE(library.LastErrorText().empty());
  EXPECT_FALSE(library.IsLoaded());
}

TEST(LibraryTest, LoadReplacesTheLoadedLibrary) {
  MLibrary library;
  ASSERT_EQ(library.Load(FOUNDATION_TEST_LIB), 1);
  // Load gives up the current library even when the new one cannot be opened, so entry points
  // found earlier must not be used after a failed Load.
  EXPECT_LT(library.Load("/nonexistent-dir/libmissing.so"), 0);
  EXPECT_FALSE(library.IsLoaded());  // the first one was unloaded
}

}  // namespace
