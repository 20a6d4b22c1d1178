// zarni_receive: a receiver of ZarniDCD's broadcast that misses no record.
//
// It takes the broadcast's datagrams (zarni/broadcast.h), undoes the record
// transform, keeps the newest record of every row (a quote, a daily
// reference, an arbitrage value of one kind) and follows the sequence
// numbers. A number that does not arrive is fetched again from the unit's
// recovery service (docs/recovery.md) by a resend; when the service no longer
// holds it, or the unit started a new numbering, a snapshot of every row
// takes its place. Live records are applied to a row only when their number
// is above the row's, so a snapshot and the live stream meet without a gap.
//
// Also the wire protocol of the recovery service: TCP, frames of
// {u32 length, u8 type, payload}, integers little-endian, `length` counting
// the type byte and the payload.
//
// Needs the C++ standard library and the C library's sockets, nothing else.
// Not thread-safe: one Receiver, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarni {

// ---- The wire protocol --------------------------------------------------

constexpr uint32_t kRecoveryRecordSize = 128;
// The largest frame either side ever sends (a refusal with its text).
constexpr uint32_t kRecoveryMaxFrame = 1024;

enum RecoveryFrame : uint8_t {
  // Receiver to unit.
  kFrameHello = 0x01,     // no payload
  kFrameResend = 0x02,    // u64 run, u32 first, u32 last (both included)
  kFrameSnapshot = 0x03,  // no payload
  // Unit to receiver.
  kFrameHelloAnswer = 0x81,     // u64 run, u32 newest, u32 oldest held, u8 any record yet
  kFrameRecord = 0x82,          // 128 bytes: a record exactly as the datagram carried it
  kFrameSnapshotBegin = 0x83,   // u64 run, u32 newest, u32 rows to follow
  kFrameSnapshotRecord = 0x84,  // u8 numbered, 128 bytes (numbered 0: no record of the row
                                // was sent in this run; its sequence field is 0)
  kFrameStatus = 0x8F,          // u8 status, u32 oldest held, u8 reason, text (UTF-8)
};

enum RecoveryStatus : uint8_t { kStatusOk = 0, kStatusGone = 1, kStatusRefused = 2 };

enum RecoveryRefusal : uint8_t {
  kRefusedNone = 0,
  kRefusedUnknownRun = 1,   // the run is not the current one: hello again, then a snapshot
  kRefusedReversed = 2,     // first > last
  kRefusedTooLarge = 3,     // more records than the service answers in one resend
  kRefusedNotYetSent = 4,   // last is above the newest number sent
  kRefusedBadFrame = 5,     // unknown type, wrong length: the connection is closed
  kRefusedBusy = 6,         // snapshots per second used up: try again later
  kRefusedConnections = 7,  // every place taken: the connection is closed
  kRefusedDeadline = 8,     // the request did not arrive in time: closed
  kRefusedNoNumbering = 9,  // the broadcast is not running
};

const char* RefusalName(uint8_t reason);

// ---- Records --------------------------------------------------------------

// Undoes the day's record transform of one wire record and checks its
// checksum, guessing the sender's transform date around the local date (the
// date that matched last first). docs/broadcast.md.
class RecordDecoder {
 public:
  // `date` yyyymmdd to guess around; 0: the local date.
  explicit RecordDecoder(const uint8_t key[8], int32_t date = 0);
  // False when no date gives a matching checksum (`plain` is then undefined).
  bool Decode(const uint8_t wire[128], uint8_t plain[128]);

 private:
  uint8_t key_[8];
  int32_t around_;
  int32_t matched_ = 0;
};

// What identifies a row in a plain record: 'Q' quote, 'D' daily reference,
// 'T' arbitrage value (with its kind); other kinds have no row.
struct RowKey {
  char kind;
  char code[6];
  uint32_t arbitrageKind;
  bool operator<(const RowKey& o) const;
};
bool RowKeyOf(const uint8_t plain[128], RowKey* key);

struct Row {
  uint8_t plain[128];
  uint32_t sequence;
  bool numbered;  // from a record sent in `generation`'s run
  uint64_t generation;
};

// ---- The client of the recovery service ----------------------------------

struct HelloAnswer {
  uint64_t run = 0;
  uint32_t newest = 0;
  uint32_t oldest = 0;
  bool any = false;  // a record has been sent in this run
};

struct StatusAnswer {
  uint8_t status = kStatusRefused;
  uint32_t oldest = 0;
  uint8_t reason = kRefusedNone;
  std::string text;
};

// A blocking TCP connection to the recovery service. Every call returns false
// when the connection fails (it is then closed); a refusal is not a failure.
class RecoveryClient {
 public:
  RecoveryClient() = default;
  ~RecoveryClient();
  RecoveryClient(const RecoveryClient&) = delete;
  RecoveryClient& operator=(const RecoveryClient&) = delete;

