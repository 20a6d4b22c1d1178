// MFile on real files, the path operations and the directory listing, each in a
// fresh temporary directory.
#include "foundation/file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/error_code.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Failures come back as the call's own return value, so each expected result is built by the same
// conversion from an errno. The tests then name the cause and do not depend on how the code is
// encoded.
int32_t Code(int err) { return MErrorCode::FromErrno(err); }

// Fills a string with a run that repeats every 97 bytes. Since 97 divides no power of two, a block
// lost, doubled or misplaced at such a buffer boundary changes the content. A shorter result is a
// prefix of a longer one with the same seed, which the SetLength test relies on.
std::string Bytes(std::size_t count, char seed) {
  std::string text(count, '\0');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>(seed + i % 97);
  return text;
}

// ---------------------------------------------------------------------------
// Open, Create and the transfers

TEST(MFileTest, OpenOfMissingFileFailsWithNotFoundAndCreatesNothing) {
  TempDir dir;
  MFile file;
  // One object goes through the three access modes in turn, so a failed open must leave it closed,
  // nameless and usable for the next attempt.
  for (uint32_t flags : {kFileReadShared, kFileWriteShared, kFileReadWriteShared}) {
    EXPECT_EQ(file.Open(dir / "missing.dat", flags), Code(ENOENT));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Name(), "");
  }
  EXPECT_FALSE(fs::exists(dir / "missing.dat"));
}

TEST(MFileTest, CreateOfExistingFileFailsWithExistsAndLeavesItAlone) {
  TempDir dir;
  WriteFile(dir / "a.dat", "keep");
  MFile file;
  // Create is exclusive: an existing file is neither opened nor cut to zero length.
  EXPECT_EQ(file.Create(dir / "a.dat"), Code(EEXIST));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFile(dir / "a.dat"), "keep");
}

TEST(MFileTest, OpenOfDirectoryFails) {
  TempDir dir;
  MFile file;
  // On Linux the system's open() succeeds on a directory for reading, so this refusal needs a
  // check beyond that call.
  EXPECT_EQ(file.Open(dir.Path(), kFileReadShared), Code(EISDIR));
  EXPECT_FALSE(file.IsOpen());
}

TEST(MFileTest, WriteSeekReadAndTheEndOfTheFile) {
  TempDir dir;
  const std::string path = dir / "a.dat";
  MFile file;
  ASSERT_EQ(file.Create(path), 1);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Name(), path);
  EXPECT_EQ(file.Write("hello world", 11), 11);
  // Seek returns the resulting position, so seeking to the end also yields the length.
  EXPECT_EQ(file.Seek(0, kSeekEnd), 11);
  EXPECT_EQ(file.Size(), 11);

  char buffer[64] = {};
  EXPECT_EQ(file.Seek(0, kSeekBegin), 0);
  // Asking for 64 bytes when 11 remain is a short read, not an error; the next read returns 0 to
  // mark the end.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 11);
  EXPECT_EQ(std::string(buffer, 11), "hello world");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);  // at the end

  // The pointer stands at 11 after the reads, so going back 5 gives 6, where "world" begins.
  EXPECT_EQ(file.Seek(-5, kSeekCurrent), 6);
  EXPECT_EQ(file.Read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // A target before the start of the file is an error, not a clamp to 0.
  EXPECT_EQ(file.Seek(-1, kSeekBegin), Code(EINVAL));

  file.Flush();
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Name(), "");
  EXPECT_EQ(ReadFile(path), "hello world");
}

TEST(MFileTest, LargeTransfersCompleteWhole) {
  TempDir dir;
  const std::string content = Bytes(300000, 'a');
  MFile file;
  ASSERT_EQ(file.Create(dir / "big.dat"), 1);
  // One call must move the whole amount. The system may transfer less than requested at a time,
  // and callers compare the result with the full count.
  EXPECT_EQ(file.Write(content.data(), static_cast<uint32_t>(content.size())), 300000);
  std::string back(content.size(), '\0');
  EXPECT_EQ(file.Seek(0, kSeekBegin), 0);
  EXPECT_EQ(file.Read(back.data(), static_cast<uint32_t>(back.size())), 300000);
  EXPECT_EQ(back, content);
}

