// What an operator meets in the first hour, on the real zarnidcd: the command
// line, settings that stop the start with a clear line, driver files that do
// not load, one unit per data root, and the stop methods the banner names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/test_market.h"
#include "support/unit_process.h"

namespace {

const std::string kBin = ZARNI_BIN_DIR;
const std::string kStarted = "<WINMAIN>服务单元启动完成";
const std::string kStopped = "<WINMAIN>服务单元已经停止";
const std::string kEndLine = "[Global_EndServer]股指期货转码机已经停止";

// A unit with the real service manager and a copy of the scripted driver
// (main.so) beside it; its settings point at that driver and its data root.
void Install(UnitProcess& unit, const std::string& extraSettings = "") {
  unit.InstallServiceManager();
  unit.InstallNetworkFiles();
  std::filesystem::copy_file(kBin + "/libzarnitestdriver.so", unit.AppDir() + "/main.so");
  WriteFile(unit.AppDir() + "/main.so.script", IndexMarketScript(4));
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/main.so\n[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n" +
                     extraSettings);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// --help and --version print and end at once; an argument the unit does not
// know prints the usage and exits 2. None of them starts anything: no
// service-manager console, no data directories, no log line.
TEST(CommandLineProcessTest, HelpVersionAndUnknownArgumentsStartNothing) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;  // on standard output
    std::string err;  // on standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: zarnidcd [test]", ""},
      {{"-h"}, 0, "--version   print the version and exit", ""},
      {{"test", "--help"}, 0, "usage: zarnidcd [test]", ""},
      {{"--version"}, 0, "zarnidcd (ZarniDCD 股指期货转码机) V5.00 B049\n", ""},
      {{"test2"}, 2, "", "zarnidcd: unknown argument: test2\n\nusage: zarnidcd [test]"},
      {{"--bogus"}, 2, "", "zarnidcd: unknown argument: --bogus\n"},
      {{"now", "test"}, 2, "", "zarnidcd: unknown argument: now\n"},
      {{"TEST", "test"}, 2, "", "zarnidcd: unknown argument: test\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    UnitProcess unit;
    Install(unit);
    ASSERT_TRUE(unit.Start(c.args));
    EXPECT_EQ(unit.WaitExit(), c.exit) << unit.Stderr();
    if (!c.out.empty()) {
      EXPECT_NE(unit.Stdout().find(c.out), std::string::npos) << unit.Stdout();
      EXPECT_EQ(unit.Stderr(), "");
    }
    if (!c.err.empty()) {
      EXPECT_EQ(unit.Stderr().rfind(c.err, 0), 0u) << unit.Stderr();
      EXPECT_NE(unit.Stderr().find("  test        test mode"), std::string::npos);
      EXPECT_EQ(unit.Stdout(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(unit.SocketPath()));
    EXPECT_FALSE(std::filesystem::exists(unit.DataRoot() + "/sysdata/history"));
  }
}

// A start that cannot go on says what failed, runs the shut-down and exits -2.
struct RefusedCase {
  std::string name;
  std::function<void(UnitProcess&)> prepare;
  std::function<std::string(UnitProcess&)> line;  // the line that names the fault
  std::string absent = "\x01";                    // a text the log must not hold
};

TEST(SettingsProcessTest, SettingsAndDriverFilesThatCannotBeUsedStopTheStart) {
  const RefusedCase cases[] = {
      {"settings file unreadable",
       [](UnitProcess& u) {
         std::filesystem::remove(u.AppDir() + "/zarnidcd.ini");
         std::filesystem::create_directory(u.AppDir() + "/zarnidcd.ini");  // not a file
       },
       [](UnitProcess& u) {
         return "ERROR  [zarnidcd] <MConfigIO>设置文件" + u.AppDir() +
                "/zarnidcd.ini无法读取[<Linux>Is a directory.]：拒绝启动";
       }},
      {"data root empty",
       [](UnitProcess& u) {
         u.WriteSettings("[DriverConfig]\nDriverPath = " + u.AppDir() + "/main.so\n");
       },
       [](UnitProcess&) {
         return std::string("ERROR  [zarnidcd] <MConfigIO>设置[KovoConfig] KovoPath为空：拒绝启动");
       }},
      {"data root missing",
       [](UnitProcess& u) {
         u.WriteSettings("[DriverConfig]\nDriverPath = " + u.AppDir() +
                         "/main.so\n[KovoConfig]\nKovoPath = " + u.Root() + "/nowhere\n");
       },
       [](UnitProcess& u) {
         return "ERROR  [zarnidcd] <MConfigIO>设置[KovoConfig] KovoPath的目录" + u.Root() +
                "/nowhere不能使用[<Linux>No such file or directory.]：拒绝启动";
       }},
      {"driver file missing",
       [](UnitProcess& u) { std::filesystem::remove(u.AppDir() + "/main.so"); },
       [](UnitProcess& u) {
         return "<MDriverIO>装载动态连接库" + u.AppDir() + "/main.so发生错误[" + u.AppDir() +
                "/main.so: cannot open shared object file: No such file or directory]";
       }},
      {"driver file not a library",
       [](UnitProcess& u) {
         std::filesystem::remove(u.AppDir() + "/main.so");
         WriteFile(u.AppDir() + "/main.so", std::string(4096, '#') + "\n");
       },
       [](UnitProcess& u) {
         return "<MDriverIO>装载动态连接库" + u.AppDir() + "/main.so发生错误[" + u.AppDir() +
                "/main.so: invalid ELF header]";
       },
       "No such file or directory"},
      {"driver entry point missing",
       [](UnitProcess& u) {
         std::filesystem::remove(u.AppDir() + "/main.so");
         std::filesystem::copy_file(kBin + "/libzarnitestdriver_nostatus.so",
                                    u.AppDir() + "/main.so");
       },
       [](UnitProcess& u) {
         return "<MDriverIO>映射动态连接库函数失败[没有匹配的函数]：" + u.AppDir() +
                "/main.so中没有GetDrvStatus";
       }},
  };
  const bool rootTreeBefore = std::filesystem::exists("/sysdata");
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    UnitProcess unit;
    Install(unit);
    c.prepare(unit);
    ASSERT_TRUE(unit.Start());
    // A settings fault exits 78 (not retried by systemd); a driver file that
    // cannot be used, like any other failed start, -2.
    const bool driverFault = c.name.rfind("driver", 0) == 0;
    EXPECT_EQ(unit.WaitExit(), driverFault ? -2 : 78) << unit.Stderr();
    const std::string log = unit.Stderr();
    const std::size_t fault = log.find(c.line(unit));
    ASSERT_NE(fault, std::string::npos) << log;
    EXPECT_NE(log.find(kEndLine, fault), std::string::npos) << log;
    EXPECT_EQ(log.find(kStarted), std::string::npos) << log;
    EXPECT_EQ(log.find(c.absent), std::string::npos) << log;
  }
  // Nothing was built at the file-system root or in place of a missing root.
  EXPECT_EQ(std::filesystem::exists("/sysdata"), rootTreeBefore);
}

// zarnidcd run by hand without its settings file (no ZARNI_INI, nothing
// beside the executable; or ZARNI_INI naming a file that is not there): one
// line says where it looked, nothing is created, and the exit status is 78,
// the settings error of sysexits.h.
TEST(SettingsProcessTest, NoSettingsFileSaysWhereItLookedCreatesNothingAndExits78) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "ZARNI_INI names a missing file" : "none beside the executable");
    UnitProcess unit;
    Install(unit);
    std::filesystem::remove(unit.AppDir() + "/zarnidcd.ini");
    const std::string path =
        named ? unit.Root() + "/etc/zarnidcd.ini" : unit.AppDir() + "/zarnidcd.ini";
    if (named) unit.SetEnv("ZARNI_INI", path);
    const auto before = std::distance(std::filesystem::directory_iterator(unit.AppDir()),
                                      std::filesystem::directory_iterator());
    ASSERT_TRUE(unit.Start());
    EXPECT_EQ(unit.WaitExit(), 78) << unit.Stderr();
    const std::string log = unit.Stderr();
    EXPECT_NE(log.find("ERROR  [zarnidcd] <MConfigIO>找不到设置文件" + path +
                       "：拒绝启动 (no settings file at " + path),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("中有无法使用的设置"), std::string::npos) << log;
    EXPECT_EQ(log.find(kStarted), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(unit.AppDir() + "/zarnidcd.ini"));
    EXPECT_FALSE(std::filesystem::exists(unit.Root() + "/etc"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(unit.AppDir()),
                            std::filesystem::directory_iterator()),
              before);
    EXPECT_FALSE(std::filesystem::exists(unit.DataRoot() + "/sysdata/history"));
  }
}

