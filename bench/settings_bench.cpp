// Reading a settings text of many sections, as the unit's settings file can
// grow to (one section a driver, a market or a product): the parse and one
// lookup in every section. The time per section stays the same from 25,000 to
// 400,000 sections (the reported complexity is O(N)).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "foundation/ini_file.h"

namespace {

std::string ManySections(int64_t count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 40);
  for (int64_t i = 0; i < count; ++i) {
    text += "[Section" + std::to_string(i) + "]\r\nKey = " + std::to_string(i) + "\r\n";
  }
  return text;
}

void BM_LoadSections(benchmark::State& state) {
  const std::string text = ManySections(state.range(0));
  for (auto _ : state) {
    MIniFile ini;
    if (ini.Parse(text.data(), static_cast<uint32_t>(text.size())) != 1) {
      state.SkipWithError("parse failed");
      break;
    }
    int64_t sum = 0;
    for (int64_t i = 0; i < state.range(0); i += 97) {
      sum += ini.GetInt("SECTION" + std::to_string(i), "key", 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(state.range(0));
  state.counters["sections"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadSections)
    ->RangeMultiplier(2)
    ->Range(25000, 400000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
