// zarnidump on the files of a short trading day made in-process by the real
// store (four stock-index rows, more than a thousand ticks for one of them,
// the close of day with its backup and history), and on damaged copies of
// them. The tool runs as its own process, as a downstream reader would run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/store_fixture.h"
#include "zarni/tl.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 4;
constexpr int kTicks = 1100;      // row 1: more than one page of 1000
constexpr uint16_t kBusyRow = 1;  // IF2702
constexpr uint64_t kPage = sizeof(TickPage);

struct RunResult {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

// Today's local date as the tool prints dates (YYYY-MM-DD).
std::string DateOfToday() {
  const int32_t d = LocalDateNow();
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d / 10000, d / 100 % 100, d % 100);
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One CSV line into its fields (quoted fields with doubled quotes).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// CSV rows as maps from the header's column names.
std::vector<std::map<std::string, std::string>> CsvRecords(const std::string& text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::vector<std::map<std::string, std::string>> records;
  if (lines.empty()) return records;
  const std::vector<std::string> names = CsvFields(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = CsvFields(lines[i]);
    std::map<std::string, std::string> record;
    for (std::size_t k = 0; k < names.size() && k < fields.size(); ++k)
      record[names[k]] = fields[k];
    records.push_back(record);
  }
  return records;
}

// Overwrites `length` bytes of a file at `offset`.
void Patch(const std::string& path, uint64_t offset, const void* bytes, std::size_t length) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

int32_t TickPrice(int i) { return 36100 + (i * 7) % 50; }

class ZarnidumpTest : public StoreFixture {
 protected:
  // A short day: from 09:30 to 09:40 a quote a minute for every other row and
  // a hundred trades a minute for the busy row, minute flushes; a volume that
  // needs the count encoding for the last row; then the close of day.
  void SimulateDay() {
    Settings("keep1mindays = 5\nkeep5mindays = 5");
    StartDriver(IndexMarketScript(kRows));
    ASSERT_EQ(Store().InitDay(), 1);
    const int32_t today = LocalDateNow();
    int32_t minute = 0;
    for (int i = 0; i < kTicks; ++i) {
      if (i % 100 == 0) {
        const int32_t hhmm = 930 + minute++;
        Store().UpdateMarketClock(today, hhmm * 100 + 5);
        for (uint16_t r = 0; r < kRows; ++r) {
          if (r != kBusyRow) Store().UpdateQuote(MakeQuote(r, 36000 + r + minute, 10.0 * minute));
        }
        Store().FlushMinute();
      }
      ASSERT_EQ(Store().UpdateQuote(MakeQuote(kBusyRow, TickPrice(i), i + 1)), 1) << i;
    }
    ASSERT_EQ(Store().UpdateQuote(MakeQuote(kRows - 1, 36100, 3000000000.0)), 1);
    Store().UpdateMarketClock(today, 150100);
    Store().FlushMinute();
    ASSERT_EQ(Store().CloseDay(), 1);
  }

  std::string Realtime(const std::string& name) const {
    return Root() + "/sysdata/realtime/zarni/" + name;
  }
  std::string History(const std::string& name) const {
    return Root() + "/sysdata/history/zarni/" + name;
  }

  // Runs the real tool; a sanitizer report makes the exit status 86.
  RunResult Run(const std::string& args) {
    const std::string errPath = dir_ / "stderr.txt";
    const std::string command =
        "ASAN_OPTIONS=exitcode=86:detect_leaks=1 UBSAN_OPTIONS=exitcode=86:print_stacktrace=1 " +
        std::string(ZARNI_BIN_DIR) + "/zarnidump " + args + " 2>'" + errPath + "'";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      result.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(errPath);
    return result;
  }

  // A copy of the data root to damage.
  std::string CopyOfRoot(const std::string& name) {
    const std::string copy = dir_ / name;
    fs::copy(Root(), copy, fs::copy_options::recursive);
    return copy;
  }
};

TEST_F(ZarnidumpTest, MavnowShowsOneLinePerInstrumentWithPriceVolumeBookAndOpenInterest) {
  SimulateDay();
  const RunResult run = Run("--csv '" + Realtime("mavnow.kdt") + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto records = CsvRecords(run.out);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kRows)) << run.out;

