// The HTTP endpoint under attack, measured: the real zarnidcd on the simulated
// commodity market sending flat out, its threads on cores of their own, and
// the hostile clients on other cores. For each phase — connections held open
// by the thousand, a header bomb, 2 and 100 slow clients, 50 clients fetching
// /quotes 10 times a second each, and a quiet phase before and after each —
// it prints the quote rate (quotes applied or unchanged per second, from the
// console's status; an attack's also against the quiet phases around it), the
// unit's CPU, the most resident memory and open descriptors of the unit, and
// the /metrics answer time (median and most, failures) of a probe every
// 200 ms.
//
//   zarni_monitor_attack [--unit-cpus 2-5] [--client-cpus 6-9] [--seconds 8]
//                        [--months 12] [--rate N]
// --rate N sends N quotes per second instead of flat out (to see the CPU the
// attacks cost a quiet unit).
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/hostile_clients.h"
#include "support/pin_cpus.h"
#include "support/unit_process.h"

namespace {

using Mode = HostileClients::Mode;
using Clock = std::chrono::steady_clock;

// utime + stime of a process in clock ticks; -1 unknown.
int64_t CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state is the 3rd, utime the 14th, stime the 15th.
  if (std::sscanf(stat.c_str() + paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                  &utime, &stime) != 2) {
    return -1;
  }
  return static_cast<int64_t>(utime + stime);
}

uint64_t Field(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size() + 3));
}

struct Row {
  std::string phase;
  double rate = 0;
  double cpu = 0;  // of one core, the unit's whole process
  int64_t rssKb = 0;
  int64_t files = 0;
  double medianMs = 0;
  double mostMs = 0;
  int probes = 0;
  int failed = 0;
  std::string extra;
};

class Bench {
 public:
  Bench(int seconds, int months, int rate) : seconds_(seconds), months_(months), rate_(rate) {}

