// init-data-root and the package's postinst on temporary roots. Run as root,
// the scripts hand the data root to a service user; run as another user, the
// tests that need root are skipped and the link checks run as that user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/unit_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kInitDataRoot = std::string(ZARNI_SOURCE_DIR) + "/packaging/init-data-root";
// Root hands the data root to this user (nobody); others keep their own.
constexpr uid_t kServiceUid = 65534;
constexpr gid_t kServiceGid = 65534;

bool IsRoot() { return ::geteuid() == 0; }

struct Owner {
  uid_t uid;
  gid_t gid;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  return {st.st_uid, st.st_gid};
}

std::string OwnerOption() {
  return IsRoot()
             ? "--owner " + std::to_string(kServiceUid) + ":" + std::to_string(kServiceGid) + " "
             : "";
}

class InitDataRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service user must reach the data root inside the temporary directory.
    fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    root_ = dir_ / "data";
  }
  // A directory, owned by the service user when the test runs as root, as
  // the unit's own data root is.
  void MakeServiceDir(const std::string& path) {
    fs::create_directories(path);
    if (IsRoot()) ASSERT_EQ(::lchown(path.c_str(), kServiceUid, kServiceGid), 0);
  }
  // A link the service user made (as root: given to the service user).
  void PlantLink(const std::string& target, const std::string& link) {
    fs::create_symlink(target, link);
    if (IsRoot()) ASSERT_EQ(::lchown(link.c_str(), kServiceUid, kServiceGid), 0);
  }
  int Run(const std::string& args, std::string* output) {
    return UnitProcess::RunCommand(kInitDataRoot + " " + args, output);
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(InitDataRootTest, LaysOutTheRootForTheServiceUserAndKeepsWhatIsThere) {
  std::string output;
  ASSERT_EQ(Run(OwnerOption() + root_ + " 47013 10.0.0.255 10.1.0.255", &output), 0) << output;
  EXPECT_EQ(output, root_ + "/system/cfg/subnets.ini\n" + root_ + "/system/cfg/Holiday.ini\n" +
                        root_ + "/sysdata/realtime/dcdinfo.dat\n");
  EXPECT_NE(ReadFile(root_ + "/system/cfg/subnets.ini").find("[SUBNETS]\n10.0.0.255\n10.1.0.255\n"),
            std::string::npos);
  const std::string info = ReadFile(root_ + "/sysdata/realtime/dcdinfo.dat");
  ASSERT_EQ(info.size(), 64u);
  EXPECT_EQ(static_cast<uint8_t>(info[16]), 47013 >> 8);
  EXPECT_EQ(static_cast<uint8_t>(info[17]), 47013 & 255);
  if (IsRoot()) {
    for (const char* part : {"", "/system", "/system/cfg", "/sysdata", "/sysdata/realtime",
                             "/system/cfg/subnets.ini", "/sysdata/realtime/dcdinfo.dat"}) {
      EXPECT_EQ(OwnerOf(root_ + part).uid, kServiceUid) << part;
      EXPECT_EQ(OwnerOf(root_ + part).gid, kServiceGid) << part;
    }
  }

  // A second run creates nothing and changes nothing.
  WriteFile(root_ + "/system/cfg/subnets.ini", "[SUBNETS]\n192.168.1.255\n");
  ASSERT_EQ(Run(OwnerOption() + root_, &output), 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_EQ(ReadFile(root_ + "/system/cfg/subnets.ini"), "[SUBNETS]\n192.168.1.255\n");
}

TEST_F(InitDataRootTest, RefusesALinkThatTheServiceUserPlanted) {
  // What a service user could aim at: a directory and a file of root's.
  struct Case {
    const char* link;  // inside the data root
    bool targetIsFile;
  };
  for (const Case& c :
       {Case{"system", false}, Case{"system/cfg", false},
        Case{"sysdata/realtime/dcdinfo.dat", true}, Case{"system/cfg/subnets.ini", true}}) {
    SCOPED_TRACE(c.link);
    TempDir scratch;
    fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::others_read |
                                        fs::perms::others_exec | fs::perms::group_read |
                                        fs::perms::group_exec);
    const std::string root = scratch / "data";
    const std::string target = scratch / "target";
    if (c.targetIsFile) {
      WriteFile(target, "root's own\n");
    } else {
      fs::create_directories(target);
    }
    const Owner before = OwnerOf(target);
    for (std::string dir : {"", "/system", "/system/cfg", "/sysdata", "/sysdata/realtime"}) {
      if (std::string(c.link) == dir.substr(dir.empty() ? 0 : 1)) break;
      MakeServiceDir(root + dir);
    }
    PlantLink(target, root + "/" + c.link);

    std::string output;
    EXPECT_EQ(UnitProcess::RunCommand(kInitDataRoot + " " + OwnerOption() + root, &output), 1)
        << output;
    EXPECT_NE(output.find("is a symbolic link not owned by root; refused"), std::string::npos)
        << output;
    EXPECT_EQ(OwnerOf(target).uid, before.uid);
    EXPECT_EQ(OwnerOf(target).gid, before.gid);
    if (c.targetIsFile) {
      EXPECT_EQ(ReadFile(target), "root's own\n");
    } else {
      EXPECT_TRUE(fs::is_empty(target));
    }
  }
}

TEST_F(InitDataRootTest, FollowsALinkOfRoots) {
  if (!IsRoot()) GTEST_SKIP() << "needs root";
  // The operator put the data on another disk and linked it.
  const std::string disk = dir_ / "disk/zarnidcd";
  fs::create_directories(disk);
  fs::create_symlink(disk, root_);
  std::string output;
  ASSERT_EQ(Run(OwnerOption() + root_, &output), 0) << output;
  EXPECT_TRUE(fs::is_symlink(root_));
  EXPECT_EQ(OwnerOf(root_).uid, 0u);  // the link stays root's
  EXPECT_EQ(OwnerOf(disk).uid, kServiceUid);
  EXPECT_EQ(OwnerOf(disk + "/system/cfg/Holiday.ini").uid, kServiceUid);
}

TEST_F(InitDataRootTest, RefusesBadArguments) {
  std::string output;
  for (const std::string args :
       {std::string(""), std::string("--owner"), root_ + " 0", root_ + " 65536", root_ + " 47x"}) {
    EXPECT_EQ(Run(args, &output), 2) << args << ": " << output;
  }
  EXPECT_FALSE(fs::exists(root_));
  if (IsRoot()) {
    EXPECT_EQ(Run("--owner no-such-user-zarni " + root_, &output), 1) << output;
    EXPECT_FALSE(fs::exists(root_));
  }
}

// The package's postinst on a temporary root (DPKG_ROOT): the tree the
// package holds, installed there with DESTDIR.
class PostinstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root";
    fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::others_read |
                                     fs::perms::others_exec | fs::perms::group_read |
                                     fs::perms::group_exec);
    std::string output;
    ASSERT_EQ(UnitProcess::RunCommand("DESTDIR=" + dir_.Path() + " " + ZARNI_CMAKE + " --install " +
                                          ZARNI_BUILD_DIR + " --prefix /usr",
                                      &output),
              0)
        << output;
    fs::create_directories(dir_ / "etc");
    fs::create_directories(dir_ / "var/lib");
  }
  int Configure(const std::string& oldVersion, std::string* output) {
    return UnitProcess::RunCommand("DPKG_ROOT=" + dir_.Path() + " sh " + ZARNI_SOURCE_DIR +
                                       "/packaging/debian/postinst configure " + oldVersion,
                                   output);
  }
  // The service user's id in the temporary root's passwd.
  uid_t ServiceUid() {
    const std::string passwd = ReadFile(dir_ / "etc/passwd");
    const size_t at = passwd.find("zarnidcd:");
    if (at == std::string::npos) return static_cast<uid_t>(-1);
    const size_t uid = passwd.find(':', passwd.find(':', at) + 1) + 1;
    return static_cast<uid_t>(std::stoul(passwd.substr(uid)));
  }

  TempDir dir_;
};