  const auto& busy = records[kBusyRow];
  const DecodedQuote last = MakeQuote(kBusyRow, TickPrice(kTicks - 1), kTicks);
  EXPECT_EQ(busy.at("row"), "1");
  EXPECT_EQ(busy.at("code"), "IF2702");
  EXPECT_EQ(busy.at("name"), "IF1");
  EXPECT_EQ(busy.at("last"), std::to_string(last.lastPrice));
  EXPECT_EQ(busy.at("volume"), std::to_string(kTicks));
  EXPECT_EQ(busy.at("open_interest"), std::to_string(1000 + kTicks));
  EXPECT_EQ(busy.at("bid1"), std::to_string(last.lastPrice - 2));
  EXPECT_EQ(busy.at("bid1_vol"), "5");
  EXPECT_EQ(busy.at("ask5"), std::to_string(last.lastPrice + 10));
  EXPECT_EQ(busy.at("ask5_vol"), "10");
  EXPECT_EQ(records[kRows - 1].at("volume"), "3000000000");  // stored as 0x81C9C380
  for (int r = 0; r < kRows; ++r) {
    EXPECT_EQ(records[r].at("code"),
              "IF27" + std::string(r < 9 ? "0" : "") + std::to_string(r + 1));
  }

  // Scaled by the magnification of the row's category (10 for category 1).
  const RunResult scaled = Run("--json --scaled --code IF2702 '" + Realtime("mavnow.kdt") + "'");
  ASSERT_EQ(scaled.status, 0) << scaled.err;
  const std::string lastScaled =
      std::to_string(last.lastPrice / 10) + "." + std::to_string(last.lastPrice % 10);
  EXPECT_EQ(SplitLines(scaled.out).size(), 1u) << scaled.out;
  EXPECT_NE(scaled.out.find("\"last\":" + lastScaled + ","), std::string::npos) << scaled.out;
}

// JSON members are named in snake_case in every kind of file, and the fields
// that the broadcast also carries have the names zarnilisten --json gives them.
TEST_F(ZarnidumpTest, JsonMembersAreSnakeCaseAndNamedAsTheListenerNamesThem) {
  SimulateDay();
  std::string files;
  for (const char* name : {"mavinfo.kdt", "mavnow.kdt", "mavnowex.kdt", "mavhisn.kdt",
                           "mavhisn2.kdt", "mavtl.kdt", "mavtran.kdt"}) {
    files += " '" + Realtime(name) + "'";
  }
  files += " '" + History("cdptbp.kdt") + "' '" + History("nametbl.kdt") + "'";
  for (const char* folder : {"day", "1mn", "min"}) {
    for (const auto& entry : fs::directory_iterator(History(folder))) {
      files += " '" + entry.path().string() + "'";
      break;
    }
  }
  const RunResult run = Run("--json" + files);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::regex member("\"([^\"]*)\":");
  const std::regex snakeCase("[a-z][a-z0-9_]*");
  std::set<std::string> names;
  for (const std::string& line : SplitLines(run.out)) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), member);
         it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1]);
    }
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, snakeCase)) << name;
  }
  for (const char* shared : {"code", "last", "open", "high", "low", "close", "settle", "pre_close",
                             "volume", "amount", "inner_volume", "outer_volume", "open_interest",
                             "limit_up", "limit_down", "pre_settle", "pre_open_interest"}) {
    EXPECT_EQ(names.count(shared), 1u) << shared;
  }
}

