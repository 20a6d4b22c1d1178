// The command line of zarnidcd. The one argument that runs the unit is an
// optional first `test` (any letter case: test mode, every date a trading
// day). `--help` (or `-h`) and `--version` print and end the process before
// anything starts; any other argument is a usage error. The arguments are read
// in order and the first that decides ends the reading.
#pragma once

#include <string>

struct CommandLine {
  enum Action { kRun, kHelp, kVersion, kUsageError };
  Action action = kRun;
  bool testMode = false;
  std::string problem;  // for kUsageError: what is wrong
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
// The usage text, ending in a line end.
std::string UsageText();
// One line: the program and its version, as the banner shows it.
std::string VersionText();
// The banner's notice line: the stop methods that work for this process as
// it runs, ending in two line ends.
std::string StopMethodsNotice();
