/*
 * Checks a data root for files that are missing, have the wrong size or contradict each other, and
 * writes each problem as a line of text. RunCheck drives a Checker over the current real-time
 * directory, then its day backups, the history directory and a few small files. For each real-time
 * set an instrument count is settled first, since the expected file sizes and the tick chains
 * depend on it; the quote rows are then compared with the market information and, for the same
 * day, with the name table. Problems go through Finding, whose total decides the exit status, so
 * Finish must come after the last check.
 */
#include "check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "binary_file.h"
#include "checker.h"
#include "file_kind.h"
#include "size_rules.h"
#include "text.h"
#include "tick_chain.h"

namespace zarnidump {
namespace {

namespace fs = std::filesystem;

// Limits the lines printed per file, not the problems counted.
constexpr long kFindingsPerFile = 20;
// Upper bound of 64 MiB on what is loaded into memory from the quote file or the name table.
constexpr std::size_t kQuoteLimit = 64u << 20;

struct Member {
  const char* name;
  FileKind kind;
};

// The real-time files of a data root, or the copies of a day backup directory
// (mavhisn2.kdt and mavtl.kdt get none), in the order of the unit's list.
std::vector<Member> Members(bool backup) {
  // An entry without a backup name is left out for a backup, so its absence there is not reported
  // as missing.
  std::vector<Member> members;
  for (const RealtimeFileEntry& entry : kRealtimeFiles) {
    const char* name = backup ? entry.backupName : entry.name;
    if (name != nullptr) members.push_back({name, KindFromName(entry.kind)});
  }
  return members;
}

std::string Join(const std::string& directory, const std::string& name) {
  return (fs::path(directory) / name).string();
}

bool IsFile(const std::string& path) {
  // The error_code overload keeps a failed lookup from throwing; such a path simply counts as no
  // file.
  std::error_code code;
  return fs::is_regular_file(path, code);
}

// Gives 0 when the size cannot be read, so callers test IsFile first to tell a missing file from
// an empty one.
uint64_t SizeOf(const std::string& path) {
  std::error_code code;
  const uint64_t size = fs::file_size(path, code);
  return code ? 0 : size;
}

// What one category entry of the market information should contain, worked out in CheckMarketInfo
// from the quote rows. The zero defaults describe an unfilled entry.
struct ExpectedEntry {
  int count = 0;
  int first = 0;
  int slots = 0;  // 0: the entry is not filled
};

}  // namespace

// Problems past the printing limit are still counted, in total and per file, so they still make
// the check fail.
void Checker::Finding(const std::string& file, const std::string& text) {
  ++findings_;
  if (++perFile_[file] <= kFindingsPerFile) out_ << file << ": " << text << '\n';
}

// Reports what Finding held back: a file with 23 problems has 20 printed and gets "3 further
// problems". Call it once, after all checks; the result is the full total, unprinted ones
// included.
long Checker::Finish() {
  for (const auto& [file, count] : perFile_) {
    if (count > kFindingsPerFile) {
      out_ << file << ": " << (count - kFindingsPerFile) << " further problems\n";
    }
  }
  return findings_;
}

// Checks one directory of real-time files, either the current one or a day backup. An empty
// historyDirectory skips the comparison with the name table.
void Checker::CheckRealtimeSet(const std::string& directory, bool backup,
                               const std::string& historyDirectory) {
  const std::string infoPath = Join(directory, "mavinfo.kdt");
  MarketFileHeader header;
  // Zeroed because a short file fills just the front of the header.
  std::memset(&header, 0, sizeof header);
  bool wholeInfo = false;
  // -1 means the instrument count is unknown, which is different from a file that counts 0.
  int n = -1;
  std::string bytes, error;
  if (!IsFile(infoPath)) {
    Finding(infoPath, "missing");
  } else if (ReadSmallFile(infoPath, sizeof header, &bytes, &error)) {
    std::memcpy(&header, bytes.data(), bytes.size());
    wholeInfo = bytes.size() == sizeof header;
    // The count is accepted once the file reaches the category entries. A file cut earlier leaves
    // n at -1, so zero fill is not mistaken for a count.
    if (bytes.size() >= offsetof(MarketFileHeader, categories)) n = header.instrumentCount;
    if (n == 0) Finding(infoPath, "counts 0 instruments");
  } else {
    Finding(infoPath, error);
  }
  const std::string quotesPath = Join(directory, "mavnow.kdt");
  // Used when the header gave no count. The quote file must be a whole number of records,
  // otherwise its size says nothing reliable about the rows.
  if (n < 0 && IsFile(quotesPath) && SizeOf(quotesPath) % sizeof(QuoteRecord) == 0) {
    n = static_cast<int>(SizeOf(quotesPath) / sizeof(QuoteRecord));  // the best guess left
  }
  // The closing summary reports the current set, so a backup must not overwrite its count.
  if (!backup) instruments = n;

  for (const Member& member : Members(backup)) {
    const std::string path = Join(directory, member.name);
    if (!IsFile(path)) {
      // A missing mavinfo.kdt was already reported above.
      if (member.kind != FileKind::kMavinfo) Finding(path, "missing");
      continue;
    }
    if (!backup) ++realtimeFiles;
    // The other files are sized by the instrument count, so without one their sizes cannot be
    // judged.
    if (member.kind == FileKind::kMavinfo || n >= 0) {
      std::string problem = SizeProblem(member.kind, SizeOf(path), n);
      if (!problem.empty() && member.kind != FileKind::kMavinfo) {
        problem += wholeInfo ? " (by mavinfo.kdt)" : " (by the size of mavnow.kdt)";
      }
      if (!problem.empty()) Finding(path, problem);
    }
    if (member.kind == FileKind::kMavtran) CheckTicks(path, n);
  }

  // The market information against the rows it describes.
  if (wholeInfo && n > 0 && IsFile(quotesPath) &&
      SizeOf(quotesPath) == static_cast<uint64_t>(n) * sizeof(QuoteRecord) &&
      ReadSmallFile(quotesPath, kQuoteLimit, &bytes, &error)) {
    std::vector<QuoteRecord> quotes(bytes.size() / sizeof(QuoteRecord));
    std::memcpy(quotes.data(), bytes.data(), quotes.size() * sizeof(QuoteRecord));
    CheckQuoteRows(quotesPath, quotes, header.categoryCount);
    CheckMarketInfo(infoPath, header, quotesPath, quotes, historyDirectory);
  }
}

// Rows no day's data can hold; the first few are named, the rest counted.
void Checker::CheckQuoteRows(const std::string& quotesPath, const std::vector<QuoteRecord>& quotes,
                             int categories) {
  long damaged = 0;
  for (std::size_t r = 0; r < quotes.size(); ++r) {
    const QuoteRecord& q = quotes[r];
    std::string why;
    // A header count below 2 is not used as a limit, as it would condemn good rows;
    // CheckMarketInfo reports that count itself.
    if (q.category >= kMaxCategories || (categories >= 2 && q.category >= categories)) {
      why = "category " + std::to_string(q.category) + " beyond the " + std::to_string(categories) +
            " categories of mavinfo.kdt";
    } else {
      // A code is printable characters without spaces, then zeros to the end of the field. Once a
      // zero is seen, any later nonzero byte is an error, so "AB", 0, "C" fails at the C.
      bool padding = false;
      for (std::size_t i = 0; i < sizeof q.code && why.empty(); ++i) {
        const unsigned char c = static_cast<unsigned char>(q.code[i]);
        if (c == 0) {
          padding = true;
        } else if (padding || c < 0x21 || c > 0x7E) {
          why = "code bytes " + FieldText(q.code, 6) + " are not a code";
        }
      }
      if (why.empty() && q.code[0] == 0) why = "empty code";
    }
    if (why.empty() && (q.simNetValue != 0 || q.reserved119 != 0 || q.reserved127 != 0)) {
      why = "reserved bytes are not 0";
    }
    // Written as a negated range so that NaN, which fails both comparisons, is caught along with
    // negative and infinite amounts.
    if (why.empty() && !(q.amount >= 0.0f && q.amount <= 3.4e38f)) why = "amount is not a number";
    if (why.empty()) continue;
    // With 8 damaged rows, the first 5 get a line each and a sixth finding gives the total of 8,
    // which includes those five.
    if (++damaged <= 5) Finding(quotesPath, "row " + std::to_string(r) + ": " + why);
  }
  if (damaged > 5) {
    Finding(quotesPath, std::to_string(damaged) + " damaged rows in all");
  }
}

// Follows the page chain of each row and reports broken chains, then pages that belong to no
// chain.
void Checker::CheckTicks(const std::string& path, int n) {
  BinaryFile file;
  std::string error;
  if (!file.Open(path, &error)) {
    Finding(path, error);
    return;
  }
  TickChains chains(file, n);
  auto problem = [&](const std::string& text) { Finding(path, text); };
  // Rows without a first page in the file are the size finding already.
  const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(chains.Rows()), chains.Pages());
  for (uint64_t row = 0; row < rows; ++row) {
    // The pages themselves are of no interest here, so the page callback is empty and just the
    // problems are passed on.
    chains.Walk(
        static_cast<int>(row), [](const TickPageHead&) {}, problem);
  }
  // Asked after the loop, since a page counts as an orphan when none of the walked chains reached
  // it.
  const std::vector<uint64_t> orphans = chains.Orphans();
  if (!orphans.empty()) {
    std::string first;
    // All orphans make up one finding that lists the first five, so a badly broken file does not
    // use up its printed lines.
    for (std::size_t i = 0; i < orphans.size() && i < 5; ++i) {
      first += (i > 0 ? ", " : "") + std::to_string(orphans[i]);
    }
    Finding(path, std::to_string(orphans.size()) + " page(s) reached by no row's chain, at " +
                      first + (orphans.size() > 5 ? ", …" : ""));
  }
}

