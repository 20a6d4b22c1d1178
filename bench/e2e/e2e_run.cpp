// zarni_e2e: the end-to-end benchmark's runner.
//
// For every configuration of the matrix (instruments × SyncIntervalMs ×
// CacheMavnow) it lays out a fresh installation in a temporary directory, starts
// the real zarnidcd (test calendar, the real service manager) on the benchmark
// driver, waits for the quote state, and runs three phases: a fixed 10k
// quotes/s (latency, CPU), a fixed target rate (dropped frames, market-clock
// lag) and flat out (sustained rate, CPU). It receives the unit's broadcast on
// 127.0.0.1, samples the unit's CPU from /proc and its market clock through
// the console every 100 ms. Then the floor program (zarni_e2e_floor) runs the
// same phases with the same feed. It prints one line per phase as it goes and
// the tables at the end.
//
//   zarni_e2e [--quick] [--bin DIR] [--dir DIR] [--instruments 16,1000]
//             [--sync 0,100] [--cache 0,1] [--records-per-datagram N]
//             [--no-floor] [--pairs 3] [--consumer-wait sleep|poll]
//             [--consumer-cpu N] [--hop-latency 0|1] [--baseline-bin DIR]
//             [--keep] [--out FILE]
//
// Unit and floor runs alternate (A, B, A, B, --pairs times for each
// configuration); the tables give each pair's ratio and their median, and the
// unit's own total hop (its status JSON after the 10k/s phase) beside the
// receiver's measurement. With --baseline-bin the B runs are another build of
// the unit (zarnidcd and libServiceInterActiveDll.so from DIR, the same driver
// and settings) instead of the floor: the ratios are this unit against that one.
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/e2e_feed.h"
#include "bench/e2e/e2e_process.h"
#include "bench/e2e/e2e_receiver.h"

namespace fs = std::filesystem;
using e2e::MonoNs;
using e2e::RealNs;
using e2e::SleepNs;

namespace {

// Half of the unit's ready signal: Run looks for this text in the unit's log and also waits for
// driver.state before it starts the first phase.
constexpr const char* kQuoteStateLine = "进入行情状态";
// A frame the data callback could not store (one line per frame at VIEW), and
// the word of any summary of dropped frames.
constexpr const char* kQueueFullTag = "期货转码存缓存";
constexpr const char* kDropWord = "丢弃";
// Nanoseconds in a millisecond. MonoNs, RealNs and SleepNs work in nanoseconds, so each wait given
// in milliseconds is multiplied by this.
constexpr int64_t kMs = 1000000;

// The lists are crossed with each other, then run --pairs times as A and B. The defaults give 2 ×
// 2 × 2 configurations × 3 pairs × 2 = 48 runs.
struct Options {
  bool quick = false;
  std::string bin;
  std::string dir;
  std::vector<int> instruments{16, 1000};
  std::vector<int> sync{0, 100};
  std::vector<int> cache{0, 1};
  bool floor = true;
  bool keep = false;
  std::string out;
  // Market seconds per real second, handed to the driver in driver.conf. No command-line switch
  // sets it. Evaluate divides by the speed that driver.state reports, to turn market lag into real
  // seconds.
  double clockSpeed = 10;
  int recordsPerDatagram = 1;
  int pairs = 3;                       // unit and floor runs, alternating: A, B, A, B ...
  std::string consumerWait = "sleep";  // [DriverConfig] ConsumerWait of the unit
  int consumerCpu = -1;                // [DriverConfig] ConsumerCpu
  int hopLatency = 1;                  // [Monitor] HopLatency
  std::string baselineBin;             // the B runs: this build of the unit, not the floor
  // Phase lengths in order, then the longest wait for outstanding quotes after a phase. --quick
  // replaces all four.
  int64_t latencyMs = 5000, targetMs = 6000, flatMs = 6000, drainCapMs = 10000;
};

// One run of the matrix. The instruments, syncMs, cache and pair values together tie an A run to
// its B run; floor tells the two apart. Main fills this by position, so the order of the fields
// matters.
struct Config {
  bool floor = false;     // the B run of a pair: the floor, or the baseline unit
  bool baseline = false;  // the B run is the unit of --baseline-bin
  int pair = 1;
  int instruments = 16;
  int syncMs = 100;
  int cache = 0;
  // The three kinds are padded to five characters, so the progress lines stay aligned.
  std::string Name() const {
    std::ostringstream s;
    s << (baseline ? "base "
          : floor  ? "floor"
                   : "unit ")
      << " n=" << instruments << " sync=" << syncMs << " cache=" << cache << " #" << pair;
    return s.str();
  }
};

// The CPU and quote fields are running totals, not rates. Evaluate subtracts one sample from
// another, so a sample means nothing without a second one.
struct Sample {
  int64_t realNs = 0;
  // Evaluate skips a sample whose value here is negative when it chooses its window.
  int64_t cpu = -1;        // process ticks
  int64_t driverCpu = 0;   // driver thread ticks (unit only)
  uint64_t received = 0;   // quotes received so far
  int32_t unitClock = -1;  // unit's market time HHMMSS, -1 unknown
};

// Figures that start as NAN were not measured until something sets them, and Cell prints them as a
// dash. That keeps "no data" apart from a real 0.
struct PhaseOutcome {
  std::string label;
  e2e::PhasePlan plan;
  e2e::PhaseResult result;
  uint64_t received = 0;
  uint64_t behind = 0;  // sent but not received by the end of the drain
  double p50 = NAN, p99 = NAN, p999 = NAN, maxUs = NAN;  // µs
  double rate = 0;                                       // quotes/s delivered in the window
  double cpuCores = NAN;                                 // cores busy in the window
  double cpuUsPerQuote = NAN;
  double driverCores = NAN;
  double lagMax = NAN, lagMedian = NAN;  // real seconds
  // Only the lines added since the previous phase's count; Run keeps the running total.
  int logDrops = 0;                      // queue-full lines of the unit
  double drainMs = 0;
  // False when the drain gave up, through silence or the cap, with quotes still missing.
  bool drained = true;
  double unitTotalP50 = NAN;  // the unit's own total hop, last minute (µs), after the phase
  double unitQueueP50 = NAN;
  // The unit's own p50 and p99 of each hop (kHops order), last minute (µs), after the phase.
  double unitHopP50[4] = {NAN, NAN, NAN, NAN};
  double unitHopP99[4] = {NAN, NAN, NAN, NAN};
  // With ConsumerCpu: the consumer's involuntary context switches and the
  // device interrupts its CPU served during the phase (-1 unknown).
  int64_t consumerSwitches = -1;
  // Both counters run from just before the phase file is written until done.N has been read, so
  // the drain is not part of them.
  int64_t consumerCpuInterrupts = -1;
};

// The names are used to search the status JSON, and their order is the index of unitHopP50 and
// unitHopP99 as well as the column order of the last table. Change all of these together.
constexpr const char* kHops[4] = {"queue", "store", "send", "total"};

// ok means only that the run went through without an error. Lost quotes, an incomplete drain or a
// saturated phase leave it true. A failed run may still hold the phases finished before the
// failure, but the tables skip it.
struct RunOutcome {
  Config config;
  bool ok = false;
  std::string error;
  std::vector<PhaseOutcome> phases;
  uint64_t socketDrops = 0;
  uint64_t otherRecords = 0;
};

// Nearest-rank percentile: takes nanoseconds, returns microseconds, or NAN for no values. With 50
// values, p = 0.99 gives ceil(49.5) - 1 = 49, the largest, and p = 0.5 gives index 24. p must be
// above 0, since the subtraction is unsigned.
double Percentile(std::vector<int64_t>& values, double p) {
  if (values.empty()) return NAN;
  const std::size_t k =
      std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(p * values.size())) - 1);
  // Only the k-th value has to be in its sorted place, so a full sort is not needed. The caller's
  // vector is left reordered, which further calls and a search for the maximum can bear.
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return static_cast<double>(values[k]) / 1000.0;
}