TEST_F(PostinstTest, AFirstInstallMakesTheUserAndItsDataRoot) {
  std::string output;
  ASSERT_EQ(Configure("", &output), 0) << output;
  const uid_t uid = ServiceUid();
  ASSERT_NE(uid, static_cast<uid_t>(-1)) << ReadFile(dir_ / "etc/passwd");
  const std::string root = dir_ / "var/lib/zarnidcd";
  for (const char* part : {"", "/system/cfg", "/system/cfg/subnets.ini", "/sysdata/realtime",
                           "/sysdata/realtime/dcdinfo.dat"}) {
    EXPECT_EQ(OwnerOf(root + part).uid, uid) << part;
  }
  const std::string ini = dir_ / "etc/zarnidcd/zarnidcd.ini";
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(PostinstTest, AnUpgradeDoesNotWriteThroughALinkThatTheServiceUserPlanted) {
  std::string output;
  ASSERT_EQ(Configure("", &output), 0) << output;
  const uid_t uid = ServiceUid();
  // The service user swaps system/ for a link to a directory of root's.
  const std::string root = dir_ / "var/lib/zarnidcd";
  const std::string target = dir_ / "etc/rootsown";
  fs::create_directories(target);
  fs::remove_all(root + "/system");
  fs::create_symlink(target, root + "/system");
  ASSERT_EQ(::lchown((root + "/system").c_str(), uid, uid), 0);

  EXPECT_NE(Configure("5.0.48", &output), 0) << output;
  EXPECT_NE(output.find("is a symbolic link not owned by root; refused"), std::string::npos)
      << output;
  EXPECT_EQ(OwnerOf(target).uid, 0u);
  EXPECT_EQ(OwnerOf(target).gid, 0u);
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