TEST(MFileTest, SeekPastTheSignedThirtyTwoBitRangeIsAnError) {
  TempDir dir;
  MFile file;
  ASSERT_EQ(file.Create(dir / "a.dat"), 1);
  // Positions are returned as int32_t, so 2147483647 is the last one that can be reported. One
  // more would turn negative and look like an error code, hence EOVERFLOW. Seeking there does not
  // need the file to be that long.
  EXPECT_EQ(file.Seek(INT32_MAX, kSeekBegin), INT32_MAX);
  EXPECT_EQ(file.Seek(1, kSeekCurrent), Code(EOVERFLOW));
}

TEST(MFileTest, OpenFlagsDecideTheAccess) {
  TempDir dir;
  const std::string path = dir / "a.dat";
  WriteFile(path, "abc");
  MFile file;
  char buffer[8];

  ASSERT_EQ(file.Open(path, kFileReadShared), 1);
  EXPECT_EQ(file.Read(buffer, 3), 3);
  EXPECT_LT(file.Write("x", 1), 0);

  ASSERT_EQ(file.Open(path, kFileWriteShared), 1);  // closes the previous one first
  EXPECT_LT(file.Read(buffer, 1), 0);
  // Opening for writing keeps the content and starts at offset 0, so this one byte turns "abc"
  // into "xbc".
  EXPECT_EQ(file.Write("x", 1), 1);

  ASSERT_EQ(file.OpenOrCreate(path), 1);
  EXPECT_EQ(file.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "xbc");
  // Reads and writes share one pointer. The three bytes just read left it at 3, so the write
  // appends and gives "xbcd".
  EXPECT_EQ(file.Write("d", 1), 1);
  file.Close();
  EXPECT_EQ(ReadFile(path), "xbcd");

  ASSERT_EQ(file.OpenOrCreate(dir / "new.dat"), 1);  // the writers' pattern creates it
  EXPECT_TRUE(fs::exists(dir / "new.dat"));
}

TEST(MFileTest, SetLengthCutsTheFileAndLeavesThePointerThere) {
  TempDir dir;
  const std::string path = dir / "a.dat";
  MFile file;
  ASSERT_EQ(file.Create(path), 1);
  ASSERT_EQ(file.Write(Bytes(100, 'a').data(), 100), 100);
  // The pointer moves from 100 back to 40, so the next two bytes land at 40 and 41 and the size
  // becomes 42. Had it stayed at 100, the write would leave a hole and a size of 102.
  EXPECT_EQ(file.SetLength(40), 1);
  EXPECT_EQ(file.Seek(0, kSeekCurrent), 40);
  EXPECT_EQ(file.Size(), 40);
  EXPECT_EQ(file.Write("xy", 2), 2);
  EXPECT_EQ(file.Size(), 42);
  EXPECT_EQ(file.SetLength(-1), Code(EINVAL));

  EXPECT_EQ(file.Seek(10, kSeekBegin), 10);
  // The cut is made at the current pointer, here 10, and the ten bytes left are the start of the
  // original pattern.
  EXPECT_EQ(file.SetEndOfFile(), 1);
  file.Close();
  EXPECT_EQ(ReadFile(path), Bytes(10, 'a'));
}