// Reads the digits after the bracket and stops at the first other character: 当前时间:[93015] gives
// 93015. Text without the key gives -1, which Evaluate leaves out of the lag.
int32_t ParseClock(const std::string& text) {
  const std::string key = "当前时间:[";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + key.size());
}

// Clock readings cannot be subtracted as HHMMSS because minutes and seconds end at 59. 93015
// becomes 9 × 3600 + 30 × 60 + 15 = 34215.
int64_t SecondsOfDay(int32_t hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

// A number after `key` in the text from `from` on, NAN when absent.
double NumberAfter(const std::string& text, std::size_t from, const std::string& key) {
  // Lets a caller pass the result of find() unchecked. The first key at or after `from` is taken,
  // so `from` must point at the start of the wanted object.
  if (from == std::string::npos) return NAN;
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos) return NAN;
  return std::atof(text.c_str() + at + key.size());
}

// The unit's own p50 of the total and the queue hop in the last minute, from
// its status JSON (the console's "print status json").
void ReadUnitHops(const std::string& console, PhaseOutcome* phase) {
  std::string answer;
  // Without an answer the hop fields stay NAN and show up as dashes; the run itself does not fail.
  if (!e2e::ConsoleRequest(console, "print status json", &answer)) return;
  const std::string p50 = "\"p50_us\":";
  phase->unitTotalP50 = NumberAfter(answer, answer.find("{\"hop\":\"total\""), p50);
  phase->unitQueueP50 = NumberAfter(answer, answer.find("{\"hop\":\"queue\""), p50);
  for (int h = 0; h < 4; ++h) {
    // The closing quote in the pattern makes the hop's name match as a whole, not as the beginning
    // of a longer one.
    const std::size_t at = answer.find(std::string("{\"hop\":\"") + kHops[h] + "\"");
    phase->unitHopP50[h] = NumberAfter(answer, at, p50);
    phase->unitHopP99[h] = NumberAfter(answer, at, "\"p99_us\":");
  }
}

// Samples CPU, received count and the unit's clock every 100 ms.
class Sampler {
 public:
  // The thread copies its arguments but keeps using the receiver through the pointer, so the
  // receiver must outlive it. After Start every path has to reach Stop: destroying a std::thread
  // that is still joinable ends the program. An empty console name means there is no market clock
  // to ask for, and unitClock stays -1.
  void Start(pid_t pid, int64_t driverTid, std::string console, e2e::Receiver* receiver) {
    stop_ = false;
    thread_ = std::thread([=, this] {
      while (!stop_) {
        Sample s;
        if (!console.empty()) {
          std::string answer;
          if (e2e::ConsoleRequest(console, "print marketinfo", &answer))
            s.unitClock = ParseClock(answer);
        }
        // Stamped after the console has answered, so that the CPU and quote readings that follow
        // belong to this moment and not to the one before a slow answer. The clock reading is
        // therefore slightly older than its stamp, which adds the answer's delay to the lag.
        s.realNs = RealNs();
        s.cpu = e2e::CpuTicks(pid);
        // A negative reading becomes 0, since this value is subtracted from the process total.
        // Without a driver thread, as in a floor run, it is 0 throughout.
        s.driverCpu = driverTid > 0 ? std::max<int64_t>(0, e2e::CpuTicks(pid, driverTid)) : 0;
        s.received = receiver->QuoteCount();
        {
          // Held only for the append. The console request and the /proc reads happen outside it,
          // so Samples() never waits for them.
          std::lock_guard<std::mutex> hold(lock_);
          samples_.push_back(s);
        }
        // The pause comes on top of the time the readings took, so samples are not evenly spaced.
        // Evaluate divides by the difference of the stamps for this reason, not by a number of
        // samples.
        SleepNs(100 * kMs);
      }
    });
  }
  // The thread sees the flag only after its current round and pause, so the join can take 100 ms
  // or more. Calling this without a Start does no harm.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Returns a copy, because the thread goes on appending while Evaluate walks through the list.
  std::vector<Sample> Samples() {
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  // Holds the samples of all phases of a run; Evaluate picks out a phase by its time stamps. Start
  // does not clear it, so Run creates a new Sampler each time.
  std::vector<Sample> samples_;
};

// Walks through the matrix one run at a time. Main opens the receiver once, and every run shares
// it and its port; Run resets it and produces one RunOutcome, and Tables works from the collected
// outcomes alone once everything has ended.
class Runner {
 public:
  explicit Runner(Options options) : options_(std::move(options)) {}

  int Main();

 private:
  RunOutcome Run(const Config& config);
  bool LayOutUnit(const Config& config, const std::string& dir);
  // True for every A run, and for the B run when it is a baseline unit. False only for the floor
  // program, which has no console, no unit log and no market clock to read.
  bool RunsUnit(const Config& config) const { return !config.floor || config.baseline; }
  std::vector<e2e::PhasePlan> Phases(const Config& config, std::vector<std::string>* labels) const;
  void Evaluate(const Config& config, const std::vector<Sample>& samples,
                const e2e::KeyValues& clock, PhaseOutcome* phase);
  void PrintPhase(const Config& config, const PhaseOutcome& p) const;
  std::string Tables() const;

