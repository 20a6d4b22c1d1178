// MTLClient: the client of the TL (arbitrage) data server.
//
// Once per trading day RequestFiles fetches the 300 file entries and the
// header and writes them as the TL file; StartReceive starts the receive
// thread, which polls the 24 item codes every poll period (5 s) and queues
// each new record; the market-day thread takes them with Pop; Close stops the
// thread, waiting at most ten poll periods.
//
// The stamp rule: a record whose stamp is below the last one queued for its
// code is dropped; the stamps live as long as the object. Records whose code
// is not one of the 24 polled codes are dropped too.
//
// The TL file is written whole to "<path>.tmp" and renamed over the old file,
// so it is never seen half-written; when anything fails the old file stays as
// it was. Entries and header that could not be fetched keep their previous
// content — the last fetch of this object, or, on its first fetch, the
// existing TL file.
//
// A fetch may be bounded: it ends at its time limit, or when the caller's
// keep-going check (asked before every try, on the calling thread) says no;
// what was not fetched by then keeps its previous content, and the file is
// written as always. The check is where the caller answers its own duties —
// status reports, stop requests — while the fetch runs.
//
// Threads: Configure, RequestFiles, StartReceive, Close and the destructor
// are called from one controlling thread (the market-day thread, and the
// main thread at start and stop), never at once; Pop may be called from any
// thread. The item list and the stamps are guarded by the list lock. The
// receive thread shares its state with the object through reference counts,
// so a thread that Close had to give up on ends on its own, harmlessly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "zarni/tl.h"

// Bounds of one RequestFiles.
struct TLFetchLimits {
  uint32_t timeLimitMs = 0;         // the whole fetch, connects included; 0: none
  std::function<bool()> keepGoing;  // asked before every try; false ends the fetch
};

class MTLClient {
 public:
  static constexpr uint32_t kPollPeriodMs = 5000;
  static constexpr std::size_t kMaxAddressLength = 50;

  MTLClient();
  ~MTLClient();
  MTLClient(const MTLClient&) = delete;
  MTLClient& operator=(const MTLClient&) = delete;

  // Keeps at most 50 characters of the dotted IPv4 address, and the port.
  void Configure(const char* address, uint16_t port);
  // RequestFiles: no socket, or the file could not be written; StartReceive:
  // the thread cannot be started.
  static constexpr int32_t kFailed = -1;
  // RequestFiles while the receive thread is running.
  static constexpr int32_t kReceiveRunning = -4;
  // Pop: no record queued (or no place for it).
  static constexpr int32_t kNoneQueued = -1;

  // 0 written; kReceiveRunning; kFailed; a positive socket error number (errno)
  // when the connect failed (the file is then not touched).
  // A fetch ended by its limits still writes the file and returns 0.
  int32_t RequestFiles(const char* path, const TLFetchLimits& limits = {});
  // 0 (also when already running), or kFailed when the thread cannot be started.
  int32_t StartReceive();
  // Stops the receive thread: returns when it has ended, or after ten poll
  // periods at the latest. Returns at once when it is not running.
  void Close();
  // 0 and the oldest queued record, or kNoneQueued.
  int32_t Pop(TLDataRecord* out);

  bool IsRunning() const;
  int32_t GetLastError() const;
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  // The poll period of the next StartReceive (tests and tools; 5000 by default).
  void SetPollPeriod(uint32_t milliseconds) { pollPeriodMs_ = milliseconds; }

  // Receive threads that have not yet ended, in the whole process.
  static int LiveReceiveThreads();
  // Destroys the process-wide client (Close first); the next TLClient()
  // creates a new one.
  static void Discard();

  // Opaque outside SrvUnit/tl (tl_client_state.h).
  struct Shared;  // item list, stamps, list lock, last error
  struct Run;     // one receive thread's running flag and done signal

 private:
  void LoadPreviousFile(const char* path);
  int32_t WriteFile(const char* path);
  static void ReceiveThread(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run);
  static void CountReceiveThread(int change);

  std::string address_;
  uint16_t port_ = 0;
  uint32_t pollPeriodMs_ = kPollPeriodMs;
  TLFile files_;  // header and entries; zero until fetched
  bool filesSeeded_ = false;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

// The process-wide client, created on first use.
MTLClient& TLClient();