TEST(MFileTest, ReadAtAndWriteAtLeaveThePointer) {
  TempDir dir;
  MFile file;
  ASSERT_EQ(file.Create(dir / "a.dat"), 1);
  ASSERT_EQ(file.Write("0123456789", 10), 10);
  EXPECT_EQ(file.Seek(2, kSeekBegin), 2);
  // Offset 5 is given explicitly while the pointer stays at 2. The content becomes 01234AB789, so
  // four bytes read from offset 4 are "4AB7".
  EXPECT_EQ(file.WriteAt(5, "AB", 2), 2);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(4, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "4AB7");
  // Only offsets 8 and 9 remain, so 2 of the 16 requested bytes arrive; starting exactly at the
  // end gives 0.
  EXPECT_EQ(file.ReadAt(8, buffer, 16), 2);
  EXPECT_EQ(file.ReadAt(10, buffer, 16), 0);
  EXPECT_EQ(file.Seek(0, kSeekCurrent), 2);
  EXPECT_EQ(file.WriteAt(12, "Z", 1), 1);  // past the end: the hole reads as zeros
  EXPECT_EQ(file.Size(), 13);
  EXPECT_EQ(file.ReadAt(-1, buffer, 1), Code(EINVAL));
}

TEST(MFileTest, OperationsOnAClosedFileReturnTheError) {
  MFile file;
  char buffer[4];
  // Calls that return a result report EBADF on an object that was never opened; Flush and Close
  // have no result checked here and must simply do nothing harmful.
  EXPECT_EQ(file.Read(buffer, 4), Code(EBADF));
  EXPECT_EQ(file.Write("x", 1), Code(EBADF));
  EXPECT_EQ(file.Seek(0, kSeekEnd), Code(EBADF));
  EXPECT_EQ(file.Size(), Code(EBADF));
  EXPECT_EQ(file.SetLength(0), Code(EBADF));
  EXPECT_EQ(file.SetEndOfFile(), Code(EBADF));
  file.Flush();
  file.Close();
}

// ---------------------------------------------------------------------------
// Operations on paths

TEST(MFilePathTest, MoveRenamesAndRefusesAnExistingTarget) {
  TempDir dir;
  WriteFile(dir / "dcdinfo.dat", "info");
  EXPECT_EQ(MFile::Move(dir / "dcdinfo.dat", dir / "dcdinfo.tmp"), 1);
  EXPECT_FALSE(fs::exists(dir / "dcdinfo.dat"));
  EXPECT_EQ(ReadFile(dir / "dcdinfo.tmp"), "info");

  WriteFile(dir / "other", "other");
  // A plain rename() would silently replace the target, so an existing one has to be refused
  // explicitly, with both files left as they were.
  EXPECT_EQ(MFile::Move(dir / "dcdinfo.tmp", dir / "other"), Code(EEXIST));
  EXPECT_EQ(ReadFile(dir / "dcdinfo.tmp"), "info");
  EXPECT_EQ(ReadFile(dir / "other"), "other");

  EXPECT_EQ(MFile::Move(dir / "missing", dir / "x"), Code(ENOENT));
}