TEST_F(ZarnidumpTest, CodeWithMavtranListsTheTicksAlongTheChainInArrivalOrder) {
  SimulateDay();
  ASSERT_EQ(fs::file_size(Realtime("mavtran.kdt")), (kRows + 1) * kPage);
  const std::string backup = std::to_string(LocalDateNow()) + ".dat/mavtra.kdt";
  for (const std::string& file : {std::string("mavtran.kdt"), backup}) {
    const RunResult run = Run("--csv --code IF2702 '" + Realtime(file) + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto ticks = CsvRecords(run.out);
    ASSERT_EQ(ticks.size(), static_cast<std::size_t>(kTicks)) << file;
    for (int i = 0; i < kTicks; ++i) {
      ASSERT_EQ(ticks[i].at("seq"), std::to_string(i));
      ASSERT_EQ(ticks[i].at("price"), std::to_string(TickPrice(i))) << i;
      ASSERT_EQ(ticks[i].at("volume"), std::to_string(i + 1)) << i;
      // The first page of row 1, then the page appended after the four first pages.
      ASSERT_EQ(ticks[i].at("page"), i < kTicksPerPage ? "1" : "4") << i;
    }
    EXPECT_EQ(ticks.front().at("time"), "09:30");
    EXPECT_EQ(ticks.back().at("time"), "09:40");
  }
}

TEST_F(ZarnidumpTest, CheckPassesOnTheDayAndNamesTheFileAndTheProblemOfADamagedCopy) {
  SimulateDay();
  const RunResult ok = Run("check '" + Root() + "'");
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out.rfind("OK: ", 0), 0u) << ok.out;
  EXPECT_EQ(SplitLines(ok.out).size(), 1u) << ok.out;

  struct Damage {
    const char* name;
    std::function<void(const std::string& root)> apply;
    std::string file;     // relative to the root
    std::string problem;  // part of the finding's text
  };
  const std::string zarni = "/sysdata/realtime/zarni/";
  const std::vector<Damage> cases = {
      {"truncated-trend",
       [&](const std::string& root) {
         fs::resize_file(root + zarni + "mavhisn.kdt", 3 * kTrendBytesPerRow + 100);
       },
       zarni + "mavhisn.kdt", "is 22864 bytes; 4 instruments need 30352"},
      {"next-past-end",
       [&](const std::string& root) {
         // Row 1's full first page links to a page beyond the end of the file.
         const uint32_t next = static_cast<uint32_t>(7 * kPage);
         Patch(root + zarni + "mavtran.kdt", kPage + offsetof(TickPage, next), &next, 4);
       },
       zarni + "mavtran.kdt", "row 1: page at 28006 links to 196042, past the end of the file"},
      {"chain-loop",
       [&](const std::string& root) {
         // The full overflow page links back to row 1's first page.
         const uint16_t full = kTicksPerPage;
         const uint32_t next = static_cast<uint32_t>(kPage);
         Patch(root + zarni + "mavtran.kdt", 4 * kPage, &full, 2);
         Patch(root + zarni + "mavtran.kdt", 4 * kPage + offsetof(TickPage, next), &next, 4);
       },
       zarni + "mavtran.kdt", "row 1: page at 112024 links to 28006, a loop"},
      {"torn-append",
       [&](const std::string& root) {
         // Row 2's count shows one record more than was written.
         const std::string path = root + zarni + "mavtran.kdt";
         uint16_t count = 0;
         std::ifstream(path, std::ios::binary)
             .seekg(2 * kPage)
             .read(reinterpret_cast<char*>(&count), 2);
         ASSERT_LT(count, kTicksPerPage);
         ++count;
         Patch(path, 2 * kPage, &count, 2);
       },
       zarni + "mavtran.kdt", "row 2: page at 56012 record "},
      {"orphan-page",
       [&](const std::string& root) {
         const std::string page(kPage, '\0');
         std::ofstream(root + zarni + "mavtran.kdt", std::ios::binary | std::ios::app) << page;
       },
       zarni + "mavtran.kdt", "1 page(s) reached by no row's chain, at 140030"},
      {"day-lines-backwards",
       [&](const std::string& root) {
         DayBar bars[2] = {};
         bars[0].date = 20260107;
         bars[1].date = 20260106;
         WriteFile(root + "/sysdata/history/zarni/day/IF2702.day",
                   std::string(reinterpret_cast<const char*>(bars), sizeof bars));
       },
       "/sysdata/history/zarni/day/IF2702.day", "bar 1 is dated 2026-01-06, before 2026-01-07"},
      {"bars-after-the-market-date",
       [&](const std::string& root) {
         MinuteBar bar{};
         bar.time = PackBarTime(20991231, 9, 20);
         std::ofstream(root + "/sysdata/history/zarni/min/IF2701.nmn",
                       std::ios::binary | std::ios::app)
             .write(reinterpret_cast<const char*>(&bar), sizeof bar);
       },
       "/sysdata/history/zarni/min/IF2701.nmn",
       "bar 54 is dated 2099-12-31, after the market date " + DateOfToday()},
  };
  for (const Damage& damage : cases) {
    const std::string root = CopyOfRoot(damage.name);
    damage.apply(root);
    const RunResult run = Run("check '" + root + "'");
    EXPECT_EQ(run.status, 1) << damage.name << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(root + damage.file + ": "), std::string::npos) << damage.name << "\n"
                                                                          << run.out;
    EXPECT_NE(run.out.find(damage.problem), std::string::npos) << damage.name << "\n" << run.out;
    EXPECT_TRUE(run.out.rfind("OK: ", 0) != 0 && run.out.find("\nOK: ") == std::string::npos)
        << run.out;
  }

  // A free page (empty, as the unit writes a new page before linking it and
  // keeps it for the next one) is no finding.
  const std::string root = CopyOfRoot("free-page");
  TickPage free{};
  free.next = kNoNextPage;
  std::ofstream(root + zarni + "mavtran.kdt", std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(&free), sizeof free);
  const RunResult run = Run("check '" + root + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(ZarnidumpTest, CsvOfMavnowAndOfAOneMinuteFileHasAHeaderAndEqualColumns) {
  SimulateDay();
  const std::string oneMinute = History("1mn/IF2702.1mn");
  ASSERT_TRUE(fs::exists(oneMinute));
  const std::string python = "python3 -c 'import csv' >/dev/null 2>&1";
  const bool havePython = std::system(python.c_str()) == 0;
  for (const std::string& file : {Realtime("mavnow.kdt"), oneMinute}) {
    const RunResult run = Run("--csv '" + file + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_GT(lines.size(), 1u);
    const std::vector<std::string> header = CsvFields(lines[0]);
    EXPECT_EQ(header[0], file == oneMinute ? "index" : "row");
    for (const std::string& line : lines) ASSERT_EQ(CsvFields(line).size(), header.size()) << line;
    if (havePython) {
      const std::string csvPath = dir_ / "out.csv";
      WriteFile(csvPath, run.out);
      const std::string script =
          "python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=\"\"))); "
          "sys.exit(0 if len(rows) > 1 and all(len(r) == len(rows[0]) for r in rows) else 1)' '" +
          csvPath + "'";
      EXPECT_EQ(std::system(script.c_str()), 0) << file;
    }
  }
  // 270 one-minute bars of a 271-slot day, dated today, 09:16 to 15:15.
  const auto bars = CsvRecords(Run("--csv '" + oneMinute + "'").out);
  ASSERT_EQ(bars.size(), 270u);
  const int32_t today = LocalDateNow();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", today / 10000, today / 100 % 100, today % 100);
  EXPECT_EQ(bars.front().at("date"), date);
  EXPECT_EQ(bars.front().at("time"), "09:16");
  EXPECT_EQ(bars.back().at("time"), "15:15");
}

// Every reader on cut and random copies of the day's files: a clear message,
// what can be read, exit status 0 or 1, never a crash or a sanitizer report.
TEST_F(ZarnidumpTest, TruncatedAndRandomFilesGiveAMessageAndNeverACrash) {
  SimulateDay();
  // The TL file and dcdinfo.dat come from outside the store: made here.
  TLFile tl{};
  for (int e = 0; e < kTLEntryCount; e += 7) std::memset(tl.entries[e].bytes, 'A' + e % 26, 22);
  WriteFile(dir_ / "made/tldata.dat", std::string(reinterpret_cast<char*>(&tl), sizeof tl));
  WriteFile(dir_ / "made/dcdinfo.dat", std::string(16, '\0') + "\xb7\x99" + std::string(14, '\0'));

  const std::map<std::string, std::string> originals = {
      {"mavinfo", Realtime("mavinfo.kdt")},   {"mavnow", Realtime("mavnow.kdt")},
      {"mavnowex", Realtime("mavnowex.kdt")}, {"mavhisn", Realtime("mavhisn.kdt")},
      {"mavhisn2", Realtime("mavhisn2.kdt")}, {"mavtl", Realtime("mavtl.kdt")},
      {"mavtran", Realtime("mavtran.kdt")},   {"1mn", History("1mn/IF2702.1mn")},
      {"nmn", History("min/IF2702.nmn")},     {"day", History("day/IF2702.day")},
      {"cdp", History("cdptbp.kdt")},         {"nametbl", History("nametbl.kdt")},
      {"tl", dir_ / "made/tldata.dat"},       {"dcdinfo", dir_ / "made/dcdinfo.dat"},
  };
  std::mt19937 random(8);
  for (const auto& [type, original] : originals) {
    const std::string bytes = ReadFile(original);
    ASSERT_FALSE(bytes.empty()) << original;
    // The damaged copies lie beside the real files, so that they are read with
    // the day's mavinfo.kdt and mavnow.kdt.
    const std::string base = fs::path(original).parent_path() / ("damaged-" + type);
    std::string files;
    std::size_t k = 0;
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{7}, bytes.size() / 2 + 3, bytes.size() - 1}) {
      const std::string path = base + "-" + std::to_string(k++);
      WriteFile(path, bytes.substr(0, cut));
      files += " '" + path + "'";
    }
    std::string noise(bytes.size() + 13, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteFile(base + "-random", noise);
    files += " '" + base + "-random'";

    const RunResult run = Run("--csv --all --scaled --type " + type + files);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << type << ": " << run.status << "\n"
                                                    << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("damaged-" + type + "-1: "), std::string::npos) << type << "\n"
                                                                           << run.err;
    fs::remove(base + "-random");
    for (std::size_t i = 0; i < k; ++i) fs::remove(base + "-" + std::to_string(i));
  }

  // The check of a data root whose real-time files are all random bytes.
  const std::string root = CopyOfRoot("noise");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string noise(fs::file_size(entry.path()) + 5, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteFile(entry.path().string(), noise);
  }
  const RunResult check = Run("check '" + root + "'");
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_EQ(check.err.find("Sanitizer"), std::string::npos) << check.err;
  EXPECT_NE(check.out.find("mavinfo.kdt: is 1045 bytes"), std::string::npos) << check.out;
}

}  // namespace