  Options options_;
  e2e::Receiver receiver_;
  // The receiver's port, known once Main has started it. A unit learns it from dcdinfo.dat, the
  // floor from --port.
  int port_ = -1;
  // Incremented before use, so the run directories are r1, r2 and so on, in the order of the runs.
  int runNumber_ = 0;
  std::vector<RunOutcome> outcomes_;
};

// The order is part of the contract: Run reads the unit's hops after the first phase, and Tables
// addresses the phases as 0, 1 and 2. A rate of 0 stands for flat out, with no target to fall
// short of.
std::vector<e2e::PhasePlan> Runner::Phases(const Config& config,
                                           std::vector<std::string>* labels) const {
  std::vector<e2e::PhasePlan> phases(3);
  phases[0].rate = 10000;
  phases[0].durationMs = options_.latencyMs;
  // The label below repeats this choice and must change with it. Of the default sizes, 16
  // instruments get 50,000 quotes/s and 1000 get 40,000.
  phases[1].rate = config.instruments <= 16 ? 50000 : 40000;
  phases[1].durationMs = options_.targetMs;
  phases[2].rate = 0;
  phases[2].durationMs = options_.flatMs;
  *labels = {"10k/s", config.instruments <= 16 ? "50k/s" : "40k/s", "flat"};
  return phases;
}

// Fills opt (programs and settings), data (the unit's files) and ctl (files exchanged with the
// driver) below the run's directory. Returns false at the first failure and leaves what was
// already written in place.
bool Runner::LayOutUnit(const Config& config, const std::string& dir) {
  const std::string app = dir + "/opt", data = dir + "/data", ctl = dir + "/ctl";
  std::error_code ec;
  for (const std::string& d : {app, ctl, data + "/system/cfg", data + "/sysdata/realtime"}) {
    fs::create_directories(d, ec);
    if (ec) return false;
  }
  for (const char* file : {"zarnidcd", "libServiceInterActiveDll.so", "libzarnie2edriver.so"}) {
    // The driver is left out of the swap, so that both builds are fed by the same code. The
    // std::string makes this a comparison of text and not of pointers.
    const bool fromBaseline = config.baseline && std::string(file) != "libzarnie2edriver.so";
    const std::string& bin = fromBaseline ? options_.baselineBin : options_.bin;
    fs::copy_file(bin + "/" + file, app + "/" + file, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "zarni_e2e: cannot copy %s/%s: %s\n", bin.c_str(), file,
                   ec.message().c_str());
      return false;
    }
  }
  // Only CacheMavnow and SyncIntervalMs come from the matrix; the other values are the same for
  // all runs of one invocation, apart from the paths. Those lie inside this run's directory, so no
  // run sees the files of another.
  std::ostringstream ini;
  ini << "[DriverConfig]\nDriverMode = 0\nDriverPath = " << app << "/libzarnie2edriver.so\n"
      << "ConsumerWait = " << options_.consumerWait << "\nConsumerCpu = " << options_.consumerCpu
      << "\n"
      << "[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\nNoCheckLocalDate = false\n"
      << "keep1mindays = 0\nkeep5mindays = 0\nmaxbackupfiledays = 2\n"
      << "CacheMavnow = " << config.cache << "\nSyncIntervalMs = " << config.syncMs << "\n"
      << "[KovoConfig]\nKovoPath = " << data << "\n"
      << "[BroadCastConfig]\nSendIpxFlag = false\nsendinitpkg = 1\nRecordsPerDatagram = "
      << options_.recordsPerDatagram << "\n"
      << "[TLData]\nUseTLData = false\n"
      << "[Monitor]\nHopLatency = " << options_.hopLatency << "\n";

  std::string info(64, '\0');
  // The port goes in high byte first, at offsets 16 and 17 of an otherwise zero record of 64
  // bytes. Port 40000 is 0x9C40 and is stored as 0x9C, 0x40.
  info[16] = static_cast<char>(port_ >> 8);
  info[17] = static_cast<char>(port_ & 0xFF);
  std::ostringstream conf;
  conf << "instruments=" << config.instruments << "\nclock_speed=" << options_.clockSpeed << "\n";
  // The chain stops at the first file that cannot be written, and Run then reports the
  // installation as failed.
  return e2e::WriteWholeFile(app + "/zarnidcd.ini", ini.str()) &&
         e2e::WriteWholeFile(data + "/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n") &&
         e2e::WriteWholeFile(data + "/system/cfg/Holiday.ini", "") &&
         e2e::WriteWholeFile(data + "/sysdata/realtime/dcdinfo.dat", info) &&
         e2e::WriteWholeFile(ctl + "/driver.conf", conf.str());
}

