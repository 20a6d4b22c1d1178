// The close-of-day job through the real store, on real files in a temporary
// data root, against its file-work floor.
//
// The market: 1,000 or 10,000 stock-index instruments (271 slots) from the
// scripted test driver, every one of them traded, so that each has a day-line,
// a five-minute and a one-minute file. Two states of those files before the
// close:
//   append — the files hold earlier days and take today's bars at their end
//            (keep1mindays = 5, keep5mindays = 0: never cut);
//   cut    — the files hold as many days as they keep, so old days are cut
//            off the front (keep1mindays = 2, keep5mindays = 2).
// Before every iteration (not timed) the history files are put back in that
// state, the day's backup directory is removed and the day is initialised
// again (a start on the same day), so that each close does the whole job.
//
// BM_CloseDay times DataIO::CloseDay: the final snapshot, the pruning, the
// backup copies, day lines, CDP file, name table, five- and one-minute
// history. BM_CloseFloor writes the same files with the fewest calls on
// MFile that keep them through a power failure, the syncs the job makes: a
// plain copy for each backup (synced), and for each history file one open,
// its length, a read of its last bar and either one write of the new bars at
// its end and its sync, or (old days cut) one read of the days kept, one
// write of them and the new bars to a temporary file, its sync and the rename
// over the old file; the CDP file and the name table in one write each to a
// temporary file, synced and renamed; then one sync of each directory written
// in. The floor computes nothing (its bars are made before the clock starts)
// and gives up the job's restartability: a copy cut short keeps its final
// name. The history files are put on the disk before the clock starts, so
// that a close syncs only what it writes.
//
// By default the program runs each case three times in a random order
// (--benchmark_enable_random_interleaving=true --benchmark_repetitions=3).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/decode/quote_layout.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/date_time.h"
#include "foundation/file.h"
#include "foundation/file_flusher.h"
#include "foundation/system_info.h"
#include "tests/support/quiet_service.h"
#include "zarni/frames.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kOneMinuteBars = 270;
constexpr uint32_t kFiveMinuteBars = 54;
constexpr uint32_t kPriorDayBars = 20;  // earlier bars in every day-line file

std::string Hex(const uint8_t* data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  return text;
}

std::string CodeOf(int row) {
  char code[16];
  std::snprintf(code, sizeof code, "B%05d", row);
  return code;
}

// The scripted driver's market: `rows` traded instruments in category 1.
std::string MarketScript(int rows) {
  std::string script = "market 1 1 " + std::to_string(rows) + " 3 8 " +
                       std::to_string(LocalDateNow()) + " 145900 77\n";
  script += "category IDX 0 100\ncategory IF 1 10\ncategory IH 1 10\n";
  for (int r = 0; r < rows; ++r) script += "name 1 " + CodeOf(r) + " N" + std::to_string(r) + "\n";
  std::vector<uint8_t> buffer(8000);
  RecordWriter writer;
  writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  auto flush = [&] {
    const uint32_t length = writer.Finish();
    script += "snapshot " + Hex(buffer.data(), length) + "\n";
    writer.Begin(buffer.data(), static_cast<uint32_t>(buffer.size()));
  };
  for (int r = 0; r < rows; ++r) {
    DecodedQuote q{};
    q.row = static_cast<uint16_t>(r);
    q.lastPrice = 36000 + r % 500;
    q.highPrice = q.lastPrice + 10;
    q.openPrice = q.lastPrice - 4;
    q.lowPrice = q.lastPrice - 20;
    q.closePrice = q.lastPrice;
    q.volume = 1000 + r;
    q.amount = static_cast<float>(q.volume * 300);
    q.openInterest = 5000;
    for (int k = 0; k < DecodedQuote::kLevels; ++k) {
      q.bid[k].price = q.lastPrice - 2 * (k + 1);
      q.bid[k].volume = 5;
      q.ask[k].price = q.lastPrice + 2 * (k + 1);
      q.ask[k].volume = 6;
    }
    q.preClose = q.lastPrice - 30;
    q.preSettle = q.lastPrice - 28;
    q.limitUp = q.lastPrice + 300;
    q.limitDown = q.lastPrice - 300;
    if (EncodeQuote(writer, q) < 0) {
      flush();
      EncodeQuote(writer, q);
    }
  }
  flush();
  return script;
}

template <typename Bar>
std::string Bytes(const std::vector<Bar>& bars) {
  return std::string(reinterpret_cast<const char*>(bars.data()), bars.size() * sizeof(Bar));
}

