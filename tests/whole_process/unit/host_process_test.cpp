// The real zarnidcd with the real service manager (or the recording double):
// start, stop, console round trips and the failure exits.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/test_market.h"
#include "support/unit_process.h"

namespace {

// Starts the host process in a prepared directory, waits for its log to report a complete start,
// ends it by signal or console command, and checks exit code and log text. The fixture prepares a
// working unit and leaves the start to each test, while the failure tests build their own unit
// with one thing missing, refused or unusable. Most checks on the log come after WaitExit, when
// the shut-down lines have been written too.
const std::string kBin = ZARNI_BIN_DIR;

// A unit with the real service manager and the scripted driver as main driver.
class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_.InstallServiceManager();
    unit_.InstallNetworkFiles();
    std::filesystem::copy_file(kBin + "/libzarnitestdriver.so", unit_.AppDir() + "/main.so");
    WriteFile(unit_.AppDir() + "/main.so.script", IndexMarketScript(4));
    unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                        "/main.so\n[KovoConfig]\nKovoPath = " + unit_.DataRoot() + "\n");
  }

  // Runs zarnictl against this unit's socket and returns what it printed; its exit status goes to
  // *status, where non-zero means the command was not carried out.
  std::string Ctl(const std::string& words, int* status) {
    std::string output;
    *status = UnitProcess::RunCommand(
        kBin + "/zarnictl --socket " + unit_.SocketPath() + " " + words, &output);
    return output;
  }

  // The framework builds a new fixture for each test, so no files, settings or process carry over
  // from one test to the next.
  UnitProcess unit_;
};