  bool Start(const std::string& unitCpus) {
    unit_.InstallServiceManager();
    unit_.InstallNetworkFiles(47091);
    std::filesystem::copy_file(std::string(ZARNI_BIN_DIR) + "/libzarnisim.so",
                               unit_.AppDir() + "/libzarnisim.so");
    WriteFile(
        unit_.AppDir() + "/zarnisim.ini",
        "[Sim]\nMarket = commodity\nMonths = " + std::to_string(months_) +
            (rate_ > 0 ? "\nTotalRate = " + std::to_string(rate_) : std::string("\nFlatOut = 1")) +
            "\nStartTime = 090000\nNeverTradeEvery = 0\n");
    port_ = FreeTcpPort();
    unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                        "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                        "[KovoConfig]\nKovoPath = " +
                        unit_.DataRoot() + "\n[Monitor]\nHttpPort = " + std::to_string(port_) +
                        "\n");
    // The unit's threads inherit the cores of the thread that starts it.
    if (!PinTo(unitCpus)) std::fprintf(stderr, "cannot pin the unit to %s\n", unitCpus.c_str());
    // The unit starts with the usual soft open-files limit of a service
    // (1,024), as under systemd; the clients keep the hard limit.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    rlimit usual = own;
    usual.rlim_cur = std::min<rlim_t>(1024, own.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &usual);
    const bool started = unit_.Start({"test"});
    ::setrlimit(RLIMIT_NOFILE, &own);
    return started && unit_.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000) &&
           unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听", 10000);
  }

  // The endpoint's refused, evicted and timed-out connections so far.
  std::string Http() {
    std::string json;
    UnitProcess::RunCommand("timeout 10 " + std::string(ZARNI_BIN_DIR) + "/zarnictl --socket " +
                                unit_.SocketPath() + " status --json",
                            &json);
    const std::size_t at = json.find("\"http\":");
    if (at == std::string::npos) return "";
    const std::string http = json.substr(at);
    return "refused " + std::to_string(Field(http, "refused")) + ", evicted " +
           std::to_string(Field(http, "evicted")) + ", timed out " +
           std::to_string(Field(http, "timed_out"));
  }

  // Quotes applied or unchanged so far; -1 when the console did not answer.
  int64_t Quotes() {
    std::string json;
    const int status =
        UnitProcess::RunCommand("timeout 10 " + std::string(ZARNI_BIN_DIR) + "/zarnictl --socket " +
                                    unit_.SocketPath() + " status --json",
                                &json);
    if (status != 0 || json.find("\"applied\":") == std::string::npos) return -1;
    return static_cast<int64_t>(Field(json, "applied") + Field(json, "unchanged"));
  }
  std::string Instruments() {
    std::string json;
    UnitProcess::RunCommand("timeout 10 " + std::string(ZARNI_BIN_DIR) + "/zarnictl --socket " +
                                unit_.SocketPath() + " status --json",
                            &json);
    return std::to_string(Field(json, "instruments"));
  }

  Row Phase(const std::string& name, const std::function<std::unique_ptr<HostileClients>()>& make) {
    Row row;
    row.phase = name;
    auto clients = make();
    // A second for the attack to take hold, then the measured time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t before = Quotes();
    const int64_t ticks = CpuTicks(unit_.Pid());
    const auto start = Clock::now();
    std::vector<double> times;
    while (Clock::now() - start < std::chrono::seconds(seconds_)) {
      const auto probeAt = Clock::now();
      const TimedAnswer a = TimedGet(port_, "/metrics", 5000);
      ++row.probes;
      if (a.status != 200) ++row.failed;
      times.push_back(a.millis);
      row.rssKb = std::max(row.rssKb, ResidentKb(unit_.Pid()));
      row.files = std::max(row.files, OpenFilesOf(unit_.Pid()));
      std::this_thread::sleep_until(probeAt + std::chrono::milliseconds(200));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    row.cpu = 100.0 * static_cast<double>(CpuTicks(unit_.Pid()) - ticks) /
              static_cast<double>(::sysconf(_SC_CLK_TCK)) / elapsed;
    const int64_t after = Quotes();
    row.rate = before >= 0 && after >= 0 ? static_cast<double>(after - before) / elapsed : -1;
    std::sort(times.begin(), times.end());
    row.medianMs = times[times.size() / 2];
    row.mostMs = times.back();
    if (clients != nullptr) {
      row.extra = "connects " + std::to_string(clients->Connects()) + ", closed by the unit " +
                  std::to_string(clients->ClosedByServer());
      if (clients->Answers() > 0) {
        row.extra += ", answers " + std::to_string(clients->Answers()) + " (" +
                     std::to_string(static_cast<int>(clients->Answers() / (elapsed + 1))) + "/s)";
      }
    }
    clients.reset();
    const std::string http = Http();
    if (!http.empty()) row.extra += (row.extra.empty() ? "" : "; unit: ") + http + " in all";
    return row;
  }

  uint16_t Port() const { return port_; }
  UnitProcess& Unit() { return unit_; }

 private:
  int seconds_;
  int months_;
  int rate_;
  UnitProcess unit_;
  uint16_t port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string unitCpus = "2-5";
  std::string clientCpus = "6-9";
  int seconds = 8;
  int months = 12;
  int rate = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--unit-cpus") unitCpus = argv[i + 1];
    if (key == "--client-cpus") clientCpus = argv[i + 1];
    if (key == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (key == "--months") months = std::atoi(argv[i + 1]);
    if (key == "--rate") rate = std::atoi(argv[i + 1]);
  }
  RaiseOwnFileLimit();
  Bench bench(seconds, months, rate);
  if (!bench.Start(unitCpus)) {
    std::fprintf(stderr, "the unit did not reach its quote state:\n%s\n",
                 bench.Unit().Stderr().c_str());
    return 1;
  }
  PinTo(clientCpus);
  const uint16_t port = bench.Port();
  std::vector<Row> rows;
  const auto none = [] { return std::unique_ptr<HostileClients>(); };
  const std::vector<std::pair<std::string, std::function<std::unique_ptr<HostileClients>()>>>
      attacks = {
          {"1,200 connections held open",
           [&] { return std::make_unique<HostileClients>(port, 1200, Mode::kHeldOpen, 20); }},
          {"header bomb, 2 clients",
           [&] { return std::make_unique<HostileClients>(port, 2, Mode::kHeaderBomb, 0); }},
          {"slowloris, 2 clients",
           [&] { return std::make_unique<HostileClients>(port, 2, Mode::kSlowloris, 50); }},
          {"slowloris, 100 clients",
           [&] { return std::make_unique<HostileClients>(port, 100, Mode::kSlowloris, 50); }},
          {"/quotes, 50 clients x 10/s",
           [&] {
             return std::make_unique<HostileClients>(port, 50, Mode::kFetch, 0, "/quotes", 10);
           }},
      };
  // A quiet phase before and after each attack: the attack's rate is held
  // against the mean of the two, so that the machine's own drift cancels.
  rows.push_back(bench.Phase("quiet", none));
  for (const auto& [name, make] : attacks) {
    rows.push_back(bench.Phase(name, make));
    rows.push_back(bench.Phase("quiet", none));
  }

  std::printf("instruments %s, %s, unit on cpus %s, clients on cpus %s, %d s per phase\n\n",
              bench.Instruments().c_str(),
              rate > 0 ? (std::to_string(rate) + " quotes/s sent").c_str() : "flat out",
              unitCpus.c_str(), clientCpus.c_str(), seconds);
  std::printf(
      "| phase | quotes/s | vs the quiet phases around it | unit CPU %% | RSS MB (most) | open "
      "files (most) | /metrics ms median / most | probes failed | clients |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const bool attack = i % 2 == 1;
    const double quiet = attack && rows[i - 1].rate > 0 && rows[i + 1].rate > 0
                             ? (rows[i - 1].rate + rows[i + 1].rate) / 2
                             : -1;
    const std::string rate =
        r.rate < 0 ? "console silent" : std::to_string(static_cast<int64_t>(r.rate));
    const std::string share =
        r.rate < 0 || quiet <= 0 ? "-" : std::to_string(r.rate / quiet).substr(0, 4);
    std::printf("| %s | %s | %s | %.0f | %.1f | %ld | %.1f / %.1f | %d of %d | %s |\n",
                r.phase.c_str(), rate.c_str(), share.c_str(), r.cpu, r.rssKb / 1024.0,
                static_cast<long>(r.files), r.medianMs, r.mostMs, r.failed, r.probes,
                r.extra.c_str());
  }
  bench.Unit().Signal(SIGTERM);
  return bench.Unit().WaitExit() == 0 ? 0 : 2;
}
