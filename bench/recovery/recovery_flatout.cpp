// The cost of the recovery service on the broadcast's path, measured on the
// real zarnidcd: the simulated commodity market sending flat out, the unit's
// threads on cores of their own, started in turn with [Recovery] off and on
// (RingRecords 1,048,576, so the ring fills within a phase), `--rounds`
// times, in the same run. For each phase: the quote rate (quotes applied or
// unchanged per second, from the console's status), the records the
// broadcast numbered per second (the ring's input), and the unit's resident
// memory at the end of the phase. The difference of the resident memory,
// on minus off, is the ring's memory for a million records.
//
//   zarni_recovery_flatout [--unit-cpus 2-5] [--seconds 10] [--rounds 3] [--months 12]
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/pin_cpus.h"
#include "support/unit_process.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t Field(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size() + 3));
}

int64_t ResidentKb(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stoll(status.substr(at + 6));
}

struct Phase {
  bool on = false;
  double quotesPerSecond = 0;
  double datagramsPerSecond = 0;
  int64_t rssKb = 0;
};

std::string Status(UnitProcess& unit) {
  std::string json;
  UnitProcess::RunCommand("timeout 10 " + std::string(ZARNI_BIN_DIR) + "/zarnictl --socket " +
                              unit.SocketPath() + " status --json",
                          &json);
  return json;
}

bool RunPhase(bool on, int seconds, int months, Phase* phase) {
  UnitProcess unit;
  unit.InstallServiceManager();
  unit.InstallNetworkFiles(47093);
  std::filesystem::copy_file(std::string(ZARNI_BIN_DIR) + "/libzarnisim.so",
                             unit.AppDir() + "/libzarnisim.so");
  WriteFile(unit.AppDir() + "/zarnisim.ini",
            "[Sim]\nMarket = commodity\nMonths = " + std::to_string(months) +
                "\nFlatOut = 1\nStartTime = 090000\nNeverTradeEvery = 0\n");
  const std::string recovery =
      on ? "[Recovery]\nPort = " + std::to_string(FreeTcpPort()) + "\nRingRecords = 1048576\n" : "";
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                     "[KovoConfig]\nKovoPath = " +
                     unit.DataRoot() + "\n" + recovery);
  if (!unit.Start({"test"}) ||
      !unit.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 60000)) {
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string json = Status(unit);
  const uint64_t quotes0 = Field(json, "applied") + Field(json, "unchanged");
  const uint64_t sent0 = Field(json, "datagrams_sent");
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  json = Status(unit);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  phase->on = on;
  phase->quotesPerSecond = (Field(json, "applied") + Field(json, "unchanged") - quotes0) / elapsed;
  phase->datagramsPerSecond = (Field(json, "datagrams_sent") - sent0) / elapsed;
  phase->rssKb = ResidentKb(unit.Pid());
  unit.Signal(SIGTERM);
  unit.WaitExit();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string unitCpus = "2-5";
  int seconds = 10, rounds = 3, months = 12;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--unit-cpus") unitCpus = argv[i + 1];
    if (arg == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (arg == "--months") months = std::atoi(argv[i + 1]);
  }
  if (!PinTo(unitCpus)) std::fprintf(stderr, "cannot pin the unit to %s\n", unitCpus.c_str());
  std::vector<Phase> phases;
  for (int r = 0; r < rounds; ++r) {
    for (bool on : {false, true}) {
      Phase phase;
      if (!RunPhase(on, seconds, months, &phase)) {
        std::fprintf(stderr, "the unit did not start\n");
        return 1;
      }
      std::printf("round %d  recovery %-3s  quotes/s %9.0f  records/s %9.0f  RSS %7.1f MB\n", r + 1,
                  on ? "on" : "off", phase.quotesPerSecond, phase.datagramsPerSecond,
                  phase.rssKb / 1024.0);
      std::fflush(stdout);
      phases.push_back(phase);
    }
  }
  double q[2] = {0, 0}, m[2] = {0, 0};
  int n[2] = {0, 0};
  for (const Phase& p : phases) {
    q[p.on] += p.quotesPerSecond;
    m[p.on] += p.rssKb / 1024.0;
    ++n[p.on];
  }
  std::printf(
      "mean off %.0f quotes/s, on %.0f quotes/s: on/off %.3f; RSS off %.1f MB, on %.1f MB "
      "(ring of 1,048,576 records: +%.1f MB)\n",
      q[0] / n[0], q[1] / n[1], (q[1] / n[1]) / (q[0] / n[0]), m[0] / n[0], m[1] / n[1],
      m[1] / n[1] - m[0] / n[0]);
  return 0;
}
