// The history part of `zarnidump check`: day lines, one-minute and n-minute
// bars, cdptbp.kdt and nametbl.kdt.
//
// The unit dates every bar with the day of the close that writes it, so a bar
// dated after the market date (of mavinfo.kdt in the real-time directory
// beside the history, else today's local date) is damage.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "binary_file.h"
#include "checker.h"
#include "text.h"

namespace zarnidump {
namespace {

namespace fs = std::filesystem;

// The regular files of `directory` with the extension, sorted.
std::vector<std::string> FilesWithExtension(const fs::path& directory, const char* extension) {
  // A missing directory gives an empty list and so no finding: a history need not hold each kind
  // of bar file.
  std::vector<std::string> files;
  std::error_code code;
  if (!fs::is_directory(directory, code)) return files;
  for (const auto& entry : fs::directory_iterator(directory, code)) {
    std::error_code typeCode;
    // symlink_status looks at the entry itself, so a symbolic link is passed over even when it
    // points to a regular file.
    if (entry.symlink_status(typeCode).type() == fs::file_type::regular &&
        entry.path().extension() == extension) {
      files.push_back(entry.path().string());
    }
  }
  // Directory iteration has no defined order; sorting makes two runs over the same data print
  // their findings in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

// One kind of fault in a file: how often, and the first occurrence.
struct Tally {
  long count = 0;
  std::string first;
  void Add(const std::string& text) {
    if (count++ == 0) first = text;
  }
  // Three added faults read as the first one's text plus "(and 2 more)", a single fault as its
  // text alone. Callers test count first, since an empty tally gives an empty string.
  std::string Text() const {
    return count > 1 ? first + " (and " + std::to_string(count - 1) + " more)" : first;
  }
};

// The market date of mavinfo.kdt in the real-time directory beside the
// history directory; today's local date when it has none.
int64_t MarketDate(const fs::path& history) {
  // Going up twice turns ROOT/x/y into ROOT, so the history path must come without a trailing
  // separator: parent_path would use one step just to drop it.
  const fs::path info = history.parent_path().parent_path() / "realtime" / "zarni" / "mavinfo.kdt";
  BinaryFile file;
  std::string error;
  MarketFileHeader header{};
  // The date is tested as well as the read, so a header with a damaged date falls back to the
  // clock instead of becoming the limit for each bar.
  if (file.Open(info.string(), &error) && file.Read(0, &header) && IsDate(header.marketDate)) {
    return header.marketDate;
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm* local = std::localtime(&now);
  // With no local time to be had, this limit lies after any other date with a four-digit year, so
  // no such bar is reported as too late.
  if (local == nullptr) return 99991231;
  // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 5 become 20240000 + 300 + 5 = 20240305.
  return (local->tm_year + 1900) * 10000LL + (local->tm_mon + 1) * 100 + local->tm_mday;
}

}  // namespace

void Checker::CheckHistory(const std::string& historyDirectory) {
  const fs::path history(historyDirectory);
  const int64_t latest = MarketDate(history);
  // Day lines pass 0 for both bar counts because the length of a day's run is not tested for them.
  for (const std::string& path : FilesWithExtension(history / "day", ".day")) {
    CheckBarFile(path, true, 0, 0, latest);
  }
  for (const std::string& path : FilesWithExtension(history / "1mn", ".1mn")) {
    CheckBarFile(path, false, 240, 270, latest);
  }
  // The two counts are a fifth of the one-minute ones: 240 / 5 = 48 and 270 / 5 = 54.
  for (const std::string& path : FilesWithExtension(history / "min", ".nmn")) {
    CheckBarFile(path, false, 48, 54, latest);
  }

  std::error_code code;
  const std::string cdpPath = (history / "cdptbp.kdt").string();
  if (fs::is_regular_file(cdpPath, code)) {
    ++historyFiles;
    BinaryFile file;
    std::string error;
    CdpFileHeader header{};
    if (!file.Open(cdpPath, &error)) {
      Finding(cdpPath, error);
    } else if (!file.Read(0, &header)) {
      Finding(cdpPath,
              "is " + std::to_string(file.Size()) + " bytes, shorter than its 8-byte header");
    } else {
      // The header was read, so the file is at least that long and the unsigned subtraction cannot
      // wrap. Two records make 8 + 2 * 147 = 302 bytes; 310 bytes would leave 8 over and be
      // reported.
      if ((file.Size() - sizeof header) % sizeof(CdpRecord) != 0) {
        Finding(cdpPath, "is " + std::to_string(file.Size()) +
                             " bytes, not an 8-byte header and whole 147-byte records");
      }
      if (!IsDate(header.date)) {
        Finding(cdpPath, "header date " + std::to_string(header.date) + " is no date");
      }
    }
  }

  const std::string namesPath = (history / "nametbl.kdt").string();
  if (fs::is_regular_file(namesPath, code)) {
    ++historyFiles;
    BinaryFile file;
    std::string error;
    if (!file.Open(namesPath, &error)) {
      Finding(namesPath, error);
      return;
    }
    if (file.Size() % sizeof(NameTableRecord) != 0) {
      Finding(namesPath, "is " + std::to_string(file.Size()) +
                             " bytes, not a whole number of 16-byte records");
    }
    // Wrong flags are tallied, so a table full of them gives one line and not one per row.
    Tally flags;
    for (uint64_t r = 0; r < file.Size() / sizeof(NameTableRecord); ++r) {
      NameTableRecord record;
      if (!file.Read(r * sizeof record, &record)) break;
      if (record.flag != 1) {
        flags.Add("row " + std::to_string(r) + " has flag byte " + std::to_string(record.flag) +
                  ", not 1");
      }
    }
    if (flags.count > 0) Finding(namesPath, flags.Text());
  }
}

// Makes a single pass over the dates, comparing each with the one before and counting the run of
// equal dates. Faults are collected by kind, which limits a file to one size finding and one line
// for each of the five tallies.
void Checker::CheckBarFile(const std::string& path, bool dayLines, int barsPerDay241,
                           int barsPerDay271, int64_t latestDate) {
  ++historyFiles;
  BinaryFile file;
  std::string error;
  if (!file.Open(path, &error)) {
    Finding(path, error);
    return;
  }
  constexpr std::size_t kBar = 40;
  // Both bar types share the stride and start with their 4-byte date or time, so one loop can walk
  // either. A changed record size must stop the build here.
  static_assert(sizeof(DayBar) == kBar && sizeof(MinuteBar) == kBar);
  if (file.Size() % kBar != 0) {
    Finding(path, "is " + std::to_string(file.Size()) + " bytes, not a whole number of 40-byte " +
                      (dayLines ? "day bars" : "bars"));
  }
  Tally notDates, later, backwards, twice, dayBlocks;
  // -1 stands for no bar yet and keeps the first bar out of the order test.
  int64_t previous = -1;
  long run = 0;
  // Judges the run of bars that has just ended. The call made at the first bar has run 0 and does
  // nothing, and a run without a valid date is not measured. A one-minute day of 269 bars is
  // reported, one of 270 or 240 is not.
  auto endRun = [&](int64_t date) {
    if (!dayLines && run > 0 && IsDate(date) && run != barsPerDay241 && run != barsPerDay271) {
      dayBlocks.Add(DateText(date) + " holds " + std::to_string(run) + " bars; a day holds " +
                    std::to_string(barsPerDay271) + " (271 slots) or " +
                    std::to_string(barsPerDay241) + " (241 slots)");
    }
  };
  const uint64_t bars = file.Size() / kBar;
  std::vector<uint8_t> chunk(kBar * 4096);
  for (uint64_t at = 0; at < bars;) {
    const std::size_t got = file.ReadAt(at * kBar, chunk.data(), chunk.size());
    // Bytes of an incomplete bar at the end are dropped here, their size having been reported
    // above. A read that yields no whole bar ends the loop, which would otherwise repeat the same
    // offset for ever.
    const std::size_t whole = std::min<uint64_t>(got / kBar, bars - at);
    if (whole == 0) break;
    for (std::size_t i = 0; i < whole; ++i, ++at) {
      int64_t date;
      if (dayLines) {
        int32_t value;
        std::memcpy(&value, chunk.data() + i * kBar, sizeof value);
        date = value;
      } else {
        uint32_t time;
        std::memcpy(&time, chunk.data() + i * kBar, sizeof time);
        date = BarDate(time);
      }
      const std::string bar = "bar " + std::to_string(at);
      if (!IsDate(date)) notDates.Add(bar + " is dated " + std::to_string(date) + ", no date");
      // The date test keeps a large garbage value from being counted as too late in addition to
      // being no date.
      if (IsDate(date) && date > latestDate) {
        later.Add(bar + " is dated " + DateText(date) + ", after the market date " +
                  DateText(latestDate));
      }
      // Equal dates pass, since the minute bars of one day share theirs; for day lines the next
      // test catches them.
      if (previous >= 0 && date < previous) {
        backwards.Add(bar + " is dated " + DateText(date) + ", before " + DateText(previous) +
                      " of the bar before it");
      }
      if (dayLines && date == previous) twice.Add(bar + " repeats the date " + DateText(date));
      if (date != previous) {
        // The finished run must be judged under the old date before the counter and previous move
        // on.
        endRun(previous);
        run = 0;
      }
      ++run;
      previous = date;
    }
  }
  // No later bar closes the last day, so it is judged here.
  endRun(previous);
  for (const Tally* tally : {&notDates, &later, &backwards, &twice, &dayBlocks}) {
    if (tally->count > 0) Finding(path, tally->Text());
  }
}

}  // namespace zarnidump