// One complete run: start the program, wait until it is ready, hand it the phases one after
// another through files in ctl, drain and evaluate after each, then stop it. Before the sampler
// starts an error may return at once. After that it must leave the loop with break, so that the
// sampler and the child are still stopped.
RunOutcome Runner::Run(const Config& config) {
  RunOutcome outcome;
  outcome.config = config;
  const std::string dir = options_.dir + "/r" + std::to_string(++runNumber_);
  const std::string ctl = dir + "/ctl";
  const std::string log = dir + "/unit.log";
  const std::string console = dir + "/console.sock";
  std::error_code ec;
  // With --dir the directory may hold an earlier run's files. An old driver.state, floor.state or
  // done.N would be taken for an answer from this run.
  fs::remove_all(dir, ec);
  fs::create_directories(ctl, ec);
  // The drain compares the receiver's count with the quotes pushed in this run, so both have to
  // start from 0.
  receiver_.Reset();

  e2e::ChildProcess child;
  int64_t driverTid = 0;
  // Filled from driver.state for a unit. For the floor it stays empty, and Evaluate does not look
  // at it.
  e2e::KeyValues clock;
  if (RunsUnit(config)) {
    // The check covers the whole path with the file name. "/opt/libzarnie2edriver.so" takes 25
    // characters, which leaves 54 for the run's directory including its "/rN".
    if ((dir + "/opt/libzarnie2edriver.so").size() > 79) {
      outcome.error = "the working directory's path is too long for DriverPath (79 characters)";
      return outcome;
    }
    if (!LayOutUnit(config, dir)) {
      outcome.error = "cannot lay out the installation in " + dir;
      return outcome;
    }
    // ctl is where the driver finds driver.conf and the phase files. The VIEW level is needed
    // because the queue-full lines counted after each phase are logged at that level.
    const std::map<std::string, std::string> env{{"ZARNI_E2E_DIR", ctl},
                                                 {"ZARNI_LOG_LEVEL", "VIEW"},
                                                 {"ZARNI_LOG_FILE", log},
                                                 {"ZARNI_CONSOLE", console}};
    if (!child.Start({dir + "/opt/zarnidcd", "test"}, env, dir + "/opt", dir + "/unit.out")) {
      outcome.error = "cannot start zarnidcd";
      return outcome;
    }
    // Up to 40 s for both signs of readiness: the unit's log line and the driver's state file. A
    // child that exits ends the wait early.
    const int64_t deadline = MonoNs() + 40000 * kMs;
    while (
        MonoNs() < deadline && child.Running() &&
        !(e2e::CountInFile(log, kQuoteStateLine) > 0 && e2e::FileExists(ctl + "/driver.state"))) {
      SleepNs(50 * kMs);
    }
    // Checks everything again, because the loop above also ends on a timeout or a dead child.
    // Reading driver.state here also supplies the thread id and the clock origin needed later.
    if (!child.Running() || !e2e::ReadKeyValues(ctl + "/driver.state", &clock) ||
        e2e::CountInFile(log, kQuoteStateLine) == 0) {
      outcome.error = "the unit did not reach the quote state (see " + log + ")";
      child.Kill();
      return outcome;
    }
    // The driver thread runs inside the unit's process. Its id lets the cost of producing the
    // quotes be taken out of the unit's CPU.
    driverTid = static_cast<int64_t>(e2e::GetNumber(clock, "tid"));
  } else {
    // The floor gets as arguments what the unit reads from its files: the same port, instruments,
    // sync, cache and records per datagram.
    const std::vector<std::string> argv{options_.bin + "/zarni_e2e_floor",
                                        "--dir",
                                        ctl,
                                        "--port",
                                        std::to_string(port_),
                                        "--instruments",
                                        std::to_string(config.instruments),
                                        "--sync",
                                        std::to_string(config.syncMs),
                                        "--cache",
                                        std::to_string(config.cache),
                                        "--records-per-datagram",
                                        std::to_string(options_.recordsPerDatagram)};
    if (!child.Start(argv, {}, "", dir + "/floor.out")) {
      outcome.error = "cannot start zarni_e2e_floor";
      return outcome;
    }
    // The floor has only its state file to show that it is ready, and gets 20 s for it.
    const int64_t deadline = MonoNs() + 20000 * kMs;
    while (MonoNs() < deadline && child.Running() && !e2e::FileExists(ctl + "/floor.state")) {
      SleepNs(20 * kMs);
    }
    if (!e2e::FileExists(ctl + "/floor.state")) {
      outcome.error = "the floor did not start (see " + dir + "/floor.out)";
      child.Kill();
      return outcome;
    }
  }

  Sampler sampler;
  // Started only once the program is ready, so that start-up work is not sampled.
  sampler.Start(child.Pid(), driverTid, RunsUnit(config) ? console : std::string(), &receiver_);
  std::vector<std::string> labels;
  const std::vector<e2e::PhasePlan> plans = Phases(config, &labels);
  // Sum over all phases so far, to match the receiver's count, which also runs on from phase to
  // phase.
  uint64_t pushed = 0;
  // The log is counted from its beginning each time, so the previous total has to be subtracted.
  // As this starts at 0, the first phase also gets any such lines logged during start-up.
  int drops = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    PhaseOutcome phase;
    phase.label = labels[i];
    phase.plan = plans[i];
    const std::string n = std::to_string(i + 1);
    // 0 when there is no pinned consumer to look for. Any result that is not positive leaves both
    // counters below at -1, which the table shows as a dash.
    const int64_t consumerTid = RunsUnit(config) && options_.consumerCpu >= 0
                                    ? e2e::ThreadPinnedTo(child.Pid(), options_.consumerCpu)
                                    : 0;
    const int64_t switchesBefore =
        consumerTid > 0 ? e2e::InvoluntarySwitches(child.Pid(), consumerTid) : -1;
    const int64_t interruptsBefore =
        consumerTid > 0 ? e2e::DeviceInterrupts(options_.consumerCpu) : -1;
    // This file starts the phase, so the counters above have to be read before it is written.
    // Numbers begin at 1: phase.1 is answered by done.1.
    e2e::WriteFileAtomic(ctl + "/phase." + n, e2e::PhasePlanText(plans[i]));
    e2e::KeyValues done;
    // The phase's own length plus 30 s of grace, so a 5 s phase may take 35 s to report.
    const int64_t deadline = MonoNs() + (plans[i].durationMs + 30000) * kMs;
    while (MonoNs() < deadline && child.Running() &&
           !e2e::ReadKeyValues(ctl + "/done." + n, &done)) {
      SleepNs(10 * kMs);
    }
    // Still empty after a timeout or when the child has exited. A break and not a return, because
    // the sampler and the child have to be stopped below.
    if (done.empty()) {
      outcome.error = "phase " + phase.label + " did not finish";
      break;
    }
    phase.result = e2e::ReadPhaseResult(done);
    if (switchesBefore >= 0) {
      const int64_t after = e2e::InvoluntarySwitches(child.Pid(), consumerTid);
      if (after >= 0) phase.consumerSwitches = after - switchesBefore;
    }
    if (interruptsBefore >= 0) {
      const int64_t after = e2e::DeviceInterrupts(options_.consumerCpu);
      if (after >= 0) phase.consumerCpuInterrupts = after - interruptsBefore;
    }
    // The sender's own count, not rate × time: quotes it skipped were never sent and must not be
    // waited for.
    pushed += phase.result.quotes;
    // Drain: until every quote sent so far has come back, nothing more comes
    // for 1.5 s, or the cap.
    const int64_t drainStart = MonoNs();
    uint64_t last = receiver_.QuoteCount();
    // Moves forward whenever the count changes, so the 1.5 s limit measures silence and not the
    // length of the drain.
    int64_t lastProgress = drainStart;
    while (receiver_.QuoteCount() < pushed) {
      const int64_t now = MonoNs();
      const uint64_t count = receiver_.QuoteCount();
      if (count != last) {
        last = count;
        lastProgress = now;
      }
      // After the last phase only what the sustained rate needs is waited for.
      const int64_t cap = i + 1 == plans.size() ? std::min<int64_t>(2000, options_.drainCapMs)
                                                : options_.drainCapMs;
      // Two separate ends: 1.5 s without a new quote means the rest is lost, while the cap stops a
      // backlog that is still moving.
      if (now - lastProgress > 1500 * kMs || now - drainStart > cap * kMs) break;
      SleepNs(5 * kMs);
    }
    // Counted afresh, since the last quotes may have arrived just as the loop gave up.
    phase.drained = receiver_.QuoteCount() >= pushed;
    phase.drainMs = static_cast<double>(MonoNs() - drainStart) / kMs;
    if (RunsUnit(config)) {
      const int total = e2e::CountInFile(log, kQueueFullTag) + e2e::CountInFile(log, kDropWord);
      phase.logDrops = total - drops;
      drops = total;
    }
    SleepNs(150 * kMs);  // one more sample after the drain
    // Only A runs feed the hop tables, so a baseline unit is not asked. It has to happen after the
    // first phase: the unit's figures cover its last minute, and a later reading would mix in the
    // faster phases.
    if (!config.floor && i == 0) ReadUnitHops(console, &phase);
    Evaluate(config, sampler.Samples(), clock, &phase);
    PrintPhase(config, phase);
    outcome.phases.push_back(phase);
  }
  // Before the child is stopped, so that no sample is taken of a process that is going away.
  sampler.Stop();
  if (!RunsUnit(config)) {
    // The floor is asked to end through this file and gets 5 s. child.Stop follows in either case,
    // for units as well.
    e2e::WriteWholeFile(ctl + "/stop", "");
    const int64_t deadline = MonoNs() + 5000 * kMs;
    while (child.Running() && MonoNs() < deadline) SleepNs(10 * kMs);
  }
  child.Stop(20000);
  outcome.socketDrops = receiver_.SocketDrops();
  outcome.otherRecords = receiver_.OtherRecordCount();
  outcome.ok = outcome.error.empty();
  // A failed run keeps its directory even without --keep, because the error messages point to the
  // logs in it.
  if (!options_.keep && outcome.ok) fs::remove_all(dir, ec);
  return outcome;
}

