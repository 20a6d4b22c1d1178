// Listener: what zarnilisten does with each datagram of ZarniDCD's broadcast,
// whatever carried it (the UDP socket of main.cpp, or any other source of the
// same 512 bytes).
//
// Take takes one datagram apart into its records, undoes the record transform
// with the installation key (guessing the sender's date), checks every
// checksum, follows the sequence numbers of every sender and prints one line
// per record on standard output: text, or one JSON object per line. Lost
// records, the first sequence jump of a sender (sequence_tracker.h) and a key
// that is probably wrong (a run of kSuspectKeyRun bad checksums in a row from
// one sender, said once per run) are reported on standard error as they are
// found; bad checksums are shown as records; malformed datagrams are only
// counted. Finish prints the one-line summary with every count. With a code, only the records of
// that instrument are printed (and counted for the record limit). One thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "record_decoder.h"
#include "sequence_tracker.h"

namespace zarnilisten {

// Bad checksums in a row from one sender after which the key is suspected.
constexpr uint64_t kSuspectKeyRun = 10;

struct ListenOptions {
  uint8_t key[8] = {};
  bool json = false;
  uint64_t count = 0;  // records to show; 0: no limit
  int32_t date = 0;    // guess the transform around this date; 0: the local date
  std::string code;    // show only this instrument's records; empty: all
};

class Listener {
 public:
  explicit Listener(const ListenOptions& options);

  // One received datagram from `sender` (for example "127.0.0.1:40000");
  // false once the record limit has been reached.
  bool Take(const uint8_t* data, int32_t length, const std::string& sender);
  // One record from the unit's NATS stream (nats_source.h): as built, without
  // the transform, from the numbering `sender` names; false once the record
  // limit has been reached. A `latest` record (--last: the last of its
  // subject, before the live ones) is shown but not followed in the numbering.
  bool TakePlain(const uint8_t* raw, const std::string& sender, bool latest = false);
  // Reports what is still lost and prints the summary.
  void Finish();

 private:
  // False when the record was not shown (another code, or a bad checksum under
  // a code filter).
  bool TakeRecord(const uint8_t* raw, const std::string& sender);
  void NoteBadChecksum(const std::string& sender);
  bool CodeWanted(const uint8_t* record) const;
  void ReportLost(const std::string& sender, const std::vector<LostRange>& lost);

  const ListenOptions options_;
  TransformGuess guess_;
  std::map<std::string, SequenceTracker> trackers_;
  std::map<std::string, uint64_t> badRun_;  // bad checksums in a row, per sender
  uint64_t records_ = 0;
  uint64_t shown_ = 0;
  uint64_t badChecksums_ = 0;
  uint64_t badDatagrams_ = 0;
  int32_t lastDate_ = 0;
  bool plain_ = false;      // records come without the transform
  bool untracked_ = false;  // the record in hand is not followed in the numbering
};

}  // namespace zarnilisten