// Needs a complete header and the quote rows of the same directory. It checks the fixed values,
// then the category entries, then the name table of the same day.
void Checker::CheckMarketInfo(const std::string& infoPath, const MarketFileHeader& header,
                              const std::string& quotesPath, const std::vector<QuoteRecord>& quotes,
                              const std::string& historyDirectory) {
  if (header.constant10 != 1000 || header.constant12 != 271 || header.constant14 != 1) {
    Finding(infoPath, "the constants at offsets 10, 12 and 14 are " +
                          std::to_string(header.constant10) + ", " +
                          std::to_string(header.constant12) + ", " +
                          std::to_string(header.constant14) + " (1000, 271, 1 expected)");
  }
  const int categories = header.categoryCount;
  if (categories < 2 || categories > kMaxCategories) {
    Finding(infoPath, "counts " + std::to_string(categories) +
                          " categories; the file is written only for 2 to 16");
    // Without a valid category count there is no telling which entries should be filled, so the
    // remaining comparisons are skipped.
    return;
  }

  // What the entries must say, from the categories of the rows in mavnow.kdt.
  int perCategory[kMaxCategories] = {};
  // The remainder keeps a damaged category inside the array; CheckQuoteRows has already reported
  // such a row.
  for (const QuoteRecord& q : quotes) ++perCategory[q.category % kMaxCategories];
  // A single row in categories 0 to 2 is enough to expect the fixed index counts of 4 and 12,
  // whatever the actual number of such rows.
  const bool indexRows = perCategory[0] + perCategory[1] + perCategory[2] > 0;
  ExpectedEntry expected[kMaxCategories];
  expected[0] = {0, 0, 271};
  expected[1] = {indexRows ? 4 : 0, 0, 271};
  expected[2] = {indexRows ? 12 : 0, expected[1].first + expected[1].count, 271};
  if (categories == 12) {
    for (int k = 3; k < 12; ++k) {
      // Each entry starts where the previous one ends. With index rows, entry 2 covers rows 4 to
      // 15, so entry 3 starts at row 16; if it has 30 rows, entry 4 starts at 46.
      expected[k] = {perCategory[k], expected[k - 1].first + expected[k - 1].count, 241};
    }
  }
  for (int k = 0; k < kMaxCategories; ++k) {
    const CategoryEntry& entry = header.categories[k];
    const ExpectedEntry& e = expected[k];
    // Unfilled entries are compared too and must hold 0 instruments from row 0.
    if (entry.instrumentCount != e.count || entry.firstRow != e.first) {
      std::string why;
      if (k <= 2) {
        why = indexRows ? "mavnow.kdt has stock-index rows (categories 0-2), so entries 0, 1, 2 "
                          "hold 0, 4, 12 instruments from rows 0, 0, 4"
                        : "mavnow.kdt has no stock-index rows (categories 0-2), so entries 0-2 "
                          "hold none";
      } else if (categories == 12 && k < 12) {
        why = quotesPath + " has " + std::to_string(perCategory[k]) + " rows of category " +
              std::to_string(k) + ", after row " + std::to_string(e.first);
      } else {
        why = "entries from 3 on are filled only in a 12-category market, and 12-15 never";
      }
      Finding(infoPath, "entry " + std::to_string(k) + " lists " +
                            std::to_string(entry.instrumentCount) + " instruments from row " +
                            std::to_string(entry.firstRow) + ", not " + std::to_string(e.count) +
                            " from row " + std::to_string(e.first) + ": " + why);
    }
    // Slot counts are checked just for the entries given an expected value above.
    if (e.slots != 0 && entry.slotCount != e.slots) {
      Finding(infoPath, "entry " + std::to_string(k) + " has " + std::to_string(entry.slotCount) +
                            " minute slots, not " + std::to_string(e.slots));
    }
  }

  // The name table, when it was written by the close of the same market day
  // (cdptbp.kdt, written with it, carries that day's date).
  if (historyDirectory.empty()) return;
  const std::string cdpPath = Join(historyDirectory, "cdptbp.kdt");
  const std::string namesPath = Join(historyDirectory, "nametbl.kdt");
  std::string bytes, error;
  CdpFileHeader cdp{};
  // A missing or short file here is no finding of this check; it means the day of the name table
  // cannot be established.
  if (!ReadSmallFile(cdpPath, sizeof cdp, &bytes, &error) || bytes.size() < sizeof cdp) return;
  std::memcpy(&cdp, bytes.data(), sizeof cdp);
  // Another date means the name table describes a different day, so differences would be normal.
  // This is also what lets every backup be compared against the one history directory.
  if (cdp.date != header.marketDate || !ReadSmallFile(namesPath, kQuoteLimit, &bytes, &error)) {
    return;
  }
  const std::size_t names = bytes.size() / sizeof(NameTableRecord);
  // A differing count does not end the comparison; the loop below covers the rows both files have.
  if (names != header.instrumentCount) {
    Finding(infoPath, "counts " + std::to_string(header.instrumentCount) + " instruments, " +
                          namesPath + " of the same day " + std::to_string(names));
  }
  long differing = 0;
  std::string first;
  for (std::size_t r = 0; r < names && r < quotes.size(); ++r) {
    NameTableRecord record;
    std::memcpy(&record, bytes.data() + r * sizeof record, sizeof record);
    const QuoteRecord& q = quotes[r];
    // The whole code field is compared, padding included, and the row order must match as well.
    if (record.category != q.category ||
        std::memcmp(record.code, q.code, sizeof record.code) != 0) {
      // Only the first difference is described. One inserted row shifts all that follow, so a line
      // for each would hide the cause.
      if (differing++ == 0) {
        first = "row " + std::to_string(r) + " is " + FieldText(record.code, 6) + " (category " +
                std::to_string(record.category) + ") there, " + FieldText(q.code, 6) +
                " (category " + std::to_string(q.category) + ") in mavnow.kdt";
      }
    }
  }
  if (differing > 0) {
    Finding(namesPath, std::to_string(differing) + " row(s) differ from " + quotesPath +
                           " of the same day; " + first);
  }
}

