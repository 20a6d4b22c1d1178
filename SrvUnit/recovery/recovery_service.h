// MRecoveryService: the TCP service from which a receiver fetches the
// broadcast records it missed (resend) or every current row (snapshot), in
// the frames of docs/recovery.md and zarni/receive.h. Off unless
// [Recovery] Port is set; binds [Recovery] Address (127.0.0.1).
//
// Resends come from the ring (record_ring.h) that the broadcast fills as it
// sends; a snapshot gives the last record sent for every row from the ring,
// and for a row not sent in this numbering a record built from the store's
// published copy of the quote table (quote_copy.h), unnumbered. A range the
// ring no longer holds is answered `gone` with the oldest number held; every
// answer ends with a status frame.
//
// Hardened like the monitor's HTTP listener, of the same shape but its own
// (that one parses HTTP): one event thread at a lower priority serves every
// connection; at most MaxConnections are held (a further one gets a
// `refused` frame and is closed); a request must arrive whole within
// RequestDeadlineMs of its first byte and a connection without a request is
// closed after IdleSeconds; an answer must be taken within AnswerDeadlineMs;
// a frame longer than kRecoveryMaxFrame, of an unknown type or of a wrong
// length is refused and the connection closed; at most SnapshotsPerSecond
// snapshots are served in total; while fewer than 64 descriptors are free in
// the process no connection is accepted.
//
// Thread-safety: Start and Stop from one thread; the counters are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>  // asio, included after this header, needs std::exchange

#include "SrvUnit/config/recovery_settings.h"
#include "SrvUnit/recovery/record_ring.h"

struct RecoveryCounters {
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> refused{0};      // connections refused at the bound
  std::atomic<uint64_t> timedOut{0};     // request, idle or answer deadline passed
  std::atomic<uint64_t> badRequests{0};  // refused requests of every reason but busy
  std::atomic<uint64_t> hellos{0};
  std::atomic<uint64_t> resends{0};  // resends answered ok
  std::atomic<uint64_t> resentRecords{0};
  std::atomic<uint64_t> gone{0};       // resends answered gone
  std::atomic<uint64_t> snapshots{0};  // snapshots served whole
  std::atomic<uint64_t> snapshotRows{0};
  std::atomic<uint64_t> snapshotsBusy{0};  // refused over SnapshotsPerSecond
  std::atomic<int64_t> open{0};            // connections held now
};

class MRecoveryService {
 public:
  MRecoveryService();
  ~MRecoveryService();
  MRecoveryService(const MRecoveryService&) = delete;
  MRecoveryService& operator=(const MRecoveryService&) = delete;

  // 1 serving, 0 off (Port 0), -1 the port cannot be bound (logged).
  int32_t Start(const RecoverySettings& settings);
  void Stop();
  bool Running() const;
  uint16_t Port() const { return port_; }

  // The broadcast's wire tap; it keeps filling while the service is stopped.
  MRecordRing& Ring() { return ring_; }
  const RecoveryCounters& Counters() const { return counters_; }

 private:
  struct Impl;
  RecoveryCounters counters_;
  MRecordRing ring_;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

MRecoveryService& TheRecoveryService();