// Uses two separate sources. Latency and loss come from the quotes' sequence numbers and cover the
// whole phase. Rate and CPU come from the difference between two samples inside a window that
// leaves out the warm-up.
void Runner::Evaluate(const Config& config, const std::vector<Sample>& samples,
                      const e2e::KeyValues& clock, PhaseOutcome* p) {
  const e2e::PhaseResult& r = p->result;
  // Selecting by sequence number keeps late quotes of an earlier phase out of this one.
  std::vector<int64_t> latencies = receiver_.Latencies(r.firstSequence, r.lastSequence);
  p->received = latencies.size();
  // Both are unsigned, so the comparison keeps the difference from wrapping should more arrive
  // than were sent.
  p->behind = r.quotes > p->received ? r.quotes - p->received : 0;
  p->p50 = Percentile(latencies, 0.50);
  p->p99 = Percentile(latencies, 0.99);
  p->p999 = Percentile(latencies, 0.999);
  if (!latencies.empty()) {
    p->maxUs = static_cast<double>(*std::max_element(latencies.begin(), latencies.end())) / 1000.0;
  }

  // The window: from a warm-up after the phase's start to its end.
  const int64_t length = r.endNs - r.startNs;
  // The warm-up is a quarter of the phase but at most 1 s: 1 s for a 5 s phase, 0.5 s for the 2 s
  // phase of --quick.
  const int64_t from = r.startNs + std::min<int64_t>(1000 * kMs, length / 4);
  const Sample* a = nullptr;
  const Sample* b = nullptr;
  // a becomes the first usable sample after the warm-up, b the last one not later than the phase's
  // end.
  for (const Sample& s : samples) {
    if (s.cpu < 0) continue;
    if (a == nullptr && s.realNs >= from) a = &s;
    if (s.realNs <= r.endNs) b = &s;
  }
  // In a very short phase b can lie before a or be the same sample. Then rate stays 0 and the CPU
  // figures stay NAN.
  if (a != nullptr && b != nullptr && b->realNs > a->realNs) {
    const double seconds = static_cast<double>(b->realNs - a->realNs) / 1e9;
    const double quotes = static_cast<double>(b->received - a->received);
    // CPU of the process without its driver thread. For the floor driverCpu is 0, so its whole
    // process counts.
    const double unitTicks = static_cast<double>((b->cpu - b->driverCpu) - (a->cpu - a->driverCpu));
    p->rate = quotes / seconds;
    // Ticks to seconds to cores: 150 ticks at 100 per second are 1.5 s of CPU, over a window of 5
    // s that is 0.30 cores. If 50,000 quotes arrived in it, each cost 30 µs.
    p->cpuCores = unitTicks / e2e::TicksPerSecond() / seconds;
    p->driverCores =
        static_cast<double>(b->driverCpu - a->driverCpu) / e2e::TicksPerSecond() / seconds;
    if (quotes > 0) p->cpuUsPerQuote = unitTicks / e2e::TicksPerSecond() / quotes * 1e6;
  }

  // Works out what the driver's market clock showed at each sample and subtracts the unit's. At
  // speed 10 with a start of 34200, a sample 2 s after the origin gives 34220. A unit showing
  // 93010 (34210) is 10 market seconds behind, which is 1 real second.
  if (RunsUnit(config)) {
    const double speed = e2e::GetNumber(clock, "clock_speed", 10);
    const int64_t origin = static_cast<int64_t>(e2e::GetNumber(clock, "clock_origin_ns"));
    const int64_t start = static_cast<int64_t>(e2e::GetNumber(clock, "clock_start_seconds"));
    std::vector<double> lags;
    for (const Sample& s : samples) {
      // Covers the whole phase, warm-up included, unlike the CPU window. Samples without a clock
      // reading are left out.
      if (s.unitClock < 0 || s.realNs < r.startNs || s.realNs > r.endNs) continue;
      const int64_t driverSecond =
          start + static_cast<int64_t>(static_cast<double>(s.realNs - origin) * speed / 1e9);
      lags.push_back(static_cast<double>(driverSecond - SecondsOfDay(s.unitClock)) / speed);
    }
    if (!lags.empty()) {
      std::sort(lags.begin(), lags.end());
      p->lagMax = lags.back();
      // The upper of the two middle values when the number of samples is even.
      p->lagMedian = lags[lags.size() / 2];
    }
  }
}

// One progress line per phase. Figures that were not measured appear as nan here; only the tables
// turn them into dashes.
void Runner::PrintPhase(const Config& config, const PhaseOutcome& p) const {
  std::printf(
      "%-32s %-6s sent %8llu (skipped %llu, slow calls %llu) recv %8llu behind %llu | "
      "rate %8.0f/s | lat p50 %9.1f p99 %9.1f p99.9 %9.1f max %9.1f us | cpu %.2f cores "
      "%.2f us/q (driver %.2f) | lag max %.2f s med %.2f s | log drops %d | drain %.0f ms%s\n",
      config.Name().c_str(), p.label.c_str(), static_cast<unsigned long long>(p.result.quotes),
      static_cast<unsigned long long>(p.result.skipped),
      static_cast<unsigned long long>(p.result.slowCalls),
      static_cast<unsigned long long>(p.received), static_cast<unsigned long long>(p.behind),
      p.rate, p.p50, p.p99, p.p999, p.maxUs, p.cpuCores, p.cpuUsPerQuote, p.driverCores, p.lagMax,
      p.lagMedian, p.logDrops, p.drainMs, p.drained ? "" : " (not drained)");
  // Without the flush the lines would be held back when the output goes to a pipe or a file.
  std::fflush(stdout);
}