std::vector<MinuteBar> MinuteDays(int days, uint32_t perDay, int32_t firstDate) {
  std::vector<MinuteBar> bars(days * perDay);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    bars[i] = MinuteBar{};
    bars[i].time = PackBarTime(firstDate + static_cast<int32_t>(i / perDay), 10, i % 60);
    bars[i].open = bars[i].high = bars[i].low = bars[i].close = 36000;
  }
  return bars;
}

// One data root with its market, the history files' state before the close,
// and the bytes the floor writes.
class CloseMarket {
 public:
  CloseMarket(int rows, bool cut) : rows_(rows), cut_(cut) {}
  ~CloseMarket() {
    DriverIO().Stop();
    TheDataIO().Close();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  bool Start() {
    quiet_service::Install();
    MSystemInfo::Record();
    const std::string bin = MSystemInfo::ProgramDirectory();
    std::string pattern = (fs::temp_directory_path() / "zarni-close-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    root_ = pattern;
    fs::copy_file(bin + "libzarnitestdriver.so", root_ + "/main.so");
    std::ofstream(root_ + "/main.so.script") << MarketScript(rows_);
    std::ofstream(root_ + "/zarnidcd.ini")
        << "[DriverConfig]\nDriverPath = " << root_
        << "/main.so\n[KovoConfig]\nKovoPath = " << root_ << "/data\n[MarketConfig]\n"
        << (cut_ ? "keep1mindays = 2\nkeep5mindays = 2\n" : "keep1mindays = 5\nkeep5mindays = 0\n");
    fs::create_directories(root_ + "/data");
    MSystemInfo::SetProgramDirectory(root_ + "/");
    ConfigIO().LoadSettings();
    TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
    if (DriverIO().Init() != 1 || TheDataIO().InitDay() != 1) return false;

    // Days before today in every file: as many as it keeps when it is to be cut.
    const int32_t first = 20200101;
    std::vector<DayBar> days(kPriorDayBars);
    for (uint32_t i = 0; i < kPriorDayBars; ++i) {
      days[i] = DayBar{};
      days[i].date = first + static_cast<int32_t>(i);
      days[i].closePrice = 36000;
    }
    priorDay_ = Bytes(days);
    priorOne_ = Bytes(MinuteDays(cut_ ? 2 : 1, kOneMinuteBars, first));
    priorFive_ = Bytes(MinuteDays(cut_ ? 2 : 1, kFiveMinuteBars, first));
    const int32_t today = LocalDateNow();
    DayBar bar{};
    bar.date = today;
    todayDay_ = std::string(reinterpret_cast<const char*>(&bar), sizeof bar);
    todayOne_ = Bytes(MinuteDays(1, kOneMinuteBars, today));
    todayFive_ = Bytes(MinuteDays(1, kFiveMinuteBars, today));
    cdp_.assign(8 + 147 * static_cast<std::size_t>(rows_), 'c');
    names_.assign(16 * static_cast<std::size_t>(rows_), 'n');
    return true;
  }

  // The files as before the close, and the store initialised for the day.
  bool Reset() {
    MConfigIO& config = ConfigIO();
    fs::remove_all(config.GetDailyDataPath());
    for (int r = 0; r < rows_; ++r) {
      const std::string code = CodeOf(r);
      Put(config.GetDayLinePath(code.c_str()), priorDay_);
      Put(config.GetOneMinutePath(code.c_str()), priorOne_);
      Put(config.GetNMinutePath(code.c_str()), priorFive_);
    }
    return TheDataIO().InitDay() == 1;
  }

  // The same files written with the fewest calls.
  void Floor() {
    MConfigIO& config = ConfigIO();
    const std::string backup = config.GetDailyDataPath();
    MFile::CreateDirectory(backup);
    MFile::Copy(config.GetMavinfoPath(), backup + "/mavinfo.kdt", true);
    MFile::Copy(config.GetMavnowPath(), backup + "/mavnow.kdt", true);
    MFile::Copy(config.GetMavnowexPath(), backup + "/mavnowex.kdt", true);
    for (int r = 0; r < rows_; ++r) {
      AppendOrCut(config.GetDayLinePath(CodeOf(r).c_str()), todayDay_, 0);
    }
    WriteWhole(config.GetCdpPath(), cdp_);
    WriteWhole(config.GetNametblPath(), names_);
    MFile::Copy(config.GetMavhisnPath(), backup + "/mavhis.kdt", true);
    const std::size_t keptFive = cut_ ? todayFive_.size() : 0;  // keep5mindays 2: one old day
    const std::size_t keptOne = cut_ ? todayOne_.size() : 0;    // keep1mindays 2: one old day
    for (int r = 0; r < rows_; ++r) {
      AppendOrCut(config.GetNMinutePath(CodeOf(r).c_str()), todayFive_, keptFive);
    }
    for (int r = 0; r < rows_; ++r) {
      AppendOrCut(config.GetOneMinutePath(CodeOf(r).c_str()), todayOne_, keptOne);
    }
    MFile::Copy(config.GetMavtranPath(), backup + "/mavtra.kdt", true);
    const std::string directories[] = {config.GetRealtimeDir(),
                                       backup,
                                       MFile::DirectoryOf(config.GetDayLinePath("0")),
                                       MFile::DirectoryOf(config.GetOneMinutePath("0")),
                                       MFile::DirectoryOf(config.GetNMinutePath("0")),
                                       MFile::DirectoryOf(config.GetCdpPath())};
    for (const std::string& directory : directories) MFile::SyncDirectory(directory);
  }

 private:
  static void Put(const std::string& path, const std::string& bytes) {
    MFile file;
    file.OpenOrCreate(path);
    file.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    file.SetLength(static_cast<int32_t>(bytes.size()));
    file.Sync();
  }

  // kept = 0: today's bars at the end; else the last `kept` bytes move to the
  // front with today's after them and the file is cut there.
  void AppendOrCut(const std::string& path, const std::string& today, std::size_t kept) {
    MFile file;
    file.OpenOrCreate(path);
    const int32_t size = file.Size();
    uint8_t last[40];
    file.ReadAt(size - 40, last, sizeof last);
    if (kept == 0) {
      file.WriteAt(size, today.data(), static_cast<uint32_t>(today.size()));
      file.Sync();
      return;
    }
    scratch_.resize(kept + today.size());
    file.ReadAt(size - static_cast<int32_t>(kept), scratch_.data(), static_cast<uint32_t>(kept));
    std::memcpy(scratch_.data() + kept, today.data(), today.size());
    file.Close();
    WriteWhole(path, scratch_.data(), scratch_.size());
  }

  // Through a temporary file, synced, and a rename.
  static void WriteWhole(const std::string& path, const void* bytes, std::size_t length) {
    MFile file;
    file.Create(path + ".tmp");
    file.Write(bytes, static_cast<uint32_t>(length));
    file.Sync();
    file.Close();
    MFile::Replace(path + ".tmp", path);
  }
  static void WriteWhole(const std::string& path, const std::string& bytes) {
    WriteWhole(path, bytes.data(), bytes.size());
  }

  int rows_;
  bool cut_;
  std::string root_;
  std::string priorDay_, priorOne_, priorFive_;
  std::string todayDay_, todayOne_, todayFive_;
  std::string cdp_, names_;
  std::vector<uint8_t> scratch_;
};

void BM_CloseDay(benchmark::State& state) {
  CloseMarket market(static_cast<int>(state.range(0)), state.range(1) != 0);
  if (!market.Start()) {
    state.SkipWithError("the store could not be initialised on the scripted market");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!market.Reset()) {
      state.SkipWithError("the day could not be initialised again");
      break;
    }
    state.ResumeTiming();
    if (TheDataIO().CloseDay() != 1) {
      state.SkipWithError("the close-of-day job failed");
      break;
    }
  }
}

void BM_CloseFloor(benchmark::State& state) {
  CloseMarket market(static_cast<int>(state.range(0)), state.range(1) != 0);
  if (!market.Start()) {
    state.SkipWithError("the store could not be initialised on the scripted market");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    market.Reset();
    state.ResumeTiming();
    market.Floor();
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"instruments", "cut"})
      ->Args({1000, 0})
      ->Args({1000, 1})
      ->Args({10000, 0})
      ->Args({10000, 1})
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
BENCHMARK(BM_CloseDay)->Apply(Sizes);
BENCHMARK(BM_CloseFloor)->Apply(Sizes);

}  // namespace

// The job and its floor run in a random order, three times each, unless the
// command line says otherwise: a change of the machine's load between two runs
// then falls on both, not on one of them.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=3";
  const auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    }
    return false;
  };
  if (!given("--benchmark_enable_random_interleaving")) args.insert(args.begin() + 1, interleave);
  if (!given("--benchmark_repetitions")) args.insert(args.begin() + 1, repetitions);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
