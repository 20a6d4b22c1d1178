// Every command of the operator tools that README.md and docs/ show is
// marked, and the ones marked to run are run against a simulated day of the
// real unit, laid out as the demo of ./run.sh is: the unit, its service
// manager, the tools, the simulated market behind the recording driver. The
// examples name the demo's paths (build/demo/…, /var/lib/zarnidcd) and
// placeholders (DATA_ROOT, PORT, FILE, CODE); their index-futures codes are
// those of a January 2027 day and stand for the same product's code of the
// month after the market date's month, the one the demo banner prints. A
// command passes when it exits 0 with output (and shows its code). The
// commands not run are printed with their reasons.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "doc_commands/doc_scan.h"
#include "foundation/date_time.h"
#include "support/child_environment.h"
#include "support/day_time.h"
#include "support/unit_process.h"

namespace {

namespace fs = std::filesystem;
using Mark = DocCommand::Mark;
const std::string kBin = ZARNI_BIN_DIR;
const std::string kSource = ZARNI_SOURCE_DIR;

DocScan ScanPages() {
  std::vector<std::string> pages{"README.md"};
  for (const auto& entry : fs::directory_iterator(kSource + "/docs")) {
    if (entry.path().extension() == ".md")
      pages.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(pages.begin() + 1, pages.end());
  DocScan all;
  for (const std::string& page : pages) {
    DocScan scan = ScanMarkdown(page, ReadFile(kSource + "/" + page));
    all.tools.insert(all.tools.end(), scan.tools.begin(), scan.tools.end());
    all.others.insert(all.others.end(), scan.others.begin(), scan.others.end());
  }
  return all;
}

void PrintNotRun(const DocScan& scan) {
  std::printf("Commands shown in README.md and docs/ that this test does not run:\n");
  for (const DocCommand& c : scan.tools) {
    if (c.mark == Mark::kNotRun) {
      std::printf("  %-28s %s  (%s)\n", c.where.c_str(), c.text.c_str(), c.reason.c_str());
    }
  }
  for (const DocCommand& c : scan.others) {
    std::printf("  %-28s %s  (%s)\n", c.where.c_str(), c.text.c_str(), c.reason.c_str());
  }
}

TEST(DocCommandsTest, EveryShownCommandIsMarked) {
  const DocScan scan = ScanPages();
  ASSERT_GT(scan.tools.size(), 10u);
  for (const DocCommand& c : scan.tools) {
    EXPECT_NE(c.mark, Mark::kNone)
        << c.where << ": `" << c.text
        << "` carries no mark: add <!-- doc-test: run --> after the code span (before a fenced "
           "block, on a line of its own), or <!-- doc-test: not run, REASON -->";
    if (c.mark == Mark::kNotRun) {
      EXPECT_FALSE(c.reason.empty()) << c.where;
    }
  }
  PrintNotRun(scan);
}

// The day's names and places that the examples' stand for.
struct DemoDay {
  std::string app;       // build/demo/opt/zarnidcd
  std::string dataRoot;  // build/demo/data, /var/lib/zarnidcd, DATA_ROOT
  std::string capture;   // FILE of zarnicap
  std::string scratch;   // where a command's redirected output goes
  std::string month;     // yymm of the codes
  uint16_t port = 0;     // PORT
};

// A command ready for bash, or an empty text and the reason in *why.
std::string Runnable(const DocCommand& c, const DemoDay& day, std::string* code, std::string* why) {
  std::istringstream in(c.text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::size_t i = 0;
  if (words[i] == "sudo") {  // run as the test's user: the files are its own
    ++i;
    if (words[i] == "-u") i += 2;
  }
  const std::string tool = DocToolOf(c.text);
  std::string rest;
  for (std::size_t k = i + 1; k < words.size(); ++k) rest += " " + words[k];
  std::smatch m;
  const std::string unknown =
      std::regex_replace(rest, std::regex(R"(\b(DATA_ROOT|PORT|FILE|CODE)\b)"), "");
  if (std::regex_search(unknown, m, std::regex(R"(\b[A-Z][A-Z_]{2,}\b)"))) {
    *why = "a placeholder this test cannot fill: " + m.str();
    return "";
  }
  rest = std::regex_replace(rest, std::regex(R"(build/demo/opt/zarnidcd)"), day.app);
  rest = std::regex_replace(rest, std::regex(R"(build/demo/data|/var/lib/zarnidcd)"), day.dataRoot);
  rest = std::regex_replace(rest, std::regex(R"(\bDATA_ROOT\b)"), day.dataRoot);
  rest = std::regex_replace(rest, std::regex(R"(\bPORT\b)"), std::to_string(day.port));
  rest = std::regex_replace(rest, std::regex(R"(\bFILE\b)"),
                            tool == "zarnicap" ? day.capture : "mavnow.kdt");
  if (std::regex_search(rest, m, std::regex(R"(\b(IH|IC|IM)\d{4}\b)"))) {
    *code = m[1].str() + day.month;
    rest = std::regex_replace(rest, std::regex(R"(\b(IH|IC|IM)\d{4}\b)"), "$01" + day.month);
  }
  rest = std::regex_replace(rest, std::regex(R"(\bCODE\b)"), "IH" + day.month);
  // Output written to a file lands beside the data root, not in it.
  rest = std::regex_replace(rest, std::regex(R"(> *([^ /]+)$)"), "> " + day.scratch + "/$1");
  return day.app + "/" + tool + rest;
}

// A command started in the background (a listener), its output in files.
class Background {
 public:
  Background(const std::string& command, const std::string& dir, const std::string& name)
      : out_(dir + "/" + name + ".out"), err_(dir + "/" + name + ".err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string text = "exec " + command;
    char bash[] = "/bin/bash";
    char dashC[] = "-c";
    char* argv[] = {bash, dashC, text.data(), nullptr};
    ChildEnvironment env({});
    if (posix_spawn(&pid_, bash, &actions, nullptr, argv, env.Pointers()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  bool Said(const std::string& text) const {
    return ReadFile(err_).find(text) != std::string::npos;
  }
  // Stops it with SIGINT; its exit status (-1 when it did not end).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    int status = 0;
    const bool ended =
        WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10000, 20);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
};

uint16_t FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The month after yyyymmdd's month, as yymm.
std::string MonthAfter(int32_t yyyymmdd) {
  int year = yyyymmdd / 10000;
  int month = yyyymmdd / 100 % 100 + 1;
  if (month > 12) {
    month = 1;
    ++year;
  }
  char text[8];
  std::snprintf(text, sizeof text, "%02d%02d", year % 100, month);
  return text;
}

TEST(DocCommandsTest, MarkedCommandsRunOnASimulatedDay) {
  const DocScan scan = ScanPages();
  UnitProcess unit;
  unit.InstallServiceManager();
  for (const char* file : {"libzarnisim.so", "libzarnirecord.so", "zarnictl", "zarnidump",
                           "zarnilisten", "zarnicap"}) {
    fs::copy_file(kBin + "/" + file, unit.AppDir() + "/" + file);
  }
  DemoDay day;
  day.app = unit.AppDir();
  day.dataRoot = unit.DataRoot();
  day.capture = unit.Root() + "/day.zcap";
  day.scratch = unit.Root() + "/output";
  fs::create_directories(day.scratch);
  day.port = FreeUdpPort();
  // The market date is the test's: the simulated market's local clock stops
  // at this moment.
  const int64_t now = MDateTime::Now().Seconds();
  day.month = MonthAfter(MDateTime(now).Date());
  unit.SetEnv("ZARNISIM_LOCAL_CLOCK", std::to_string(now));
  unit.InstallNetworkFiles(day.port);
  // As the demo at 600×: 07:55 to 15:15:05 market time is 44 s; the close
  // job runs once the market has closed.
  const int32_t closeTime = HhMmSs(SecondsOfDay(MDateTime(now).TimeOfDay()) + 55);
  WriteFile(unit.AppDir() + "/zarnisim.ini",
            "[Sim]\nMarket = index\nSeed = 7\nStartTime = 075500\nSpeed = 600\n");
  WriteFile(unit.AppDir() + "/zarnirecord.ini",
            "[Record]\nDriver = libzarnisim.so\nCaptureFile = " + day.capture + "\n");
  unit.WriteSettings(
      "[DriverConfig]\nDriverPath = " + unit.AppDir() +
      "/libzarnirecord.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = " + std::to_string(closeTime) +
      "\n[KovoConfig]\nKovoPath = " + unit.DataRoot() + "\n[BroadCastConfig]\nsendinitpkg = 1\n");

  // Sorted by when they can run: listeners through the day; console requests
  // and file readers once the day is closed; a stop after those; the
  // capture's readers once the unit has closed it.
  struct Planned {
    const DocCommand* shown;
    std::string command;
    std::string code;
  };
  std::vector<Planned> listeners, afterClose, stops, afterStop;
  std::vector<const DocCommand*> runSh;
  std::vector<std::string> unfit;
  std::set<std::string> seen;
  for (const DocCommand& c : scan.tools) {
    if (c.mark != Mark::kRun) continue;
    const std::string tool = DocToolOf(c.text);
    if (tool == "run.sh") {
      runSh.push_back(&c);
      continue;
    }
    std::string code, why;
    const std::string command = Runnable(c, day, &code, &why);
    if (command.empty()) {
      unfit.push_back(c.where + ": `" + c.text + "`: " + why);
      continue;
    }
    // A command shown in several places runs once.
    if (!seen.insert(command).second) {
      std::printf("same %-28s %s\n", c.where.c_str(), c.text.c_str());
      continue;
    }
    Planned p{&c, command, code};
    if (tool == "zarnilisten" && c.text.find("--count") == std::string::npos) {
      listeners.push_back(p);
    } else if (tool == "zarnicap") {
      afterStop.push_back(p);
    } else if (tool == "zarnictl" && std::regex_search(c.text, std::regex(R"(\bstop$)"))) {
      stops.push_back(p);
    } else {
      afterClose.push_back(p);
    }
  }
  for (const std::string& u : unfit) ADD_FAILURE() << u;

  std::vector<std::unique_ptr<Background>> running;
  for (std::size_t k = 0; k < listeners.size(); ++k) {
    running.push_back(std::make_unique<Background>(listeners[k].command, unit.Root(),
                                                   "listener" + std::to_string(k)));
    ASSERT_TRUE(running.back()->Started()) << listeners[k].command;
    ASSERT_TRUE(WaitFor([&] { return running.back()->Said("listening on"); }, 10000))
        << listeners[k].command << "\n"
        << running.back()->Err();
  }
  ASSERT_TRUE(unit.Start({"test"}));
  ASSERT_TRUE(unit.WaitForLog("<MDcdProcessIO>收盘作业流程结束，进入盘后状态。", 120000))
      << unit.Stderr();

  const std::string realtime = unit.DataRoot() + "/sysdata/realtime/zarni";
  auto check = [&](const Planned& p) {
    std::string output;
    const int status = UnitProcess::RunCommand(
        "cd '" + realtime + "' && unset ZARNI_CONSOLE && " + p.command, &output);
    std::string shownOutput = output;
    // A redirected command shows its output in the file it wrote.
    std::smatch m;
    if (std::regex_search(p.command, m, std::regex(R"(> *(\S+)$)"))) {
      shownOutput = ReadFile(m[1].str());
    }
    EXPECT_EQ(status, 0) << p.shown->where << ": " << p.command << "\n" << output;
    EXPECT_FALSE(shownOutput.empty()) << p.shown->where << ": " << p.command;
    if (!p.code.empty()) {
      EXPECT_NE(shownOutput.find(p.code), std::string::npos)
          << p.shown->where << ": " << p.command << " does not show " << p.code << "\n"
          << shownOutput.substr(0, 2000);
    }
    std::printf("ran  %-28s %s\n", p.shown->where.c_str(), p.command.c_str());
  };
  for (const Planned& p : afterClose) check(p);
  for (std::size_t k = 0; k < listeners.size(); ++k) {
    EXPECT_EQ(running[k]->Stop(), 0) << listeners[k].command << "\n" << running[k]->Err();
    EXPECT_FALSE(running[k]->Out().empty()) << listeners[k].command << "\n" << running[k]->Err();
    std::printf("ran  %-28s %s\n", listeners[k].shown->where.c_str(), listeners[k].command.c_str());
  }
  for (const Planned& p : stops) check(p);
  if (stops.empty()) unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  for (const Planned& p : afterStop) check(p);

  // ./run.sh builds a Release tree and runs a demo of its own: its commands'
  // options are checked against its help text.
  std::string help;
  ASSERT_EQ(UnitProcess::RunCommand("bash '" + kSource + "/run.sh' --help", &help), 0) << help;
  for (const DocCommand* c : runSh) {
    std::istringstream in(c->text);
    for (std::string w; in >> w;) {
      if (w.rfind("--", 0) == 0) {
        EXPECT_NE(help.find(w), std::string::npos)
            << c->where << ": `" << c->text << "`: ./run.sh --help does not know " << w;
      }
    }
    std::printf("help %-28s %s\n", c->where.c_str(), c->text.c_str());
  }
  PrintNotRun(scan);
}

}  // namespace