// The format must take exactly one double. Output longer than 63 characters is cut.
std::string Cell(double value, const char* format) {
  if (std::isnan(value)) return "—";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Builds the whole report from outcomes_. Failed runs are left out of every table and named at the
// end. In all ratios A is divided by B, so above 1 is better for the rate and worse for latency
// and CPU.
std::string Runner::Tables() const {
  std::ostringstream out;
  // Finds the run with the same settings and pair number. Passing true finds the B run whether it
  // was the floor or a baseline unit, because both have floor set.
  auto find = [&](const Config& c, bool floor) -> const RunOutcome* {
    for (const RunOutcome& o : outcomes_) {
      if (o.ok && o.config.floor == floor && o.config.instruments == c.instruments &&
          o.config.syncMs == c.syncMs && o.config.cache == c.cache && o.config.pair == c.pair) {
        return &o;
      }
    }
    return nullptr;
  };
  // CPU per 1000 quotes/s, in per cent of one core: µs per quote / 10.
  auto cpuPer1k = [](const PhaseOutcome& p) { return p.cpuUsPerQuote / 10.0; };
  // A fixed-rate phase that the program did not keep up with: its latencies
  // are those of a growing backlog.
  auto saturated = [](const PhaseOutcome& p) {
    // What the plan asked for: 50,000 quotes/s for 6000 ms are 300,000, so fewer than 285,000 sent
    // counts as saturated. Flat out has no target and never does. A phase without a usable window
    // keeps rate 0 and counts as saturated if it had a target.
    const double scheduled = p.plan.rate * static_cast<double>(p.plan.durationMs) / 1000.0;
    return p.plan.rate > 0 &&
           (p.rate < 0.95 * p.plan.rate || p.behind > 0 || p.result.skipped > 0 ||
            static_cast<double>(p.result.quotes) < 0.95 * scheduled);
  };
  auto latencies = [&](const PhaseOutcome& p) {
    return Cell(p.p50, "%.0f") + " / " + Cell(p.p99, "%.0f") + " / " + Cell(p.p999, "%.0f") +
           (saturated(p) ? " (saturated)" : "");
  };
  // Gives no number if either side was saturated, since the latency of a backlog depends on how
  // long the phase ran.
  auto ratio = [&](const PhaseOutcome& u, const PhaseOutcome& f, double PhaseOutcome::*field) {
    if (saturated(u) || saturated(f)) return std::string("saturated");
    return Cell(u.*field / f.*field, "%.2f");
  };

  out << "\n### Unit (zarnidcd)\n\n"
      << "| instr. | SyncIntervalMs | CacheMavnow | 10k/s p50 / p99 / p99.9 µs | 10k/s CPU %core "
         "per 1k/s | target rate: delivered/s | target: dropped frames (log lines / calls of "
         "100 ms or more) | target: quotes behind after the drain | clock lag max s (10k / "
         "target / flat) | flat out: sustained/s | flat CPU %core per 1k/s |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const RunOutcome& o : outcomes_) {
    // Picks the A runs. The row needs all three phases, as it refers to each by its index.
    if (o.config.floor || !o.ok || o.phases.size() < 3) continue;
    const PhaseOutcome &l = o.phases[0], &t = o.phases[1], &f = o.phases[2];
    out << "| " << o.config.instruments << " #" << o.config.pair << " | " << o.config.syncMs
        << " | " << o.config.cache << " | " << latencies(l) << " | " << Cell(cpuPer1k(l), "%.2f")
        << " | " << t.label << ": " << Cell(t.rate, "%.0f") << " | " << t.logDrops << " / "
        << t.result.slowCalls << " | " << t.behind << " | " << Cell(l.lagMax, "%.1f") << " / "
        << Cell(t.lagMax, "%.1f") << " / " << Cell(f.lagMax, "%.1f") << " | "
        << Cell(f.rate, "%.0f") << " | " << Cell(cpuPer1k(f), "%.2f") << " |\n";
  }
  const bool baseline = !options_.baselineBin.empty();
  const std::string b = baseline ? "baseline" : "floor";
  out << (baseline ? "\n### Baseline unit (" + options_.baselineBin + ")\n\n"
                   : std::string("\n### Floor (the same system calls per quote, bare loop)\n\n"))
      << "| instr. | SyncIntervalMs | CacheMavnow | 10k/s p50 / p99 / p99.9 µs | 10k/s CPU %core "
         "per 1k/s | target rate: delivered/s | flat out: sustained/s | flat CPU %core per "
         "1k/s |\n"
      << "|---|---|---|---|---|---|---|---|\n";
  for (const RunOutcome& o : outcomes_) {
    if (!o.config.floor || !o.ok || o.phases.size() < 3) continue;
    const PhaseOutcome &l = o.phases[0], &t = o.phases[1], &f = o.phases[2];
    out << "| " << o.config.instruments << " #" << o.config.pair << " | " << o.config.syncMs
        << " | " << o.config.cache << " | " << latencies(l) << " | " << Cell(cpuPer1k(l), "%.2f")
        << " | " << t.label << ": " << Cell(t.rate, "%.0f") << " | " << Cell(f.rate, "%.0f")
        << " | " << Cell(cpuPer1k(f), "%.2f") << " |\n";
  }
  out << "\n### Unit / " << b << ", pair by pair (A, B, A, B ...)\n\n"
      << "| instr. | SyncIntervalMs | CacheMavnow | pair | flat-out rate | 10k/s p50 | 10k/s p99 | "
         "CPU per quote (flat) |\n"
      << "|---|---|---|---|---|---|---|---|\n";
  // Collects the pairs of one configuration. The pair number in config is that of the first pair
  // added and plays no part in the matching.
  struct Ratios {
    Config config;
    std::vector<double> rate, p50, p99, cpu;
  };
  std::vector<Ratios> medians;
  // NAN has no place in an ordering, so it must not reach the sort in median.
  const auto keep = [](std::vector<double>* values, double v) {
    if (!std::isnan(v)) values->push_back(v);
  };
  for (const RunOutcome& o : outcomes_) {
    if (o.config.floor || !o.ok || o.phases.size() < 3) continue;
    // Missing with --no-floor or when the B run failed. The pair is then left out of both ratio
    // tables.
    const RunOutcome* f = find(o.config, true);
    if (f == nullptr || f->phases.size() < 3) continue;
    const PhaseOutcome &u0 = o.phases[0], &f0 = f->phases[0];
    const double rate = o.phases[2].rate / f->phases[2].rate;
    const double cpu = o.phases[2].cpuUsPerQuote / f->phases[2].cpuUsPerQuote;
    const bool sat = saturated(u0) || saturated(f0);
    out << "| " << o.config.instruments << " | " << o.config.syncMs << " | " << o.config.cache
        << " | " << o.config.pair << " | " << Cell(rate, "%.2f") << " | "
        << ratio(u0, f0, &PhaseOutcome::p50) << " | " << ratio(u0, f0, &PhaseOutcome::p99) << " | "
        << Cell(cpu, "%.2f") << " |\n";
    // Looks for the configuration's entry, ignoring the pair number. The pointer is good only for
    // this round, because a later push_back may move the entries.
    Ratios* m = nullptr;
    for (Ratios& r : medians) {
      if (r.config.instruments == o.config.instruments && r.config.syncMs == o.config.syncMs &&
          r.config.cache == o.config.cache)
        m = &r;
    }
    if (m == nullptr) {
      medians.push_back(Ratios{o.config, {}, {}, {}, {}});
      m = &medians.back();
    }
    keep(&m->rate, rate);
    keep(&m->cpu, cpu);
    // Latency ratios of saturated pairs stay out of the median, while rate and CPU are still kept.
    // The lists can therefore differ in length; the "pairs" column shows how many rates there are.
    if (!sat) {
      keep(&m->p50, u0.p50 / f0.p50);
      keep(&m->p99, u0.p99 / f0.p99);
    }
  }
  // Takes a copy because it sorts. An even number of values gives the mean of the middle two: 0.9
  // and 1.1 give 1.0.
  const auto median = [](std::vector<double> v) {
    // The cast is needed because NAN is a float, and all returns of the lambda must have the same
    // type.
    if (v.empty()) return static_cast<double>(NAN);
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  out << "\n### Unit / " << b << ", median of the pairs\n\n"
      << "| instr. | SyncIntervalMs | CacheMavnow | pairs | flat-out rate | 10k/s p50 | 10k/s p99 "
         "| "
         "CPU per quote (flat) |\n"
      << "|---|---|---|---|---|---|---|---|\n";
  for (const Ratios& m : medians) {
    out << "| " << m.config.instruments << " | " << m.config.syncMs << " | " << m.config.cache
        << " | " << m.rate.size() << " | " << Cell(median(m.rate), "%.2f") << " | "
        << (m.p50.empty() ? std::string("saturated") : Cell(median(m.p50), "%.2f")) << " | "
        << (m.p99.empty() ? std::string("saturated") : Cell(median(m.p99), "%.2f")) << " | "
        << Cell(median(m.cpu), "%.2f") << " |\n";
  }
  out << "\n### The unit's own hop latencies against the receiver (10k/s)\n\n"
      << "The unit's `total` hop (data callback to the datagram's hand-over to the socket, "
         "its last minute's p50) must be at most the receiver's p50 (frame stamp before the "
         "encoding to the kernel's receive stamp) and within 15 µs of it.\n\n"
      << "| instr. | SyncIntervalMs | CacheMavnow | pair | receiver p50 µs | unit total p50 µs | "
         "difference µs | unit queue p50 µs | holds |\n"
      << "|---|---|---|---|---|---|---|---|---|\n";
  for (const RunOutcome& o : outcomes_) {
    if (o.config.floor || !o.ok || o.phases.empty()) continue;
    const PhaseOutcome& l = o.phases[0];
    // The unit's total hop lies inside the interval the receiver measures, so a negative gap means
    // the two measurements contradict each other. 42.0 against 35.5 gives 6.5 and holds. Without
    // the unit's figure the gap is NAN and the row shows a dash, not a "no".
    const double gap = l.p50 - l.unitTotalP50;
    const bool holds = !std::isnan(gap) && gap >= 0 && gap <= 15;
    out << "| " << o.config.instruments << " | " << o.config.syncMs << " | " << o.config.cache
        << " | " << o.config.pair << " | " << Cell(l.p50, "%.1f") << " | "
        << Cell(l.unitTotalP50, "%.1f") << " | " << Cell(gap, "%.1f") << " | "
        << Cell(l.unitQueueP50, "%.1f") << " | "
        << (std::isnan(gap) ? "—"
            : holds         ? "yes"
                            : (saturated(l) ? "no (saturated)" : "no"))
        << " |\n";
  }
  out << "\n### The unit's own hops at 10k/s, p50 / p99 µs (last minute)\n\n"
      << "queue: callback to dequeue; store: dequeue to the end of a quote's update; send: "
         "dequeue to a datagram's hand-over; total: callback to the hand-over.\n\n"
      << "With ConsumerCpu: the consumer's involuntary context switches during the phase, "
         "and the device interrupts its CPU served meanwhile (a CPU that takes a disk's or a "
         "network card's interrupts is not a quiet one).\n\n"
      << "| instr. | SyncIntervalMs | CacheMavnow | pair | queue | store | send | total | "
         "receiver p99 µs | consumer switches | its CPU's interrupts |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const RunOutcome& o : outcomes_) {
    if (o.config.floor || !o.ok || o.phases.empty()) continue;
    const PhaseOutcome& l = o.phases[0];
    out << "| " << o.config.instruments << " | " << o.config.syncMs << " | " << o.config.cache
        << " | " << o.config.pair;
    for (int h = 0; h < 4; ++h) {
      out << " | " << Cell(l.unitHopP50[h], "%.1f") << " / " << Cell(l.unitHopP99[h], "%.1f");
    }
    // Only a negative value is unknown. A 0 is a real reading and is printed as such.
    const auto count = [](int64_t value) {
      return value < 0 ? std::string("—") : std::to_string(value);
    };
    out << " | " << Cell(l.p99, "%.1f") << " | " << count(l.consumerSwitches) << " | "
        << count(l.consumerCpuInterrupts) << " |\n";
  }
  for (const RunOutcome& o : outcomes_) {
    if (!o.ok) out << "\nFAILED " << o.config.Name() << ": " << o.error << "\n";
    // Reported for failed and successful runs alike, since these losses happened at the receiving
    // socket.
    if (o.socketDrops > 0) {
      out << "\nnote: " << o.config.Name() << ": the receiver's socket dropped " << o.socketDrops
          << " datagrams (counted as lost)\n";
    }
  }
  return out.str();
}