TEST_F(HostProcessTest, StartsAndStopsOnSigterm) {
  ASSERT_TRUE(unit_.Start());
  ASSERT_TRUE(unit_.WaitForLog("<WINMAIN>服务单元启动完成")) << unit_.Stderr();
  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
  const std::string log = unit_.Stderr();
  EXPECT_NE(log.find("股指期货转码机程序[RELEASE版本、V5.00 B049]初始化服务完毕"),
            std::string::npos);
  EXPECT_NE(log.find("<WINMAIN>服务单元开始启动..."), std::string::npos);
  EXPECT_NE(log.find("<GlobalIO>Zarni版本[V5.00 B049]"), std::string::npos);
  EXPECT_NE(log.find("启动流驱动[TestDriver-1 V1.00 B007 ]成功"), std::string::npos);
  EXPECT_NE(log.find("<WINMAIN>服务单元开始停止..."), std::string::npos);
  EXPECT_NE(log.find("[Global_EndServer]股指期货转码机已经停止"), std::string::npos);
  EXPECT_NE(log.find("<WINMAIN>服务单元已经停止[耗时:"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(unit_.DataRoot() + "/sysdata/history/zarni/day"));
}

TEST_F(HostProcessTest, ConsoleStatusAndStopRoundTrip) {
  ASSERT_TRUE(unit_.Start({"test"}));
  ASSERT_TRUE(unit_.WaitForLog("<WINMAIN>服务单元启动完成")) << unit_.Stderr();
  int status = 0;
  std::string answer = Ctl("status", &status);
  EXPECT_EQ(status, 0) << answer;
  EXPECT_NE(answer.find("股指期货转码机"), std::string::npos) << answer;
  EXPECT_NE(answer.find("TestDriver-1"), std::string::npos) << answer;

  answer = Ctl("@TestDriver-1 status", &status);
  EXPECT_EQ(status, 0) << answer;
  EXPECT_NE(answer.find("test driver"), std::string::npos) << answer;

  // Before the day's initialisation no code is known: the answer reports the
  // failure and zarnictl exits 1, so that a script can tell.
  answer = Ctl("print mavnow IF2701", &status);
  EXPECT_EQ(status, 1) << answer;
  EXPECT_NE(answer.find("获取股指期货[IF2701]信息失败[商品代码错误]"), std::string::npos) << answer;

  answer = Ctl("print mavnow", &status);  // no code: not handled
  EXPECT_NE(status, 0) << answer;

  answer = Ctl("stop", &status);
  EXPECT_EQ(status, 0) << answer;
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

TEST_F(HostProcessTest, ALogReaderThatGoesAwayDoesNotEndTheProcess) {
  // Must come before Start, as the process gets its standard error when it is launched.
  unit_.StderrToPipe();
  ASSERT_TRUE(unit_.Start());
  std::string seen;
  char buffer[4096];
  // The text is collected across reads because the start line can be split between two of them. A
  // read of 0 means that the process closed its end before it was up, and fails the test.
  while (seen.find("<WINMAIN>服务单元启动完成") == std::string::npos) {
    const ssize_t n = ::read(unit_.PipeReader(), buffer, sizeof buffer);
    ASSERT_GT(n, 0) << seen;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  unit_.ClosePipeReader();  // every later log line meets a pipe without a reader
  int status = 0;
  // A death by signal would show in WaitExit as -1000 minus the signal number, -1013 for SIGPIPE,
  // so the 0 expected below rules it out.
  Ctl("stop", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(unit_.WaitExit(), 0);  // ended by the stop request, not by SIGPIPE
}

// systemctl reload runs "zarnictl reload": the service manager takes the log
// filter of zarnictl's environment at once, and the unit names each setting
// changed since its start that takes effect at the next start (the monitor's
// and the publisher's are put in force at once: monitor and nats tests).
TEST_F(HostProcessTest, ReloadAppliesTheLogFilterAndNamesChangedSettings) {
  ASSERT_TRUE(unit_.Start());
  ASSERT_TRUE(unit_.WaitForLog("<WINMAIN>服务单元启动完成")) << unit_.Stderr();
  const auto reload = [&](const std::string& environment, int* status) {
    std::string output;
    *status = UnitProcess::RunCommand(
        environment + " " + kBin + "/zarnictl --socket " + unit_.SocketPath() + " reload", &output);
    return output;
  };
  // The console's own request line (VIEW) shows from the next request on, or not.
  const auto requestLogged = [&] {
    const std::size_t before = unit_.Stderr().size();
    int status = 0;
    Ctl("status", &status);  // its line is written before the answer
    return unit_.Stderr().find("[servicemgr] console request from", before) != std::string::npos;
  };
  int status = 0;
  std::string answer = reload("", &status);
  EXPECT_EQ(status, 0) << answer;
  EXPECT_NE(answer.find(", detail 0 (unchanged)"), std::string::npos) << answer;
  EXPECT_NE(answer.find("zarnidcd.ini与启动时相同"), std::string::npos) << answer;

  unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                      "/main.so\n[KovoConfig]\nKovoPath = " + unit_.DataRoot() +
                      "\n[MarketConfig]\nSyncIntervalMs = 50\n");
  answer = reload("ZARNI_LOG_LEVEL=error ZARNI_LOG_DETAIL=5", &status);
  EXPECT_EQ(status, 0) << answer;
  EXPECT_NE(answer.find("log: level ERROR, detail 5 (changed)"), std::string::npos) << answer;
  EXPECT_NE(answer.find("设置[MarketConfig] SyncIntervalMs已改变：重启服务后生效"),
            std::string::npos)
      << answer;
  EXPECT_FALSE(requestLogged()) << unit_.Stderr();
  answer = reload("ZARNI_LOG_LEVEL=VIEW", &status);
  EXPECT_NE(answer.find("log: level VIEW, detail 5 (changed)"), std::string::npos) << answer;
  EXPECT_TRUE(requestLogged()) << unit_.Stderr();

  answer = reload("ZARNI_LOG_LEVEL=LOUD", &status);
  EXPECT_NE(status, 0) << answer;
  EXPECT_NE(answer.find("ZARNI_LOG_LEVEL must be"), std::string::npos) << answer;
  Ctl("stop", &status);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

// With ZARNI_LOG_FILE, SIGHUP (logrotate's postrotate) reopens the file by its
// name and the unit goes on; without it SIGHUP still stops the unit.
TEST_F(HostProcessTest, SighupReopensTheLogFile) {
  const std::string log = unit_.Root() + "/zarnidcd.log";
  unit_.SetEnv("ZARNI_LOG_FILE", log);
  ASSERT_TRUE(unit_.Start());
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] { return ReadFile(log).find("<WINMAIN>服务单元启动完成") != std::string::npos; }, 20000))
      << ReadFile(log);
  std::filesystem::rename(log, log + ".1");  // what logrotate does
  unit_.Signal(SIGHUP);
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] { return ReadFile(log).find("log file reopened (SIGHUP)") != std::string::npos; }, 20000))
      << ReadFile(log + ".1");
  int status = 0;
  Ctl("stop", &status);
  EXPECT_EQ(unit_.WaitExit(), 0) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("[Global_EndServer]股指期货转码机已经停止"), std::string::npos);
  EXPECT_EQ(ReadFile(log + ".1").find("[Global_EndServer]"), std::string::npos);
}

TEST_F(HostProcessTest, SighupWithoutALogFileStopsTheUnit) {
  ASSERT_TRUE(unit_.Start());
  ASSERT_TRUE(unit_.WaitForLog("<WINMAIN>服务单元启动完成")) << unit_.Stderr();
  unit_.Signal(SIGHUP);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
  EXPECT_NE(unit_.Stderr().find("exit requested by SIGHUP"), std::string::npos);
}

