// Program entry: read the command line, bind the service manager, start the
// unit, wait for the exit request or ESC, shut down.
#include <cstdio>
#include <cstring>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/host/command_line.h"
#include "SrvUnit/host/server.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/service/service_binding.h"
#include "SrvUnit/service/version.h"
#include "foundation/console.h"
#include "foundation/stopwatch.h"
#include "foundation/text.h"

namespace {

constexpr int kEscape = 27;
// The process's exit results when it cannot run: the service manager library
// cannot be bound (exit status 255), the unit does not start (254).
constexpr int kExitNoServiceManager = -1;
constexpr int kExitStartFailed = -2;
// A command line it does not understand: nothing is started.
constexpr int kExitUsage = 2;
// A setting that cannot be used, or no settings file where it was looked for
// (ZARNI_INI, else zarnidcd.ini beside the executable): EX_CONFIG of
// sysexits.h. The unit file's RestartPreventExitStatus= keeps systemd from
// retrying until it is mended.
constexpr int kExitSettings = 78;

void Announce(const std::string& text) { WriteLog(kLogInfo, 0, 0, text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandLine::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLine::kUsageError:
      std::fprintf(stderr, "zarnidcd: %s\n\n%s", line.problem.c_str(), UsageText().c_str());
      return kExitUsage;
    case CommandLine::kRun:
      break;
  }
  ConfigIO().SetTestMode(line.testMode ? 1 : 0);

  std::string reason;
  if (ServiceBinding::Load(&reason) < 0) {
    std::printf("找不到%s\n", ZARNI_SERVICE_LIBRARY);
    std::fflush(stdout);
    if (!reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
    MSleep(2000);
    return kExitNoServiceManager;
  }

  Announce(FormatText("股指期货转码机程序[RELEASE版本、V%2.2f B%03d]初始化服务完毕\r\n",
                      VersionNumber(kProgramVersion), BuildNumber(kProgramVersion)));
  Announce(StopMethodsNotice());
  Announce("<WINMAIN>服务单元开始启动...\r\n");

  MStopwatch startWatch;
  const int32_t started = Global_StartServer();
  if (started == kStartSettingsRefused) return kExitSettings;
  if (started < 0) return kExitStartFailed;
  Announce(FormatText("<WINMAIN>服务单元启动完成[耗时:%d毫秒]\r\n",
                      static_cast<int>(startWatch.Elapsed())));

  {
    MConsoleKeys keys;
    keys.Begin();
    for (;;) {
      if (g_Service.getExitCode() < 0) break;
      bool escape = false;
      for (int key = keys.PollKey(); key >= 0; key = keys.PollKey()) {
        if (key == kEscape) escape = true;
      }
      if (escape) break;
      MSleep(50);
    }
    keys.End();
  }

  Announce("<WINMAIN>服务单元开始停止...\r\n");
  MStopwatch stopWatch;
  Global_EndServer(false);
  Announce(FormatText("<WINMAIN>服务单元已经停止[耗时:%d毫秒]\r\n",
                      static_cast<int>(stopWatch.Elapsed())));
  return 0;
}