// Driver paths longer than the settings record's 80-byte fields load the
// files they name; the record (and the status it feeds) holds a cut copy.
TEST(SettingsProcessTest, DriverPathsOfAnyLengthLoadTheNamedFiles) {
  UnitProcess unit;
  Install(unit);
  const std::string deep = unit.AppDir() + "/" + std::string(120, 'd') + "/" +
                           std::string(120, 'e') + "/" + std::string(120, 'f');
  std::filesystem::create_directories(deep);
  const std::string main = deep + "/main-driver.so";
  const std::string second = deep + "/second-driver.so";
  ASSERT_GT(main.size(), 360u);
  std::filesystem::copy_file(kBin + "/libzarnitestdriver.so", main);
  std::filesystem::copy_file(kBin + "/libzarnitestdriver.so", second);
  WriteFile(main + ".script", IndexMarketScript(4));
  WriteFile(second + ".script", CommodityMarketScript(5));
  unit.WriteSettings("[DriverConfig]\nDriverMode = 3\nDriverPath = " + main + "\n2ndDriverPath = " +
                     second + "\n[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n");
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog(kStarted)) << unit.Stderr();
  EXPECT_EQ(Count(unit.Stderr(), "<ZarniDcd V5.00 B049 >启动流驱动["), 2u) << unit.Stderr();

  // The settings arrive with the first status report.
  std::string status;
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        UnitProcess::RunCommand(kBin + "/zarnictl --socket " + unit.SocketPath() + " status",
                                &status);
        return status.find("driver path:") != std::string::npos;
      },
      30000))
      << status;
  EXPECT_NE(status.find(main.substr(0, 79)), std::string::npos) << status;
  EXPECT_EQ(status.find(main.substr(0, 80)), std::string::npos) << status;

  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.WaitExit(), 0) << unit.Stderr();
}

