// Reading the command line, and the texts that describe how to run and stop the unit.
#include "SrvUnit/host/command_line.h"

#include <vector>

#include "SrvUnit/service/version.h"
#include "foundation/console.h"
#include "foundation/text.h"

// Walks the arguments left to right and returns at the first one that decides, so later ones are
// not looked at: "test --version" gives kVersion with testMode already set, "--help junk" gives
// kHelp. With no arguments the defaults stand, kRun without test mode.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    // A null entry is read as an empty argument, which matches no option and ends as a usage
    // error.
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      line.action = CommandLine::kHelp;
      return line;
    }
    if (arg == "--version") {
      line.action = CommandLine::kVersion;
      return line;
    }
    // Accepted in first place only, so "test test" fails on its second word.
    if (i == 1 && EqualsNoCase(arg, "test")) {
      line.testMode = true;
      continue;
    }
    line.action = CommandLine::kUsageError;
    line.problem = "unknown argument: " + arg;
    return line;
  }
  return line;
}

// The exit statuses listed here must agree with the constants in main.cpp, where -1 and -2 reach
// the shell as 255 and 254.
std::string UsageText() {
  return "usage: zarnidcd [test]\n"
         "       zarnidcd --help | --version\n"
         "\n"
         "Runs the ZarniDCD futures market-data transcoder under its service manager\n"
         "(libServiceInterActiveDll.so) until the manager asks it to exit (SIGTERM,\n"
         "SIGINT, zarnictl stop, or SIGHUP unless ZARNI_LOG_FILE is set) or ESC is\n"
         "pressed on its terminal. The settings are read from $ZARNI_INI, else from\n"
         "zarnidcd.ini beside the executable.\n"
         "\n"
         "  test        test mode: every date is a trading day\n"
         "  --help, -h  print this text and exit\n"
         "  --version   print the version and exit\n"
         "\n"
         "Exit status: 0 after a normal stop, 2 for a usage error, 78 when a setting\n"
         "cannot be used, 254 when the unit does not start for another reason, 255\n"
         "when the service-manager library cannot be loaded.\n";
}

// Uses the same number format as the start banner in main.cpp; the build is padded to three
// digits, so 7 prints as B007.
std::string VersionText() {
  return FormatText("zarnidcd (ZarniDCD 股指期货转码机) V%2.2f B%03d\n",
                    VersionNumber(kProgramVersion), BuildNumber(kProgramVersion));
}

std::string StopMethodsNotice() {
  // SIGTERM and the console client's stop work for every unit; Ctrl-C only
  // from the terminal whose foreground it is, ESC only when it also reads
  // the keys of that terminal.
  std::vector<std::string> ways{"SIGTERM"};
  if (MConsoleKeys::TerminalInterruptReaches()) ways.push_back("Ctrl-C");
  ways.push_back("zarnictl stop");
  if (MConsoleKeys::CanReadKeys()) ways.push_back("ESC");
  std::string list;
  for (std::size_t i = 0; i < ways.size(); ++i) {
    // The last way is joined with "or", the others with commas: two ways give "SIGTERM or zarnictl
    // stop", three give "SIGTERM, Ctrl-C or zarnictl stop".
    if (i > 0) list += i + 1 == ways.size() ? " or " : ", ";
    list += ways[i];
  }
  return "ZarniDCD futures market-data transcoder for Linux; stop with " + list + ".\r\n\r\n";
}
