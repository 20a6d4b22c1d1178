// `cmake --install` into a temporary prefix, then the installed tree alone:
// its executable finds the service manager through its run path, reads the
// installed settings (ZARNI_INI, as the systemd unit sets it), loads the
// installed simulated driver, serves the console that the installed zarnictl
// reaches, and runs a short simulated day to the close; the installed
// zarnidump checks the files. A downstream program builds against the
// installed headers and frames library through pkg-config.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/date_time.h"
#include "support/child_environment.h"
#include "support/day_time.h"
#include "support/temp_dir.h"
#include "support/unit_process.h"
#include "support/wait_for.h"

namespace {

namespace fs = std::filesystem;

// Changes the first occurrence of from and leaves later ones alone. A missing text is a fatal
// failure, so a settings key renamed in the installed file shows up here instead of leaving the
// day unshortened. The assertion returns from this function only: the caller goes on with text
// unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in\n" << text;
  text.replace(at, from.size(), to);
}

// Gives each test its own fresh installation under a temporary directory. SetUp installs into
// prefix_, and a failed install ends there, so the test body does not run. Spawn sends the child's
// stderr to a file in the same directory, and Log and WaitForLog read that file to follow the
// child's progress.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_ / "p";
    std::string output;
    const int status = UnitProcess::RunCommand(
        std::string(ZARNI_CMAKE) + " --install " + ZARNI_BUILD_DIR + " --prefix " + prefix_,
        &output);
    ASSERT_EQ(status, 0) << output;
  }

  // Starts an installed program with the environment of the systemd unit.
  pid_t Spawn(const std::string& program, const std::string& cwd,
              const std::map<std::string, std::string>& env) {
    std::vector<std::string> argvText{program, "test"};
    std::vector<char*> argv;
    // argv points into the strings of argvText, so argvText must not change from here until the
    // spawn. posix_spawn finds the end of the list by the null pointer added below.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildEnvironment environment(env);
    posix_spawn_file_actions_t actions;
    // The child performs these actions in the order they were added: the three opens first, then
    // the change of directory. The program is executed after that, so its path should be absolute;
    // a relative one would be looked up from cwd.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave pid unspecified on failure, so pid is set
    // back to -1 for the caller's check.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.Pointers()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  std::string Log() const { return ReadFile(dir_ / "stderr.txt"); }
  // Reads the whole log again at each poll, so text written before the call is found too.
  bool WaitForLog(const std::string& text, int timeoutMs) const {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeoutMs, 50);
  }

  TempDir dir_;
  std::string prefix_;
};