// Splits at commas: "0,100" gives 0 and 100. An item that is not a number becomes 0, and an empty
// text gives an empty list, with which Main makes no runs.
std::vector<int> ParseList(const char* text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::atoi(item.c_str()));
  return values;
}

// The receiver has to be opened first, as each run needs its port. Returns 0 only if no run
// failed; a failed run does not stop the ones after it.
int Runner::Main() {
  port_ = receiver_.Start();
  if (port_ <= 0) {
    std::fprintf(stderr, "zarni_e2e: cannot open the receiving socket\n");
    return 1;
  }
  std::printf("zarni_e2e: receiver on 127.0.0.1:%d, work directory %s\n", port_,
              options_.dir.c_str());
  std::printf("phases: 10k/s %lld ms, target %lld ms, flat out %lld ms; drain at most %lld ms\n",
              static_cast<long long>(options_.latencyMs), static_cast<long long>(options_.targetMs),
              static_cast<long long>(options_.flatMs), static_cast<long long>(options_.drainCapMs));
  const int64_t started = MonoNs();
  for (int n : options_.instruments) {
    for (int sync : options_.sync) {
      for (int cache : options_.cache) {
        // Unit and floor alternate, so that a change of the machine's load
        // between runs falls on both: A, B, A, B ...
        for (int pair = 1; pair <= options_.pairs; ++pair) {
          // false comes first, so the unit is always the A of a pair.
          for (bool floor : {false, true}) {
            // --no-floor drops every B run, including those of a baseline build.
            if (floor && !options_.floor) continue;
            Config config{floor, floor && !options_.baselineBin.empty(), pair, n, sync, cache};
            RunOutcome outcome = Run(config);
            if (!outcome.ok) {
              std::printf("%-32s FAILED: %s\n", config.Name().c_str(), outcome.error.c_str());
            }
            // The outcome is moved away here, so the failure message above has to be printed
            // first.
            outcomes_.push_back(std::move(outcome));
          }
        }
      }
    }
  }
  receiver_.Stop();
  const std::string tables = Tables();
  std::printf("%s\nwhole run: %.0f s\n", tables.c_str(),
              static_cast<double>(MonoNs() - started) / 1e9);
  // The file receives the tables only, without the progress lines.
  if (!options_.out.empty()) e2e::WriteWholeFile(options_.out, tables);
  bool ok = true;
  for (const RunOutcome& o : outcomes_) ok = ok && o.ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // The last column is the value getopt_long returns for the switch, used in the switch below. The
  // short-option string is empty, so the letters are not options themselves. The row of zeros
  // marks the end and must stay last.
  static option longOptions[] = {{"quick", no_argument, nullptr, 'q'},
                                 {"bin", required_argument, nullptr, 'b'},
                                 {"dir", required_argument, nullptr, 'd'},
                                 {"instruments", required_argument, nullptr, 'n'},
                                 {"sync", required_argument, nullptr, 's'},
                                 {"cache", required_argument, nullptr, 'c'},
                                 {"no-floor", no_argument, nullptr, 'F'},
                                 {"keep", no_argument, nullptr, 'k'},
                                 {"out", required_argument, nullptr, 'o'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"records-per-datagram", required_argument, nullptr, 'r'},
                                 {"pairs", required_argument, nullptr, 'p'},
                                 {"consumer-wait", required_argument, nullptr, 'w'},
                                 {"consumer-cpu", required_argument, nullptr, 'u'},
                                 {"hop-latency", required_argument, nullptr, 'H'},
                                 {"baseline-bin", required_argument, nullptr, 'B'},
                                 {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
    switch (c) {
      case 'q':
        options.quick = true;
        break;
      case 'b':
        options.bin = optarg;
        break;
      case 'd':
        options.dir = optarg;
        break;
      case 'n':
        options.instruments = ParseList(optarg);
        break;
      case 's':
        options.sync = ParseList(optarg);
        break;
      case 'c':
        options.cache = ParseList(optarg);
        break;
      case 'F':
        options.floor = false;
        break;
      case 'k':
        options.keep = true;
        break;
      case 'o':
        options.out = optarg;
        break;
      case 'r':
        options.recordsPerDatagram = std::atoi(optarg);
        break;
      case 'p':
        // At least one pair, so that 0 or a text that is not a number still gives a run.
        options.pairs = std::max(1, std::atoi(optarg));
        break;
      case 'w':
        options.consumerWait = optarg;
        break;
      case 'u':
        options.consumerCpu = std::atoi(optarg);
        break;
      case 'H':
        options.hopLatency = std::atoi(optarg);
        break;
      case 'B':
        options.baselineBin = optarg;
        break;
      default:
        std::fprintf(stderr,
                     "usage: %s [--quick] [--bin DIR] [--dir DIR] [--instruments 16,1000] "
                     "[--sync 0,100] [--cache 0,1] [--records-per-datagram N] [--no-floor] "
                     "[--pairs 3] [--consumer-wait sleep|poll] [--consumer-cpu N] "
                     "[--hop-latency 0|1] [--baseline-bin DIR] [--keep] [--out FILE]\n",
                     argv[0]);
        // --help also arrives here and counts as success; an unknown option or a missing argument
        // exits with 2.
        return c == 'h' ? 0 : 2;
    }
  }
  // Applied after all switches are read, so the position of --quick on the command line does not
  // matter.
  if (options.quick) {
    options.latencyMs = 2000;
    options.targetMs = 2500;
    options.flatMs = 2500;
    options.drainCapMs = 3000;
  }
  if (options.bin.empty()) {
    // By default the programs are expected beside this one. The link in /proc gives the real path
    // however the program was called.
    options.bin = fs::canonical("/proc/self/exe").parent_path().string();
  }
  bool madeDir = false;
  if (options.dir.empty()) {
    // mkdtemp replaces the X characters in place, so it needs the string's own buffer; afterwards
    // the string holds the name of the new directory.
    std::string pattern = (fs::temp_directory_path() / "zarni-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("zarni_e2e: mkdtemp");
      return 1;
    }
    options.dir = pattern;
    madeDir = true;
  }
  // Copied now because the next step moves options into the runner, and both are still needed for
  // the clean-up.
  const bool keep = options.keep;
  const std::string dir = options.dir;
  Runner runner(std::move(options));
  const int rc = runner.Main();
  // Only a directory created here is removed, never one given with --dir. After a failure it
  // stays, because the messages refer to logs inside it.
  if (madeDir && !keep && rc == 0) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return rc;
}
