// zarnidump: reads ZarniDCD's real-time, history, TL and broadcast-info files
// and prints their records; `zarnidump check DATA_ROOT` verifies a data root.
//
//   zarnidump [--table|--csv|--json] [--scaled] [--code CODE] [--rows A-B]
//             [--slots A-B] [--all] [--type TYPE] [--mavinfo FILE] FILE…
//   zarnidump check [--tl FILE] DATA_ROOT
//
// Exit status: 0 everything read (or checked) cleanly; 1 a file was damaged,
// unreadable or a selection found nothing to select from, or check found a
// problem; 2 a usage error.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check.h"
#include "dump.h"
#include "file_kind.h"
#include "sink.h"
#include "terminal.h"
#include "zarni_build/package_version.h"

namespace zarnidump {
namespace {

// Turns the command line into either a check of a data root or a dump of the named files, and
// turns the outcome into the exit status. The dump path reads all its arguments before it opens
// anything, so an option applies to every file, even to files named before it. The files then go
// one after another through one shared sink and one shared reporter, and the reporter's failed
// state decides between 0 and 1. Bad arguments end the run with 2 before any file is read. This
// text is printed to standard output for help and to standard error after a usage error.
const char kUsage[] =
    "usage: zarnidump [OPTIONS] FILE...\n"
    "       zarnidump check [--tl FILE] DATA_ROOT\n"
    "       zarnidump --help | --version\n"
    "\n"
    "Prints the records of ZarniDCD's files, one line per record. The kind of\n"
    "file comes from its name: mavinfo.kdt mavnow.kdt mavnowex.kdt mavhisn.kdt\n"
    "(mavhis.kdt) mavhisn2.kdt mavtl.kdt mavtran.kdt (mavtra.kdt) dcdinfo.dat\n"
    "CODE.day CODE.1mn CODE.nmn cdptbp.kdt nametbl.kdt tldata.dat, or a day\n"
    "backup directory YYYYMMDD.dat.\n"
    "\n"
    "  --table | --csv | --json  output: an aligned table (default on a terminal),\n"
    "                            CSV with a header row (default otherwise), JSON lines\n"
    "  --scaled        divide prices by their category's price magnification\n"
    "                  (from the mavinfo.kdt beside the file)\n"
    "  --code CODE     only that instrument (its row from the mavnow.kdt beside\n"
    "                  the file; the code field of cdptbp.kdt and nametbl.kdt)\n"
    "  --rows A-B      only rows A to B (record indexes of history files); A, A- and -B\n"
    "  --slots A-B     only minute slots A to B (trend files, mavtran.kdt)\n"
    "  --all           also the all-zero slots of trend files, the unused category\n"
    "                  entries of mavinfo.kdt and the empty entries of the TL file\n"
    "  --type TYPE     read FILE as TYPE, one of:\n"
    "                  mavinfo mavnow mavnowex mavhisn mavhisn2 mavtl mavtran dcdinfo\n"
    "                  day 1mn nmn cdp nametbl tl backup\n"
    "  --mavinfo FILE  the mavinfo.kdt for --scaled, --code rows and slot times\n"
    "\n"
    "check verifies a data root: sizes of the real-time files and of the day\n"
    "backups, tick page chains, mavinfo.kdt against the rows, history records\n"
    "and their dates; one line \"FILE: problem\" per finding, exit status 1 if any.\n";

// Returns the exit status, so a parser can report the problem and leave in one return statement.
int Usage(const std::string& problem) {
  std::cerr << "zarnidump: " << problem << "\n\n" << kUsage;
  return 2;
}

// Accepts unsigned decimal digits only, so a sign or a space fails. On failure *value keeps what
// it held.
bool ParseNumber(const std::string& text, int64_t* value) {
  // Twelve digits give at most 999999999999, so the sum below cannot overflow int64_t.
  if (text.empty() || text.size() > 12) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// "A-B", "A", "A-", "-B".
bool ParseRange(const std::string& text, Range* range) {
  // Splits at the first dash. In "1-2-3" the second half is "2-3", which ParseNumber refuses.
  const std::size_t dash = text.find('-');
  Range r;
  r.given = true;
  if (dash == std::string::npos) {
    if (!ParseNumber(text, &r.first)) return false;
    r.last = r.first;
  } else {
    const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    if (a.empty() && b.empty()) return false;
    // An open end keeps the default of Range: "5-" runs from 5 to the int64_t maximum, and "-7"
    // from 0 to 7.
    if (!a.empty() && !ParseNumber(a, &r.first)) return false;
    if (!b.empty() && !ParseNumber(b, &r.last)) return false;
  }
  // Both ends are inclusive, so "4-4" is one row, while "9-4" is refused here.
  if (r.first > r.last) return false;
  *range = r;
  return true;
}

int RunCheckCommand(const std::vector<std::string>& args) {
  std::string tl, root;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The bound check keeps the read of the next argument inside the vector; a trailing "--tl"
    // therefore ends up in the unknown option branch.
    if (args[i] == "--tl" && i + 1 < args.size()) {
      tl = args[++i];
    } else if (args[i].rfind("--tl=", 0) == 0) {
      tl = args[i].substr(5);
    } else if (args[i] == "-h" || args[i] == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Usage("unknown option for check: " + args[i]);
    } else if (root.empty()) {
      root = args[i];
    } else {
      return Usage("check takes one DATA_ROOT");
    }
  }
  if (root.empty()) return Usage("check needs a DATA_ROOT");
  // The path given to RunCheck is empty when no --tl was used.
  return RunCheck(root, tl, std::cout);
}

int RunDump(const std::vector<std::string>& args) {
  DumpOptions options;
  Format format = StandardOutputIsTerminal() ? Format::kTable : Format::kCsv;
  FileKind forced = FileKind::kUnknown;
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // An empty argument and a lone "-" count as file names, as does everything after "--".
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
      continue;
    }
    std::string value;
    bool hasValue = false;
    const std::size_t equals = arg.find('=');
    // Only long options are split, and at the first '=', so a value may itself contain '='.
    // "--code=IF2701" becomes arg "--code" and value "IF2701".
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasValue = true;
    }
    // Fetches an option's value from the text after '=' or else from the next argument, advancing
    // i so the loop does not read it again. The next argument is taken even when it starts with a
    // dash, which lets "--rows -7" work.
    auto take = [&](std::string* out) {
      if (hasValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--table") {
      format = Format::kTable;
    } else if (arg == "--csv") {
      format = Format::kCsv;
    } else if (arg == "--json") {
      format = Format::kJson;
    } else if (arg == "--scaled") {
      options.scaled = true;
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--code") {
      if (!take(&options.code) || options.code.empty()) return Usage("--code needs a code");
    } else if (arg == "--rows") {
      if (!take(&text) || !ParseRange(text, &options.rows)) return Usage("--rows needs A-B");
    } else if (arg == "--slots") {
      if (!take(&text) || !ParseRange(text, &options.slots)) return Usage("--slots needs A-B");
    } else if (arg == "--mavinfo") {
      if (!take(&options.mavinfo)) return Usage("--mavinfo needs a file");
    } else if (arg == "--type") {
      if (!take(&text)) return Usage("--type needs a type");
      forced = KindFromName(text);
      // kUnknown also stands for "no --type given", so a bad name must stop here; otherwise the
      // loop below would quietly fall back to the file name.
      if (forced == FileKind::kUnknown) {
        return Usage("unknown type " + text + "; one of: " + KindNames());
      }
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (files.empty()) return Usage("no FILE given");
  options.severalFiles = files.size() > 1;

  // Must come before any output on this path; each branch above that prints also returns.
  std::ios::sync_with_stdio(false);
  auto sink = MakeSink(format, std::cout, options.severalFiles);
  Reporter report;
  for (const std::string& path : files) {
    const FileKind kind = forced != FileKind::kUnknown ? forced : RecogniseKind(path);
    if (options.slots.given && kind != FileKind::kMavhisn && kind != FileKind::kMavhisn2 &&
        kind != FileKind::kMavtl && kind != FileKind::kMavtran) {
      // Only a note: the file is still dumped and the exit status stays as it was.
      report.Note(path, "--slots applies to the trend files and mavtran.kdt only");
    }
    DumpFile(path, kind, options, *sink, report);
  }
  std::cout.flush();
  return report.Failed() ? 1 : 0;
}

}  // namespace
}  // namespace zarnidump

int main(int argc, char** argv) {
  if (PrintVersionOption(argc, argv, "zarnidump")) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // The word counts only as the first argument. A file of that name can be dumped with
    // "zarnidump -- check".
    if (!args.empty() && args[0] == "check") {
      return zarnidump::RunCheckCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    return zarnidump::RunDump(args);
  } catch (const std::exception& e) {
    // An exception from either path ends in status 1, the same as a damaged file, and not in an
    // abnormal termination.
    std::cerr << "zarnidump: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "zarnidump: unexpected error\n";
  }
  return 1;
}