// The steps depend on each other: the installed files are checked first, then the data root is
// laid out and the settings edited, and only then does the unit start. Its libraries and console
// are checked while it runs, and its data files after the close.
TEST_F(InstallTest, TheInstalledTreeRunsASimulatedDay) {
  // Taken before the checks below, so the time they need counts against the 50 seconds left until
  // CloseTime.
  const int32_t now = SecondsOfDay(LocalTimeNow());

  for (const char* program :
       {"zarnidcd", "zarnictl", "zarnidump", "zarnilisten", "zarnicap", "zarni-tlserver"}) {
    const fs::path path = prefix_ + "/bin/" + program;
    EXPECT_TRUE(fs::exists(path) &&
                (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none)
        << path;
  }
  const std::string lib = prefix_ + "/lib/zarnidcd";
  EXPECT_TRUE(fs::exists(lib + "/libServiceInterActiveDll.so"));
  for (const char* driver : {"libzarnisim.so", "libzarnirecord.so", "libzarnireplay.so"}) {
    EXPECT_TRUE(fs::exists(lib + "/" + driver)) << driver;
  }
  // The library must not lie beside the executable, so that loading it later shows the run path
  // leading to lib/zarnidcd.
  EXPECT_FALSE(fs::exists(prefix_ + "/bin/libServiceInterActiveDll.so"));
  // Every program answers --version; every one has its manual page.
  for (const char* program :
       {"zarnictl", "zarnidump", "zarnilisten", "zarnicap", "zarni-tlserver"}) {
    std::string version;
    EXPECT_EQ(UnitProcess::RunCommand(prefix_ + "/bin/" + program + " --version", &version), 0);
    EXPECT_EQ(version, std::string(program) + " (ZarniDCD) " + ZARNI_VERSION + "\n");
    EXPECT_TRUE(fs::exists(prefix_ + "/share/man/man1/" + program + ".1.gz")) << program;
  }
  EXPECT_TRUE(fs::exists(prefix_ + "/share/man/man8/zarnidcd.8.gz"));
  EXPECT_TRUE(fs::exists(prefix_ + "/share/man/man5/zarnidcd.ini.5.gz"));
  const std::string unitFile = ReadFile(prefix_ + "/lib/systemd/system/zarnidcd.service");
  // The newline at the end of the searched text makes the value match up to the end of its line,
  // so a longer path or an extra argument fails.
  EXPECT_NE(unitFile.find("ExecStart=" + prefix_ + "/bin/zarnidcd\n"), std::string::npos);
  EXPECT_NE(unitFile.find("Type=notify\n"), std::string::npos);
  // A prefix's data root is writable under ProtectSystem=strict and is the
  // working directory; systemd does not retry a settings error.
  for (const std::string line :
       {"ReadWritePaths=" + prefix_ + "/var/lib/zarnidcd\n",
        "WorkingDirectory=" + prefix_ + "/var/lib/zarnidcd\n",
        std::string("ProtectSystem=strict\n"), std::string("RestartPreventExitStatus=78\n"),
        "ExecReload=" + prefix_ + "/bin/zarnictl reload\n"}) {
    EXPECT_NE(unitFile.find(line), std::string::npos) << line;
  }
  // systemd places a StateDirectory below /var/lib for system services, which is not the data root
  // of an arbitrary prefix; the unit names its paths in full instead.
  EXPECT_EQ(unitFile.find("StateDirectory="), std::string::npos);
  EXPECT_NE(unitFile.find("Environment=ZARNI_INI=" + prefix_ + "/etc/zarnidcd/zarnidcd.ini\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(prefix_ + "/share/doc/zarnidcd/operations.md"));
  EXPECT_TRUE(fs::exists(prefix_ + "/share/doc/zarnidcd/examples/zarnidcd.ini"));
  EXPECT_EQ(ReadFile(prefix_ + "/share/zarnidcd/wireshark/zarni.lua"),
            ReadFile(std::string(ZARNI_SOURCE_DIR) + "/tools/wireshark/zarni.lua"));

  // The data root of the installed settings, laid out by the installed script.
  const std::string data = prefix_ + "/var/lib/zarnidcd";
  std::string output;
  // The unit started below gets this directory as its working directory, and the change of
  // directory in Spawn fails if it does not exist.
  ASSERT_EQ(UnitProcess::RunCommand(prefix_ + "/share/zarnidcd/init-data-root " + data + " 47013",
                                    &output),
            0)
      << output;

  // The installed settings, made into a short day: open at once, close after
  // the simulated market's day at 600×.
  const std::string ini = prefix_ + "/etc/zarnidcd/zarnidcd.ini";
  std::string settings = ReadFile(ini);
  // Checked before the edits: the install step itself must have written the paths of this prefix
  // into the settings.
  EXPECT_NE(settings.find("DriverPath = " + lib + "/libzarnisim.so\n"), std::string::npos);
  EXPECT_NE(settings.find("KovoPath = " + data + "\n"), std::string::npos);
  Replace(settings, "OpenTime = 90000", "OpenTime = 0");
  // The time is written as a plain number of hours, minutes and seconds: a test begun at 10:00:00
  // gets 100050.
  Replace(settings, "CloseTime = 160000", "CloseTime = " + std::to_string(HhMmSs(now + 50)));
  WriteFile(ini, settings);
  const std::string simIni = prefix_ + "/etc/zarnidcd/zarnisim.ini";
  std::string sim = ReadFile(simIni);
  Replace(sim, "StartTime = now", "StartTime = 091400");
  // At 600× a real second covers ten simulated minutes, so the 50 seconds up to the close hold at
  // most 30000 simulated seconds, 8 h 20 min: from 09:14 to 17:34 at the latest.
  Replace(sim, "Speed = 1", "Speed = 600");
  WriteFile(simIni, sim);

  // The unit and zarnictl meet at this path: both get it through ZARNI_CONSOLE, here in env and
  // later on the client's command line.
  const std::string console = dir_ / "run/zarnidcd.sock";
  fs::create_directories(dir_ / "run");
  const std::map<std::string, std::string> env{{"ZARNI_INI", ini},
                                               {"ZARNISIM_INI", simIni},
                                               {"ZARNI_CONSOLE", console},
                                               {"ZARNI_LOG_LEVEL", "INFO"}};
  const pid_t pid = Spawn(prefix_ + "/bin/zarnidcd", data, env);
  ASSERT_GT(pid, 0);
  // The start-up message has to come first: the memory map read next is a snapshot, and the driver
  // must already be loaded to appear in it.
  ASSERT_TRUE(WaitForLog("<WINMAIN>服务单元启动完成", 30000)) << Log();

  // The libraries in the process are the installed ones.
  const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_NE(maps.find(lib + "/libServiceInterActiveDll.so"), std::string::npos);
  EXPECT_NE(maps.find(lib + "/libzarnisim.so"), std::string::npos);
  // (The time-shift library of the tests may be preloaded near midnight.)
  std::istringstream mapped(maps);
  // A library mapped from the build tree would mean that the installed programs work only while
  // that tree exists.
  for (std::string line; std::getline(mapped, line);) {
    if (line.find("libzarnitimeshift.so") != std::string::npos) continue;
    EXPECT_EQ(line.find(std::string(ZARNI_BUILD_DIR) + "/bin/lib"), std::string::npos) << line;
  }

  // The console through the installed client; the settings show with the
  // first status report.
  EXPECT_TRUE(WaitFor(
      [&] {
        return UnitProcess::RunCommand(
                   "ZARNI_CONSOLE=" + console + " " + prefix_ + "/bin/zarnictl status", &output) ==
                   0 &&
               output.find("data root:          " + data) != std::string::npos;
      },
      30000, 200))
      << output;

  // The close is due at most 50 seconds after the start of the test; the rest of the 180 seconds
  // is room for the closing work on a slow machine.
  ASSERT_TRUE(WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 180000)) << Log();
  EXPECT_TRUE(fs::exists(data + "/sysdata/realtime/zarni/" + std::to_string(LocalDateNow()) +
                         ".dat/mavnow.kdt"));
  EXPECT_EQ(fs::file_size(data + "/sysdata/history/zarni/nametbl.kdt"), 16u * 16);

  ::kill(pid, SIGTERM);
  int status = 0;
  // WNOHANG keeps waitpid from blocking, so a unit that does not end fails the test after 30
  // seconds instead of hanging it. The successful call also reaps the child and fills status.
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000, 20));
  // A process killed by the signal itself would not count as exited, so this demands that the unit
  // handles SIGTERM and returns 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();

  // Run after the unit has ended, so the files no longer change while they are checked.
  EXPECT_EQ(UnitProcess::RunCommand(prefix_ + "/bin/zarnidump check " + data, &output), 0)
      << output;
}