  // host: an IPv4 address or a name; `timeoutMs` for each read and write.
  bool Connect(const std::string& host, uint16_t port, int timeoutMs, std::string* error);
  void Close();
  bool Connected() const { return fd_ >= 0; }

  bool Hello(HelloAnswer* answer);
  bool Resend(uint64_t run, uint32_t first, uint32_t last,
              const std::function<void(const uint8_t* wire)>& record, StatusAnswer* status);
  // begin(run, newest) before the records.
  bool Snapshot(const std::function<void(uint64_t run, uint32_t newest)>& begin,
                const std::function<void(const uint8_t* wire, bool numbered)>& record,
                StatusAnswer* status);
  // A raw frame, for tests of the service.
  bool SendFrame(uint8_t type, const void* payload, uint32_t length);
  bool ReadFrame(uint8_t* type, std::vector<uint8_t>* payload);

 private:
  bool ReadExact(void* to, std::size_t n);
  bool WriteAll(const void* from, std::size_t n);
  bool ReadStatus(const std::vector<uint8_t>& payload, StatusAnswer* status);
  int fd_ = -1;
};

// ---- The receiver ----------------------------------------------------------

struct ReceiveStats {
  uint64_t live = 0;               // records taken from the broadcast
  uint64_t filled = 0;             // missing records taken from a resend
  uint64_t snapshotRows = 0;       // rows taken from snapshots
  uint64_t coveredBySnapshot = 0;  // missing records a snapshot made unneeded
  uint64_t lost = 0;               // missing records neither filled nor covered
  uint64_t duplicates = 0;         // records that came twice
  uint64_t badChecksums = 0;
  uint64_t snapshots = 0;
  uint64_t newRuns = 0;
  std::vector<double> fillMs;  // per gap: from seen to its last record filled
};

struct ReceiverOptions {
  uint8_t key[8];
  int32_t date = 0;  // transform date to guess around; 0: the local date
  std::string host;  // the recovery service; empty: no recovery (gaps are lost)
  uint16_t port = 0;
  int timeoutMs = 5000;
  int gapWaitMs = 3;         // a missing number waits this long for a late datagram
  int idleHelloMs = 250;     // with no datagram this long, ask the newest number
  uint32_t lateWindow = 64;  // a missing number is asked for once this far behind, too
};

class Receiver {
 public:
  explicit Receiver(const ReceiverOptions& options);

  // Starts from a snapshot (before any datagram); false when it failed.
  bool StartFromSnapshot();
  // One datagram of the broadcast (512 bytes; anything else is ignored).
  void TakeDatagram(const uint8_t* data, std::size_t length);
  // Fills the gaps that are due and, after a quiet spell, asks for the
  // newest number; call it between datagrams (at least every few ms).
  void Poll();
  // At the end: what is still missing is lost.
  void Finish();

  // True when nothing is missing and the newest number the service named
  // has been taken.
  bool CaughtUp() const;
  uint64_t Run() const { return run_; }
  uint32_t Highest() const { return highest_; }
  const std::map<RowKey, Row>& Table() const { return table_; }
  const ReceiveStats& Stats() const { return stats_; }
  // "records live N, filled N, lost N, fill latency p50 X ms p99 Y ms ..."
  std::string Summary() const;

 private:
  struct Gap {
    int64_t seenUs;
    uint32_t remaining;
  };
  void TakeRecord(const uint8_t* wire, bool live);
  void Apply(const uint8_t* plain, uint32_t sequence, bool numbered, bool* applied);
  void NoteMissing(uint32_t first, uint32_t last);
  void Resolve(uint32_t sequence, bool filled);
  bool Ensure();
  bool Hello();
  bool TakeSnapshot();
  void NewRun(uint64_t run);
  void FillDue(int64_t nowUs);

  ReceiverOptions options_;
  RecordDecoder decoder_;
  RecoveryClient client_;
  std::map<RowKey, Row> table_;
  std::map<uint32_t, uint32_t> missing_;  // number -> gap id
  std::map<uint32_t, Gap> gaps_;
  uint32_t nextGap_ = 0;
  uint64_t run_ = 0;         // the run the numbers below belong to; 0: not known
  uint64_t generation_ = 1;  // one more at each new run
  bool started_ = false;
  uint32_t highest_ = 0;
  uint32_t newestNamed_ = 0;  // by the service's last hello
  bool needSnapshot_ = false;
  bool checkRun_ = false;       // a number fell back: the next poll asks the run
  bool unverifiedRun_ = false;  // the numbers were taken before the run was known
  int64_t lastDatagramUs_ = 0;
  int64_t lastHelloUs_ = 0;
  int64_t retryAfterUs_ = 0;
  ReceiveStats stats_;
};

}  // namespace zarni