// One unit per data root: a second unit on the root of a live one refuses to
// start and names the first one's process id. The lock dies with its holder,
// so after a kill -9 the next unit starts at once.
TEST(DataRootLockProcessTest, ASecondUnitOnALiveUnitsDataRootRefusesToStart) {
  UnitProcess first;
  Install(first);
  ASSERT_TRUE(first.Start({"test"}));
  ASSERT_TRUE(first.WaitForLog(kStarted)) << first.Stderr();
  const std::string lockFile = first.DataRoot() + "/zarnidcd.lock";
  EXPECT_EQ(ReadFile(lockFile), std::to_string(first.Pid()) + "\n");

  UnitProcess second;  // another installation, the same data root
  Install(second);
  second.WriteSettings("[DriverConfig]\nDriverPath = " + second.AppDir() +
                       "/main.so\n[KovoConfig]\nKovoPath = " + first.DataRoot() + "\n");
  ASSERT_TRUE(second.Start({"test"}));
  EXPECT_EQ(second.WaitExit(), -2) << second.Stderr();
  const std::string refused = second.Stderr();
  const std::size_t line = refused.find(
      "ERROR  [zarnidcd] [Global_StartServer]数据根目录" + first.DataRoot() +
      "/正由另一个运行中的zarnidcd[PID=" + std::to_string(first.Pid()) + "]使用，服务单元不能启动");
  ASSERT_NE(line, std::string::npos) << refused;
  EXPECT_NE(refused.find(kEndLine, line), std::string::npos) << refused;
  // It stopped before registering or loading a driver; the first one runs on.
  EXPECT_EQ(refused.find("<GlobalIO>Zarni版本"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("启动流驱动"), std::string::npos) << refused;
  EXPECT_EQ(ReadFile(lockFile), std::to_string(first.Pid()) + "\n");
  std::string answer;
  const int status = UnitProcess::RunCommand(
      kBin + "/zarnictl --socket " + first.SocketPath() + " status", &answer);
  EXPECT_EQ(status, 0) << answer;

  first.Signal(SIGKILL);
  EXPECT_EQ(first.WaitExit(), -1000 - SIGKILL);
  ASSERT_TRUE(second.Start({"test"}));
  ASSERT_TRUE(second.WaitForLog(kStarted)) << second.Stderr();
  EXPECT_EQ(ReadFile(lockFile), std::to_string(second.Pid()) + "\n");
  second.Signal(SIGTERM);
  EXPECT_EQ(second.WaitExit(), 0) << second.Stderr();
}

// A link planted at the lock file's name is never followed: the unit refuses
// to start with the reason and the file the link points to keeps its content.
TEST(DataRootLockProcessTest, ALinkAtTheLockFileRefusesTheStartAndWritesNothingThrough) {
  UnitProcess unit;
  Install(unit);
  const std::string outside = unit.Root() + "/outside.txt";
  WriteFile(outside, "not the unit's\n");
  const std::string lockFile = unit.DataRoot() + "/zarnidcd.lock";
  std::filesystem::create_symlink(outside, lockFile);
  ASSERT_TRUE(unit.Start({"test"}));
  EXPECT_EQ(unit.WaitExit(), -2) << unit.Stderr();
  const std::string refused = unit.Stderr();
  EXPECT_NE(refused.find("ERROR  [zarnidcd] [Global_StartServer]无法锁定数据根目录的锁文件" +
                         lockFile + "["),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("启动流驱动"), std::string::npos) << refused;
  EXPECT_EQ(ReadFile(outside), "not the unit's\n");
  EXPECT_TRUE(std::filesystem::is_symlink(lockFile));
}

// A NATS token file that its group or other users can read is refused at the
// start, as ssh refuses such a private key; 0600 is taken.
TEST(SecretFileProcessTest, ATokenFileOthersCanReadRefusesTheStart) {
  UnitProcess unit;
  Install(unit);
  const std::string token = unit.Root() + "/nats.token";
  WriteFile(token, "s3cret-token\n");
  chmod(token.c_str(), 0644);
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/main.so\n[KovoConfig]\nKovoPath = " + unit.DataRoot() +
                     "\n[NatsConfig]\nUrl = nats://127.0.0.1:1\nTokenFile = " + token + "\n");
  ASSERT_TRUE(unit.Start({"test"}));
  EXPECT_NE(unit.WaitExit(), 0) << unit.Stderr();
  const std::string refused = unit.Stderr();
  EXPECT_NE(refused.find("设置[NatsConfig] TokenFile指定的文件" + token +
                         "的权限0644允许组或其他用户访问(应为0600)：拒绝启动"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("s3cret"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("启动流驱动"), std::string::npos) << refused;
}

// A pseudo-terminal whose slave a child opens as its controlling terminal.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && (grantpt(master_) != 0 || unlockpt(master_) != 0)) Close();
  }
  ~PseudoTerminal() { Close(); }
  bool Ok() const { return master_ >= 0; }
  std::string SlavePath() const { return ptsname(master_); }
  void Type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0) return;
  }

 private:
  void Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  int master_ = -1;
};