TEST_F(InstallTest, ADownstreamProgramBuildsWithPkgConfig) {
  // The program includes the headers to prove that they compile outside the source tree, and calls
  // RecordWriter so that the library is used and not just named.
  WriteFile(dir_ / "reader.cpp", R"(#include "zarni/broadcast.h"
#include "zarni/driver_api.h"
#include "zarni/frames.h"
#include "zarni/records.h"
#include "zarni/service_api.h"
#include "zarni/tl.h"
#include "zarni/unit_heartbeat.h"
#include <cstdio>
int main() {
  uint8_t buffer[64];
  RecordWriter writer;
  if (writer.Begin(buffer, sizeof buffer) != 1) return 1;
  QuoteLayout layout;
  std::printf("%zu %u\n", sizeof(QuoteRecord), writer.Finish());
  return 0;
}
)");
  std::string output;
  // The variable stands before the command, so it applies to pkg-config alone and leads it to the
  // package file of this prefix.
  const std::string pkgConfig = "PKG_CONFIG_PATH=" + prefix_ + "/lib/pkgconfig pkg-config";
  ASSERT_EQ(UnitProcess::RunCommand(pkgConfig + " --cflags --libs zarni", &output), 0) << output;
  EXPECT_NE(output.find("-I" + prefix_ + "/include"), std::string::npos) << output;
  EXPECT_NE(output.find("-lzarni_frames"), std::string::npos) << output;
  // The shell that runs this line expands $( ) into the flags. They come after reader.cpp because
  // a linker may drop a library named before the code that needs it.
  const std::string build = std::string(ZARNI_CXX) + " -std=c++20 " + (dir_ / "reader.cpp") +
                            " -o " + (dir_ / "reader") + " " + ZARNI_DOWNSTREAM_FLAGS + " $(" +
                            pkgConfig + " --cflags --libs zarni)";
  ASSERT_EQ(UnitProcess::RunCommand(build, &output), 0) << build << "\n" << output;
  ASSERT_EQ(UnitProcess::RunCommand(dir_ / "reader", &output), 0) << output;
  // 128 is the size of QuoteRecord as the installed header lays it out, and 1 is what Finish
  // returns when nothing was added after Begin.
  EXPECT_EQ(output, "128 1\n");
}

}  // namespace
