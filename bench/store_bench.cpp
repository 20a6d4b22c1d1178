// Quote updates through the real store: the quote table's record write (with
// its flush to disk, or from memory once a minute with CacheMavnow), the trend
// table and the tick page write, on the simulated market's 16 instruments in a
// temporary data root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/file_flusher.h"
#include "foundation/stopwatch.h"
#include "foundation/system_info.h"
#include "tests/support/quiet_service.h"

namespace {

// A data root with the simulated driver as main driver; true when the day is
// initialised. *root is the temporary directory to remove afterwards.
bool StartDay(bool cacheMavnow, std::string* rootOut) {
  // The default filter: the per-tick detail-5 lines, among others, cost no formatting.
  quiet_service::Install(quiet_service::DefaultFilter);

  MSystemInfo::Record();
  const std::string bin = MSystemInfo::ProgramDirectory();
  std::string pattern = (std::filesystem::temp_directory_path() / "zarni-bench-XXXXXX").string();
  const std::string root = mkdtemp(pattern.data());
  *rootOut = root;
  std::ofstream(root + "/zarnisim.ini")
      << "[Sim]\nStartDelaySeconds = 0\nUpdatesPerSecond = 0.01\n";
  setenv("ZARNISIM_INI", (root + "/zarnisim.ini").c_str(), 1);
  std::ofstream(root + "/zarnidcd.ini")
      << "[DriverConfig]\nDriverPath = " << bin
      << "libzarnisim.so\n[KovoConfig]\nKovoPath = " << root
      << "\n[MarketConfig]\nCacheMavnow = " << (cacheMavnow ? 1 : 0) << "\n";
  MSystemInfo::SetProgramDirectory(root + "/");
  ConfigIO().LoadSettings();
  TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  if (DriverIO().Init() != 1) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (TheDataIO().InitDay() == 1) return true;
    MSleep(100);
  }
  return false;
}

void BM_UpdateQuote(benchmark::State& state) {
  std::string root;
  if (!StartDay(state.range(0) != 0, &root)) {
    state.SkipWithError("the store could not be initialised on the simulated market");
    return;
  }
  DataIO& store = TheDataIO();
  const uint16_t rows = store.MarketTable().GetInstrumentCount();
  DecodedQuote q{};
  double volume = 1e6;
  int64_t n = 0;
  for (auto _ : state) {
    q.row = static_cast<uint16_t>(n % rows);
    q.lastPrice = 36000 + static_cast<int32_t>(n % 7);
    q.highPrice = q.openPrice = q.lowPrice = q.lastPrice;
    volume += 1;
    q.volume = volume;
    q.openInterest = 5000;
    benchmark::DoNotOptimize(store.UpdateQuote(q));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  DriverIO().Stop();
  store.Close();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_UpdateQuote)->Arg(0)->Arg(1)->ArgName("CacheMavnow")->Iterations(20000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