// The banner names only the stop methods that work for the process as it
// runs: without a terminal SIGTERM and zarnictl; in the foreground of its
// terminal also Ctrl-C and ESC, and both stop it.
TEST(BannerProcessTest, NamesOnlyTheStopMethodsThatWork) {
  {
    UnitProcess unit;
    Install(unit);
    unit.NewSession();  // no controlling terminal, standard input /dev/null
    ASSERT_TRUE(unit.Start());
    ASSERT_TRUE(unit.WaitForLog(kStarted)) << unit.Stderr();
    EXPECT_NE(unit.Stderr().find("for Linux; stop with SIGTERM or zarnictl stop.\n"),
              std::string::npos)
        << unit.Stderr();
    unit.Signal(SIGTERM);
    EXPECT_EQ(unit.WaitExit(), 0);
  }
  for (const std::string key : {"\x03", "\x1b"}) {
    SCOPED_TRACE(key == "\x03" ? "Ctrl-C" : "ESC");
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Ok());
    UnitProcess unit;
    Install(unit);
    unit.NewSession();
    unit.SetStdin(terminal.SlavePath());  // its controlling terminal, in the foreground
    ASSERT_TRUE(unit.Start());
    ASSERT_TRUE(unit.WaitForLog(kStarted)) << unit.Stderr();
    EXPECT_NE(unit.Stderr().find("for Linux; stop with SIGTERM, Ctrl-C, zarnictl stop or ESC.\n"),
              std::string::npos)
        << unit.Stderr();
    // The key may come before the unit reads the terminal; it is typed until
    // the unit has gone.
    int exit = -9999;
    ASSERT_TRUE(UnitProcess::WaitFor(
        [&] {
          terminal.Type(key);
          exit = unit.WaitExit(200);
          return exit != -9999;
        },
        20000));
    EXPECT_EQ(exit, 0) << unit.Stderr();
    EXPECT_NE(unit.Stderr().find(kStopped), std::string::npos) << unit.Stderr();
  }
}

}  // namespace
