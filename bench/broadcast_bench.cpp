// Datagrams per second through the broadcast module to one loopback
// destination, side by side with a bare loop of sendto calls of the same 512
// bytes — the floor of the platform — and their ratio.
//
// Both loops send to the same socket on 127.0.0.1 that nobody reads, so both
// meet the same kernel path (the receiver's queue is full most of the time
// and the datagrams are dropped there). The broadcast's loop includes record
// building, the store's slot and position queries, the transform and the lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/datagram_socket.h"
#include "foundation/file_flusher.h"
#include "foundation/stopwatch.h"
#include "foundation/system_info.h"
#include "tests/support/quiet_service.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A data root with the info file and subnets.ini pointing at the sink.
class Installation {
 public:
  Installation() {
    root_ = fs::temp_directory_path() / ("zarni-bench-" + std::to_string(MSystemInfo::ProcessId()));
    fs::create_directories(root_);
    sink_.Open();
    sink_.Bind(kLoopbackAddress, 0);
    sink_.GetLocalAddress(nullptr, &port_);
    const fs::path data = root_ / "data";
    WriteText(data / "system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
    std::string info(64, '\0');
    info[16] = static_cast<char>(port_ >> 8);
    info[17] = static_cast<char>(port_ & 0xFF);
    WriteText(data / "sysdata/realtime/dcdinfo.dat", info);
    // The simulated commodity market (12 categories) in the store, so that
    // the slot and category-position queries run over a real market table.
    WriteText(root_ / "zarnisim.ini",
              "[Sim]\nMarket = commodity\nStartDelaySeconds = 0\nUpdatesPerSecond = 0.01\n");
    setenv("ZARNISIM_INI", (root_ / "zarnisim.ini").c_str(), 1);
    quiet_service::Install();
    MSystemInfo::Record();
    bin_ = MSystemInfo::ProgramDirectory();
    MSystemInfo::SetProgramDirectory(root_.string() + "/");
    ok_ = Reinit(1) && DriverIO().Init() == 1 && StartDay();
  }
  bool StartDay() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (TheDataIO().InitDay() == 1) {
        rows_ = TheDataIO().MarketTable().GetInstrumentCount();
        return TheDataIO().MarketTable().GetCategoryCount() == 12;
      }
      MSleep(100);
    }
    return false;
  }
  // The settings with `perDatagram` records per datagram, and Init again.
  bool Reinit(int perDatagram) {
    const fs::path data = root_ / "data";
    WriteText(root_ / "zarnidcd.ini",
              "[DriverConfig]\nDriverPath = " + bin_ +
                  "libzarnisim.so\n[KovoConfig]\nKovoPath = " + data.string() +
                  "\n[BroadCastConfig]\nInstallKey = 0011223344556677\nRecordsPerDatagram = " +
                  std::to_string(perDatagram) + "\n");
    ConfigIO().LoadSettings();
    TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
    return TheBroadCast().Init() == 1;
  }
  ~Installation() {
    DriverIO().Stop();
    TheDataIO().Close();
    TheBroadCast().Close();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  bool ok() const { return ok_; }
  uint16_t Port() const { return port_; }
  // Rows of the simulated market, the last ones in its twelfth category.
  uint16_t Rows() const { return rows_; }

 private:
  fs::path root_;
  std::string bin_;
  uint16_t rows_ = 0;
  MDatagramSocket sink_;
  uint16_t port_ = 0;
  bool ok_ = false;
};

Installation& TheInstallation() {
  static Installation installation;
  return installation;
}

// The quote record the send benchmarks send, its price changed each time.
QuoteRecord BenchQuote() {
  QuoteRecord quote{};
  quote.category = 1;
  std::memcpy(quote.code, "IF2701", 6);
  return quote;
}

void BM_BroadCastSendQuote(benchmark::State& state) {
  if (!TheInstallation().ok()) {
    state.SkipWithError("broadcast could not be initialised");
    return;
  }
  QuoteRecord quote = BenchQuote();
  int32_t price = 36000;
  const uint16_t rows = TheInstallation().Rows();
  uint16_t row = 0;
  for (auto _ : state) {
    quote.lastPrice = ++price;
    TheBroadCast().SendQuote(TheDataIO().PlaceOf(row), quote);
    if (++row == rows) row = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadCastSendQuote);

void BM_BareSendTo(benchmark::State& state) {
  if (!TheInstallation().ok()) {
    state.SkipWithError("broadcast could not be initialised");
    return;
  }
  MDatagramSocket socket;
  socket.Open();
  socket.Bind(kAnyAddress, 0);
  socket.EnableBroadcast();
  uint8_t datagram[512];
  std::memset(datagram, 0xFF, sizeof datagram);
  const uint16_t port = TheInstallation().Port();
  for (auto _ : state) {
    benchmark::DoNotOptimize(socket.SendTo(kLoopbackAddress, port, datagram, sizeof datagram));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSendTo);

// Frames of four quote records with 1 or 4 records per datagram: records per
// second, and the datagrams they took.
void BM_BroadCastFrameOfFour(benchmark::State& state) {
  if (!TheInstallation().ok() || !TheInstallation().Reinit(static_cast<int>(state.range(0)))) {
    state.SkipWithError("broadcast could not be initialised");
    return;
  }
  QuoteRecord quote = BenchQuote();
  int32_t price = 36000;
  const uint64_t sentBefore = TheBroadCast().DatagramsSent();
  for (auto _ : state) {
    TheBroadCast().BeginFrame();
    for (int i = 0; i < 4; ++i) {
      quote.lastPrice = ++price;
      TheBroadCast().SendQuote(TheDataIO().PlaceOf(static_cast<uint16_t>(i)), quote);
    }
    TheBroadCast().EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * 4);
  state.counters["datagrams_per_record"] =
      static_cast<double>(TheBroadCast().DatagramsSent() - sentBefore) /
      static_cast<double>(state.iterations() * 4);
  TheInstallation().Reinit(1);
}
BENCHMARK(BM_BroadCastFrameOfFour)->Arg(1)->Arg(4)->ArgName("RecordsPerDatagram");

// The console report, and the ratio of the two rates at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // With --benchmark_repetitions the mean of the repetitions counts.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto found = run.counters.find("items_per_second");
      if (found == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.run_type == Run::RT_Aggregate && !mean) continue;
      if (!mean && means_.count(name) != 0) continue;
      if (mean) means_[name] = true;
      rates_[name] = found->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto broadcast = rates_.find("BM_BroadCastSendQuote");
    const auto bare = rates_.find("BM_BareSendTo");
    if (broadcast == rates_.end() || bare == rates_.end() || bare->second <= 0) return;
    std::printf("\nbroadcast  %12.0f datagrams/s\nbare sendto %11.0f datagrams/s\nratio %.3f\n",
                broadcast->second, bare->second, broadcast->second / bare->second);
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, bool> means_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