TEST(MFilePathTest, DeleteRemovesFilesAndLinksButNoDirectory) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "link");
  EXPECT_EQ(MFile::Delete(dir / "a"), 1);
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(MFile::Delete(dir / "a"), Code(ENOENT));
  // Only the sign is checked, because systems differ in the errno they give for unlinking a
  // directory.
  EXPECT_LT(MFile::Delete(dir / "sub"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  // The link itself is removed, even though it leads to a directory.
  EXPECT_EQ(MFile::Delete(dir / "link"), 1);
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST(MFilePathTest, CreateAndRemoveOneDirectory) {
  TempDir dir;
  // This call makes a single level, so a missing parent is an error, and so is a directory that
  // exists already. CreateDirectoryTree accepts both cases.
  EXPECT_EQ(MFile::CreateDirectory(dir / "a/b"), Code(ENOENT));
  EXPECT_EQ(MFile::CreateDirectory(dir / "a"), 1);
  EXPECT_EQ(MFile::CreateDirectory(dir / "a"), Code(EEXIST));
  WriteFile(dir / "a/f", "x");
  EXPECT_EQ(MFile::RemoveDirectory(dir / "a"), Code(ENOTEMPTY));
  fs::remove(dir / "a/f");
  // A final separator is accepted, but the directory must be empty: the same call failed while "f"
  // was still inside.
  EXPECT_EQ(MFile::RemoveDirectory(dir / "a/"), 1);
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(MFilePathTest, CreateDirectoryTreeCreatesEveryLevelAndAlwaysReturnsOne) {
  TempDir dir;
  const std::string root = dir / "data";
  // The result is 1 whatever happens, so it proves nothing; the directories themselves must be
  // looked up to learn whether the call worked.
  EXPECT_EQ(MFile::CreateDirectoryTree(root + "/sysdata/history/day/"), 1);
  for (const char* level : {"", "/sysdata", "/sysdata/history", "/sysdata/history/day"}) {
    EXPECT_TRUE(fs::is_directory(root + level)) << level;
  }
  EXPECT_EQ(MFile::CreateDirectoryTree(root + "/sysdata/history/day/"), 1);  // all exist
  EXPECT_EQ(MFile::CreateDirectoryTree(root + "/sysdata/history/min"), 1);   // no final '/'
  EXPECT_TRUE(fs::is_directory(root + "/sysdata/history/min"));
}

TEST(MFilePathTest, CreateDirectoryTreeOnLinuxNames) {
  TempDir dir;
  // "." and ".." components name existing directories; a name ending in '.'
  // or ':' and a backslash are ordinary parts of a Linux name.
  EXPECT_EQ(MFile::CreateDirectoryTree(dir / "a/./b/../c"), 1);
  // Levels are created in the order they are written, without simplifying the path first. That is
  // why "b" exists although the path leaves it again through "..".
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_TRUE(fs::is_directory(dir / "a/c"));
  EXPECT_EQ(MFile::CreateDirectoryTree(dir / "v1./C:/x\\y/z"), 1);
  // The backslash does not separate levels here: "x\y" is one directory that contains "z".
  EXPECT_TRUE(fs::is_directory(dir / "v1./C:/x\\y/z"));
  EXPECT_EQ(MFile::CreateDirectoryTree(dir / "d//e"), 1);
  EXPECT_TRUE(fs::is_directory(dir / "d/e"));
  EXPECT_EQ(MFile::CreateDirectoryTree(""), 1);
}

TEST(MFilePathTest, CreateDirectoryTreeRefusesAPathLongerThan255Characters) {
  TempDir dir;
  std::string path = dir / "long/";
  while (path.size() <= 255) path += "abcdefghij/";
  // The path is refused as a whole before the first level is made. Since the result is still 1,
  // the absence of "long" is the only sign of it.
  EXPECT_EQ(MFile::CreateDirectoryTree(path), 1);
  EXPECT_FALSE(fs::exists(dir / "long"));

  path = dir / "fits/";
  // Pads the whole path, temporary directory included, to exactly 255 characters, the longest that
  // is accepted.
  path += std::string(255 - path.size(), 'n');
  ASSERT_EQ(path.size(), 255u);
  EXPECT_EQ(MFile::CreateDirectoryTree(path), 1);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(MFilePathTest, RemoveDirectoryTreeRemovesNestedTrees) {
  TempDir dir;
  const std::string root = dir / "20100930.dat";
  WriteFile(root + "/mavnow.kdt", "q");
  WriteFile(root + "/a/b/c/deep.kdt", "d");
  WriteFile(root + "/a/x.kdt", "x");
  // A listing that skipped dot files would leave this one behind, and the final removal of the
  // root would then fail as not empty.
  WriteFile(root + "/.hidden", "h");
  fs::create_directories(root + "/empty/inner");
  EXPECT_EQ(MFile::RemoveDirectoryTree(root), 1);
  EXPECT_FALSE(fs::exists(root));

  WriteFile(root + "/a/f", "f");
  EXPECT_EQ(MFile::RemoveDirectoryTree(root + "/"), 1);  // with its separator
  EXPECT_FALSE(fs::exists(root));
  // A tree that is already gone is reported as an error, so a caller that wants "absent" as the
  // outcome must accept ENOENT too.
  EXPECT_EQ(MFile::RemoveDirectoryTree(root), Code(ENOENT));
}

TEST(MFilePathTest, RemoveDirectoryTreeNeverFollowsSymbolicLinks) {
  TempDir dir;
  const std::string outside = dir / "outside";
  WriteFile(outside + "/precious.dat", "keep");
  WriteFile(outside + "/sub/also.dat", "keep");
  const std::string tree = dir / "tree";
  WriteFile(tree + "/own.dat", "x");
  // Three kinds of link lie inside the tree: to a directory, to a file and to nothing. Each must
  // be removed as an entry of its own; descending through the first would delete files outside the
  // tree.
  fs::create_directory_symlink(outside, tree + "/link");
  fs::create_symlink(outside + "/precious.dat", tree + "/filelink");
  fs::create_symlink(dir / "nowhere", tree + "/dangling");

  EXPECT_EQ(MFile::RemoveDirectoryTree(tree), 1);
  // symlink_status looks at the name itself, so a link left at this path would also count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(ReadFile(outside + "/precious.dat"), "keep");
  EXPECT_EQ(ReadFile(outside + "/sub/also.dat"), "keep");

  // A path that is itself a link to a directory lists nothing and is not removed.
  fs::create_directory_symlink(outside, dir / "alias");
  EXPECT_EQ(MFile::RemoveDirectoryTree(dir / "alias"), Code(ENOTDIR));
  EXPECT_EQ(ReadFile(outside + "/precious.dat"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "alias"));
}

TEST(MFilePathTest, RemoveDirectoryTreeReturnsTheErrorOfTheFinalRemoval) {
  TempDir dir;
  WriteFile(dir / "plain.dat", "x");
  // A plain file has no entries to remove, so the error comes from removing it as a directory, and
  // the file survives.
  EXPECT_EQ(MFile::RemoveDirectoryTree(dir / "plain.dat"), Code(ENOTDIR));
  EXPECT_EQ(ReadFile(dir / "plain.dat"), "x");
}

// Runs `body` as the user nobody when the test runs as root (permissions do
// not stop root), else in this process; gives body's result, or 99 when the
// child could not become nobody or did not end normally.
int AsUnprivileged(const std::string& tree, int (*body)(const std::string&)) {
  if (geteuid() != 0) return body(tree);
  // lchown changes a link itself rather than its target, so ownership outside the tree is
  // untouched. The iterator does not yield the starting directory, which is why that one is
  // changed separately below.
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (lchown(entry.path().c_str(), 65534, 65534) != 0) return 99;
  }
  if (lchown(tree.c_str(), 65534, 65534) != 0) return 99;
  // Dropping root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters: groups and group id go first, because after setuid the process may no
    // longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    // _exit skips the exit handlers and buffered output copied from the parent. Only the low 8
    // bits of the result reach the parent, so body should return a small non-negative number other
    // than 99.
    _exit(body(tree));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 99;
  return WEXITSTATUS(status);
}

TEST(MFilePathTest, RemoveDirectoryTreeWithAnUndeletableFileFailsAndKeepsTheRest) {
  TempDir dir;
  const std::string root = dir / "backup";
  WriteFile(root + "/locked/file.kdt", "x");
  WriteFile(root + "/free.kdt", "y");
  // Deleting a file needs write permission on its directory, not on the file, so mode 0555 on
  // "locked" is enough to protect what it holds.
  ASSERT_EQ(chmod((root + "/locked").c_str(), 0555), 0);
  // The tree and its parent belong to the user who removes it.
  const int result = AsUnprivileged(dir.Path(), [](const std::string& parent) {
    // The comparison is made inside and reduced to 0 or 1, since an error code would not survive
    // as an exit status. ENOTEMPTY arises because "locked" remains when the root is removed.
    return MFile::RemoveDirectoryTree(parent + "/backup") == Code(ENOTEMPTY) ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::exists(root + "/locked/file.kdt"));
  // One failure does not stop the walk: the sibling that can be deleted is gone.
  EXPECT_FALSE(fs::exists(root + "/free.kdt"));
  // Gives back the write permission so that the directory can be emptied afterwards.
  chmod((root + "/locked").c_str(), 0755);
}

TEST(MFilePathTest, ExistsSeesFilesDirectoriesAndDanglingLinks) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(MFile::Exists(dir / "a"));
  EXPECT_TRUE(MFile::Exists(dir.Path()));
  // The name is taken even though its target is missing, so the check must look at the link and
  // not follow it.
  EXPECT_TRUE(MFile::Exists(dir / "dangling"));
  EXPECT_FALSE(MFile::Exists(dir / "missing"));
  EXPECT_FALSE(MFile::Exists(""));
}

TEST(MFilePathTest, CopyCopiesReplacesOrRefuses) {
  TempDir dir;
  const std::string content = Bytes(200000, 'c');  // several rounds of the copy loop
  WriteFile(dir / "mavnow.kdt", content);
  EXPECT_EQ(MFile::Copy(dir / "mavnow.kdt", dir / "copy.kdt", true), 1);
  EXPECT_EQ(ReadFile(dir / "copy.kdt"), content);

  WriteFile(dir / "small", "small");
  // The third argument set to true means fail if the target exists; false means replace it.
  EXPECT_EQ(MFile::Copy(dir / "small", dir / "copy.kdt", true), Code(EEXIST));
  EXPECT_EQ(ReadFile(dir / "copy.kdt"), content);
  EXPECT_EQ(MFile::Copy(dir / "small", dir / "copy.kdt", false), 1);
  // Writing 5 bytes over 200000 without cutting the file first would leave the old tail behind.
  EXPECT_EQ(ReadFile(dir / "copy.kdt"), "small");  // replaced, not overlaid

  WriteFile(dir / "empty", "");
  // With an empty source there is nothing to write, yet the old content must still go.
  EXPECT_EQ(MFile::Copy(dir / "empty", dir / "copy.kdt", false), 1);
  EXPECT_EQ(ReadFile(dir / "copy.kdt"), "");

  EXPECT_EQ(MFile::Copy(dir / "missing", dir / "none", false), Code(ENOENT));
  // A missing source must be noticed before the target is created, or an empty file would be left.
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(MFilePathTest, CopyOntoItselfIsRefusedAndKeepsTheFile) {
  TempDir dir;
  WriteFile(dir / "a.kdt", "data");
  fs::create_symlink(dir / "a.kdt", dir / "alias.kdt");
  // Replacing would empty the target before reading it, and here that is the source. The second
  // call reaches the same file through a link, which comparing the two path strings would not
  // reveal.
  EXPECT_LT(MFile::Copy(dir / "a.kdt", dir / "a.kdt", false), 0);
  EXPECT_LT(MFile::Copy(dir / "a.kdt", dir / "alias.kdt", false), 0);
  EXPECT_EQ(ReadFile(dir / "a.kdt"), "data");
  EXPECT_LT(MFile::Copy(dir.Path(), dir / "dir.copy", false), 0);  // a directory is no file
}

// A link planted at the name of a file the unit writes: with kFileNoFollow the
// open fails and the file it points to is left as it was; a copy never writes
// through one.
TEST(MFilePathTest, NoFollowRefusesALinkAndLeavesItsTargetAlone) {
  TempDir dir;
  WriteFile(dir / "outside", "keep");
  fs::create_symlink(dir / "outside", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  MFile file;
  EXPECT_EQ(file.Open(dir / "link", kFileReadWriteShared | kFileNoFollow), Code(ELOOP));
  EXPECT_EQ(file.OpenOrCreate(dir / "link", kFileNoFollow), Code(ELOOP));
  // An open that may create would otherwise follow the dangling link and create the file it names.
  EXPECT_EQ(file.OpenOrCreate(dir / "dangling", kFileNoFollow), Code(ELOOP));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  WriteFile(dir / "source", "copied");
  // Replacing is allowed here and no flag is passed, but a link as the target is still refused.
  EXPECT_EQ(MFile::Copy(dir / "source", dir / "link", false), Code(ELOOP));
  EXPECT_EQ(ReadFile(dir / "outside"), "keep");
  // Without the flag a link is followed, as before; a real file opens either way.
  EXPECT_EQ(file.Open(dir / "link", kFileReadShared), 1);
  EXPECT_EQ(file.OpenOrCreate(dir / "new", kFileNoFollow), 1);
}

TEST(MFilePathTest, LinkBelowNamesTheFirstLinkedDirectoryUnderTheRoot) {
  TempDir dir;
  fs::create_directories(dir / "disk/root/a/b");
  fs::create_directories(dir / "elsewhere/c");
  fs::create_symlink(dir / "disk/root", dir / "root");  // a data root on another disk
  fs::create_symlink(dir / "elsewhere", dir / "disk/root/a/link");
  const std::string root = dir / "root";
  // The root is itself a link and is not reported: only components below it are examined.
  EXPECT_EQ(MFile::LinkBelow(root, root + "/a/b"), "");
  EXPECT_EQ(MFile::LinkBelow(root + "/", root + "/a/b/"), "");
  // The result is the path up to and including the link, without the "/c" that follows. It keeps
  // the caller's spelling, as the doubled slash in the next case shows.
  EXPECT_EQ(MFile::LinkBelow(root, root + "/a/link/c"), root + "/a/link");
  EXPECT_EQ(MFile::LinkBelow(root, root + "//a/link"), root + "//a/link");
  EXPECT_EQ(MFile::LinkBelow(root, root), "");
  // "rootx" begins with the same characters as "root", so a bare prefix comparison would wrongly
  // take it as lying below the root.
  EXPECT_EQ(MFile::LinkBelow(root, dir / "rootx/a"), "");  // not below the root
  // An empty result means no link was found, not that the path exists.
  EXPECT_EQ(MFile::LinkBelow(root, root + "/missing/x"), "");
}

TEST(MFilePathTest, RegularFileSizeCountsOnlyRegularFiles) {
  TempDir dir;
  WriteFile(dir / "file", "16 bytes of data");
  fs::create_symlink(dir / "file", dir / "link");
  EXPECT_EQ(MFile::RegularFileSize(dir / "file"), 16);
  // The link is not followed, although its target has a size. EINVAL separates "there, but no
  // regular file" from ENOENT for a missing name.
  EXPECT_EQ(MFile::RegularFileSize(dir / "link"), Code(EINVAL));
  EXPECT_EQ(MFile::RegularFileSize(dir.Path()), Code(EINVAL));
  EXPECT_EQ(MFile::RegularFileSize(dir / "missing"), Code(ENOENT));
}

TEST(MFilePathTest, FileNameOf) {
  // Both slash and backslash end a directory part, whichever comes last, even on Linux. A path
  // that ends in one has an empty file name.
  const std::pair<const char*, const char*> cases[] = {
      {"drivers/feed.dll", "feed.dll"},
      {"feed.dll", "feed.dll"},
      {"C:\\feeds\\", ""},
      {"C:\\feeds\\sim.dll", "sim.dll"},
      {"/opt/zarni/bin/libzarnisim.so", "libzarnisim.so"},
      {"/opt/zarni/", ""},
      {"mixed\\dir/name.so", "name.so"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(MFile::FileNameOf(path), name) << path;
}

// ---------------------------------------------------------------------------
// MFileFind

std::map<std::string, MFileInfo> ListAll(const std::string& pattern) {
  // First already delivers an entry, so it is stored before Next is called. Any result other than
  // 1 ends the loop, so an error and a search without matches both look like an empty map.
  std::map<std::string, MFileInfo> found;
  MFileFind find;
  MFileInfo entry;
  for (int32_t more = find.First(pattern, &entry); more == 1; more = find.Next(&entry)) {
    found[entry.name] = entry;
  }
  return found;
}

TEST(MFileFindTest, ListsEveryEntryWithItsTypeSizeAndWholeName) {
  TempDir dir;
  const std::string longName(40, 'n');
  WriteFile(dir / "mavnow.kdt", std::string(1234, 'x'));
  WriteFile(dir / longName, "abc");
  WriteFile(dir / "noextension", "");
  fs::create_directory(dir / "20100930.dat");
  fs::create_directory_symlink(dir / "20100930.dat", dir / "link.dat");

  // "*.*" also matches names without a dot, as "*" does: five created entries plus the two dot
  // entries make 7.
  std::map<std::string, MFileInfo> found = ListAll(dir / "*.*");
  // Sizes and counts are checked before the lookups because operator[] on a map adds a missing
  // name.
  ASSERT_EQ(found.size(), 7u);  // with "." and ".."
  EXPECT_EQ(found.count("."), 1u);
  EXPECT_EQ(found.count(".."), 1u);
  EXPECT_EQ(found["."].type, kFileTypeDirectory);
  EXPECT_EQ(found["mavnow.kdt"].type, kFileTypeFile);
  EXPECT_EQ(found["mavnow.kdt"].size, 1234u);
  ASSERT_EQ(found.count(longName), 1u);
  EXPECT_EQ(found[longName].name.size(), 40u);
  EXPECT_EQ(found[longName].size, 3u);
  EXPECT_EQ(found["noextension"].type, kFileTypeFile);
  EXPECT_EQ(found["20100930.dat"].type, kFileTypeDirectory);
  EXPECT_EQ(found["link.dat"].type, kFileTypeFile);  // a link is never a directory

  struct stat st;
  // lstat reads the entry itself, and the times are compared in whole seconds only.
  ASSERT_EQ(lstat((dir / "mavnow.kdt").c_str(), &st), 0);
  EXPECT_EQ(found["mavnow.kdt"].modified.Seconds(), static_cast<int64_t>(st.st_mtime));

  EXPECT_EQ(ListAll(dir / "*").size(), 7u);
}

TEST(MFileFindTest, GlobOfTheLastComponent) {
  TempDir dir;
  for (const char* name : {"a.kdt", "b.kdt", "c.day", "20100930.dat"}) WriteFile(dir / name, "");
  std::map<std::string, MFileInfo> found = ListAll(dir / "*.kdt");
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(found.count("a.kdt") + found.count("b.kdt"), 2u);
  // Each "?" stands for exactly one character, so the four of them cover "0930".
  EXPECT_EQ(ListAll(dir / "2010????.dat").size(), 1u);
  EXPECT_EQ(ListAll(dir / "c.day").size(), 1u);
}

TEST(MFileFindTest, NoMatchMissingDirectoryAndTheEndAreErrors) {
  TempDir dir;
  WriteFile(dir / "a.kdt", "");
  MFileFind find;
  MFileInfo entry;
  EXPECT_EQ(find.First(dir / "*.none", &entry), Code(ENOENT));
  // A First that fails leaves no search behind, so Next reports EBADF rather than the end of a
  // listing.
  EXPECT_EQ(find.Next(&entry), Code(EBADF));  // no search open
  EXPECT_EQ(find.First(dir / "missing/*.*", &entry), Code(ENOENT));
  EXPECT_EQ(find.First(dir / "a.kdt/*.*", &entry), Code(ENOTDIR));

  ASSERT_EQ(find.First(dir / "a.kdt", &entry), 1);
  EXPECT_EQ(entry.name, "a.kdt");
  // Reaching the end gives ENOENT, again and again, while the search stays open; EBADF appears
  // only once it is closed.
  EXPECT_EQ(find.Next(&entry), Code(ENOENT));
  EXPECT_EQ(find.Next(&entry), Code(ENOENT));

  // First may be called again without Close in between, and it starts from the beginning.
  ASSERT_EQ(find.First(dir / "a.kdt", &entry), 1);  // a new search after the end
  find.Close();
  EXPECT_EQ(find.Next(&entry), Code(EBADF));
}

}  // namespace
