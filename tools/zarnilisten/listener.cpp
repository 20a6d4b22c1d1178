/*
 * Turns raw broadcast records into printed lines and keeps the counts for the summary. Take splits
 * a datagram into slots and TakePlain accepts a single record; both go through TakeRecord, which
 * follows the numbering, verifies the checksum, applies the code filter and prints. Trackers and
 * bad-checksum runs are kept per sender, while the totals are shared. Finish must come last,
 * because it closes the trackers and reads their totals.
 */
#include "listener.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/date_time.h"
#include "gbk_text.h"
#include "zarni/broadcast.h"

namespace zarnilisten {

Listener::Listener(const ListenOptions& options) : options_(options), guess_(options.key) {}

bool Listener::Take(const uint8_t* data, int32_t length, const std::string& sender) {
  if (length != static_cast<int32_t>(kBroadcastDatagramSize)) {
    ++badDatagrams_;  // counted in the summary: a flood of them must not flood the terminal
    return true;
  }
  for (int slot = 0; slot < kBroadcastSlots; ++slot) {
    const uint8_t* raw = data + slot * kBroadcastRecordSize;
    if (BroadcastSlotIsEmpty(raw)) continue;
    if (!TakeRecord(raw, sender)) continue;
    // The limit can fall inside a datagram; the slots after it are then neither printed nor
    // counted.
    if (options_.count != 0 && shown_ >= options_.count) return false;
  }
  return true;
}

void Listener::Finish() {
  // Trackers are closed before the totals are read, and the losses they still hold are reported
  // ahead of the summary.
  for (auto& [sender, tracker] : trackers_) {
    std::vector<LostRange> lost;
    tracker.Finish(&lost);
    ReportLost(sender, lost);
  }
  uint64_t lost = 0;
  uint64_t gaps = 0;
  uint64_t duplicates = 0;
  uint64_t jumps = 0;
  for (const auto& [sender, tracker] : trackers_) {
    lost += tracker.LostCount();
    gaps += tracker.GapCount();
    duplicates += tracker.Duplicates();
    jumps += tracker.Jumps();
  }
  std::string shown;
  if (jumps > 0) shown += ", " + std::to_string(jumps) + " sequence jumps";
  if (!options_.code.empty()) {
    shown += ", " + std::to_string(shown_) + " shown for code " + options_.code;
  }
  std::fprintf(stderr,
               "zarnilisten: %llu records, %llu lost in %llu gaps, %llu bad checksums, "
               "%llu duplicates, %llu malformed datagrams%s\n",
               static_cast<unsigned long long>(records_), static_cast<unsigned long long>(lost),
               static_cast<unsigned long long>(gaps),
               static_cast<unsigned long long>(badChecksums_),
               static_cast<unsigned long long>(duplicates),
               static_cast<unsigned long long>(badDatagrams_), shown.c_str());
}

bool Listener::TakePlain(const uint8_t* raw, const std::string& sender, bool latest) {
  plain_ = true;
  // Creates the tracker with the NATS settings before TakeRecord looks it up, where operator[]
  // would default-construct it; a sender already known keeps its tracker.
  trackers_.try_emplace(sender, SequenceTracker::kNatsLateWindow, false);
  // The flag holds for this one call: TakeRecord then skips Observe, leaving the numbering as it
  // was.
  untracked_ = latest;
  TakeRecord(raw, sender);
  untracked_ = false;
  return options_.count == 0 || shown_ < options_.count;
}

bool Listener::TakeRecord(const uint8_t* raw, const std::string& sender) {
  ++records_;
  // Undo works on this copy, since the caller's bytes are const.
  uint8_t record[kBroadcastRecordSize];
  std::memcpy(record, raw, sizeof record);
  uint32_t sequence;
  std::memcpy(&sequence, record, sizeof sequence);

  std::vector<LostRange> lost;
  SequenceTracker& tracker = trackers_[sender];
  // Kept from before Observe so that only the step from 0 to 1 prints the notice; a later step
  // from 1 to 2 is silent.
  const uint64_t jumps = tracker.Jumps();
  // Observed before the checksum is verified, so the number of a damaged record still counts as
  // seen.
  if (!untracked_) tracker.Observe(sequence, &lost);
  ReportLost(sender, lost);
  if (jumps == 0 && tracker.Jumps() == 1) {
    std::fprintf(stderr,
                 "zarnilisten: record %u from %s jumps far beyond the numbers seen: a restart of "
                 "the numbering or a forged record, not counted as lost (every jump is counted "
                 "in the summary)\n",
                 sequence, sender.c_str());
  }

  int32_t date = 0;
  const int32_t around = options_.date != 0 ? options_.date : LocalDateNow();
  if (plain_ ? BroadcastChecksum(record) != record[kBroadcastChecksumOffset]
             : !guess_.Undo(record, around, &date)) {
    NoteBadChecksum(sender);
    // The code of a record that fails its checksum is unknown: not shown under a filter.
    if (!options_.code.empty()) return false;
    // A bad record that is shown uses up one place of the record limit.
    ++shown_;
    if (options_.json) {
      std::printf("{\"seq\":%u,\"kind\":\"bad\",\"reason\":\"checksum\",\"from\":%s}\n", sequence,
                  JsonString(sender).c_str());
    } else {
      std::printf("#%u bad checksum from %s\n", sequence, sender.c_str());
    }
    std::fflush(stdout);
    return true;
  }
  // Reset before the code filter, so good records of other instruments also end a run.
  badRun_[sender] = 0;
  if (!plain_ && date != lastDate_) {
    std::fprintf(stderr, "zarnilisten: records of %s use the transform of %d\n", sender.c_str(),
                 date);
    lastDate_ = date;
  }
  if (!CodeWanted(record)) return false;
  ++shown_;
  const std::string line = options_.json ? RecordJson(record, sender) : RecordText(record, sender);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return true;
}

void Listener::NoteBadChecksum(const std::string& sender) {
  ++badChecksums_;
  // Equality, not a minimum: the tenth failure in a row prints the warning, and the ones after it
  // stay quiet until a good record starts the count again.
  if (++badRun_[sender] != kSuspectKeyRun) return;
  std::fprintf(stderr,
               "zarnilisten: %llu records in a row from %s failed their checksum under every "
               "tried date (%llu bad checksums in all): the key is probably wrong; give the "
               "installation key with --key (for recorded traffic, the date with --date)\n",
               static_cast<unsigned long long>(kSuspectKeyRun), sender.c_str(),
               static_cast<unsigned long long>(badChecksums_));
}

bool Listener::CodeWanted(const uint8_t* record) const {
  if (options_.code.empty()) return true;
  std::string code;
  if (!RecordCodeBytes(record, &code)) return false;
  // The raw bytes are compared first, then their UTF-8 form, so a GBK code matches in either
  // encoding.
  return code == options_.code || GbkFieldToUtf8(code.data(), code.size()) == options_.code;
}

void Listener::ReportLost(const std::string& sender, const std::vector<LostRange>& lost) {
  for (const LostRange& range : lost) {
    if (range.first == range.last) {
      std::fprintf(stderr, "zarnilisten: record %u from %s lost\n", range.first, sender.c_str());
    } else {
      std::fprintf(stderr, "zarnilisten: records %u-%u from %s lost\n", range.first, range.last,
                   sender.c_str());
    }
  }
}

}  // namespace zarnilisten