TEST(HostFailureTest, ServiceManagerMissingExitsMinusOne) {
  UnitProcess unit;  // no library beside the executable, none on the search path
  ASSERT_TRUE(unit.Start());
  EXPECT_EQ(unit.WaitExit(), -1);
  // This message is looked for on standard output, whereas the other tests read the log on
  // standard error.
  EXPECT_NE(unit.Stdout().find("找不到libServiceInterActiveDll.so"), std::string::npos)
      << unit.Stdout();
}

TEST(HostFailureTest, RefusedRegistrationExitsMinusTwoAfterTheShutdownLine) {
  UnitProcess unit;
  // The recording double is found through the library path, since no service manager is installed
  // beside the executable. These variables have to be set before Start to reach the process.
  unit.SetEnv("LD_LIBRARY_PATH", kBin + "/../testdouble");
  unit.SetEnv("ZARNI_DOUBLE_REFUSE", "unit");
  unit.SetEnv("ZARNI_DOUBLE_LOG", unit.Root() + "/calls.txt");
  // No main.so is put in place, so registration has to be reached without loading the driver.
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/main.so\n[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n");
  ASSERT_TRUE(unit.Start());
  EXPECT_EQ(unit.WaitExit(), -2) << unit.Stderr();
  const std::string calls = ReadFile(unit.Root() + "/calls.txt");
  EXPECT_NE(calls.find("向服务管理器注册股指期货转码机单元发生错误[ERR=-6]"), std::string::npos)
      << calls;
  // Searching from the last recorded WriteError shows that the shut-down line belongs to that
  // entry or follows it, so no further error is written after it.
  const std::size_t last = calls.rfind("WriteError");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(calls.find("[Global_EndServer]股指期货转码机已经停止", last), std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("服务单元启动完成"), std::string::npos);
}

// A setting that cannot be used stops the start before registration: the
// process logs what is wrong, runs the shut-down and exits 78 (EX_CONFIG), the
// one status the unit file does not restart after. A value that
// only gives way to its default is a warning on the way.
TEST(HostFailureTest, AnUnusableSettingStopsTheStartWithAClearLine) {
  struct Case {
    std::string settings;
    std::string error;
  };
  const Case cases[] = {
      {"[MarketConfig]\nOpenTime = 99999999999999999999\n",
       "ERROR  [zarnidcd] <MConfigIO>设置[MarketConfig] "
       "OpenTime的值\"99999999999999999999\"超出范围，"
       "应为0..235959（时间HHMMSS，分和秒为00..59）：拒绝启动"},
      {"[DriverConfig]\nDriverMode = 3\n",
       "ERROR  [zarnidcd] <MConfigIO>设置[DriverConfig] DriverMode = "
       "3需要第二个驱动，但[DriverConfig] "
       "2ndDriverPath为空：拒绝启动"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    UnitProcess unit;
    unit.InstallServiceManager();
    unit.InstallNetworkFiles();
    std::filesystem::copy_file(kBin + "/libzarnitestdriver.so", unit.AppDir() + "/main.so");
    WriteFile(unit.AppDir() + "/main.so.script", IndexMarketScript(4));
    unit.WriteSettings("[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n" + c.settings +
                       "[DriverConfig]\nDriverPath = " + unit.AppDir() +
                       "/main.so\n[BroadCastConfig]\nRecordsPerDatagram = 9\n");
    ASSERT_TRUE(unit.Start());
    EXPECT_EQ(unit.WaitExit(), 78) << unit.Stderr();
    const std::string log = unit.Stderr();
    EXPECT_NE(
        log.find("WARN   [zarnidcd] <MConfigIO>设置[BroadCastConfig] RecordsPerDatagram的值\"9\""
                 "超出范围，应为1..4：改用默认值1"),
        std::string::npos)
        << log;
    const std::size_t error = log.find(c.error);
    ASSERT_NE(error, std::string::npos) << log;
    const std::size_t stop = log.find("ERROR  [zarnidcd] [Global_StartServer]设置文件" +
                                      unit.AppDir() + "/zarnidcd.ini中有无法使用的设置");
    ASSERT_NE(stop, std::string::npos) << log;
    EXPECT_LT(error, stop);
    EXPECT_NE(log.find("[Global_EndServer]股指期货转码机已经停止", stop), std::string::npos) << log;
    // Stopped before registration and before any driver was loaded.
    EXPECT_EQ(log.find("<GlobalIO>Zarni版本"), std::string::npos) << log;
    EXPECT_EQ(log.find("启动流驱动"), std::string::npos) << log;
    EXPECT_EQ(log.find("服务单元启动完成"), std::string::npos) << log;
  }
}

}  // namespace