// The dcdinfo.dat file is optional, so it is checked just when present. The port takes the two
// bytes at offsets 16 and 17, hence the minimum of 18.
void Checker::CheckSmallFiles(const std::string& dataRoot, const std::string& tlFile) {
  const std::string info = (fs::path(dataRoot) / "sysdata" / "realtime" / "dcdinfo.dat").string();
  if (IsFile(info) && SizeOf(info) < 18) {
    Finding(info,
            "is " + std::to_string(SizeOf(info)) + " bytes, too short for the port at offset 16");
  }
  std::string tl = tlFile;
  if (tl.empty()) {
    // A TL file named by the caller takes precedence and must exist. The default one is used if it
    // is there, and its absence is not a problem.
    const std::string demo =
        (fs::path(dataRoot) / "sysdata" / "realtime" / "zarni" / "tldata.dat").string();
    if (IsFile(demo)) tl = demo;
  }
  if (tl.empty()) return;
  if (!IsFile(tl)) {
    Finding(tl, "missing");
  } else if (SizeOf(tl) != 6632) {
    Finding(tl, "is " + std::to_string(SizeOf(tl)) + " bytes; the TL file is 6632");
  }
}

// Returns 0 when nothing was found and 1 otherwise. The OK line is written only in the first case.
int RunCheck(const std::string& dataRoot, const std::string& tlFile, std::ostream& out) {
  Checker checker(out);
  std::error_code code;
  if (!fs::is_directory(dataRoot, code)) {
    checker.Finding(dataRoot, "is not a directory");
    checker.Finish();
    return 1;
  }
  const std::string realtime = (fs::path(dataRoot) / "sysdata" / "realtime" / "zarni").string();
  const std::string history = (fs::path(dataRoot) / "sysdata" / "history" / "zarni").string();
  // The answer is needed before the real-time sets, which use the history for their name table
  // comparison; a missing directory is reported further down.
  const bool hasHistory = fs::is_directory(history, code);
  if (!fs::is_directory(realtime, code)) {
    checker.Finding(realtime, "missing");
  } else {
    checker.CheckRealtimeSet(realtime, false, hasHistory ? history : std::string());
    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(realtime, code)) {
      std::error_code typeCode;
      const std::string name = entry.path().filename().string();
      // The link itself is examined, not its target, so a symbolic link to a directory is not
      // taken for a backup. The name must have something before ".dat".
      if (entry.symlink_status(typeCode).type() == fs::file_type::directory && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ".dat") == 0) {
        backups.push_back(entry.path().string());
      }
    }
    // Directory iteration has no defined order; sorting keeps the report the same from run to run.
    std::sort(backups.begin(), backups.end());
    for (const std::string& backup : backups) {
      checker.CheckRealtimeSet(backup, true, hasHistory ? history : std::string());
      ++checker.backups;
    }
  }
  if (hasHistory) {
    checker.CheckHistory(history);
  } else {
    checker.Finding(history, "missing");
  }
  checker.CheckSmallFiles(dataRoot, tlFile);
  // Finish prints the held-back counts, so it runs before the verdict is written.
  if (checker.Finish() > 0) return 1;
  out << "OK: " << dataRoot << ": " << checker.instruments << " instruments; "
      << checker.realtimeFiles << " real-time files, " << checker.backups << " day backup director"
      << (checker.backups == 1 ? "y" : "ies") << ", " << checker.historyFiles
      << " history files checked\n";
  return 0;
}

}  // namespace zarnidump
