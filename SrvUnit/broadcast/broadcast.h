// BroadCast: the broadcast module. Announces every changed quote record, daily
// reference and arbitrage item, and the start of each market day, as 128-byte
// records in 512-byte UDP datagrams to the destinations of subnets.ini, on the
// port of the broadcast info file sysdata/realtime/dcdinfo.dat (big-endian u16
// at offset 16). Each record leaves at once in slot 0 of its own datagram —
// unless [BroadCastConfig] RecordsPerDatagram (1-4, default 1) lets the records
// of one decoded frame share datagrams: the consumer thread brackets each frame
// with BeginFrame / EndFrame, its records fill the slots from the first, a
// datagram leaves as soon as it holds that many, and the rest leaves at
// EndFrame. Records queued outside a frame (or by another thread) leave at once,
// together with whatever the block already holds.
//
// Init (start-up and every day's initialisation) rebuilds the socket, the
// destination list and the port, restarts the sequence numbers at 0 and, on
// the first Init of a day, chooses the day's record transform. RefreshPort
// follows a changed port; HideInfoFile / RestoreInfoFile rename the info file
// around the day's initialisation. Init first puts back an info file that an
// unfinished start of day left hidden (dcdinfo.tmp without dcdinfo.dat).
//
// Thread-safety: the record senders run on the queue-consumer thread (with the
// quote table's lock held) and on the market-day thread; Init, Close and the
// file operations on the market-day thread or the main thread. One lock guards
// the socket, the block, the transform and the send; the sequence number is
// atomic. Every record's minute slot and category position come from the
// caller (the store reads them from the market table under its own locks); the
// record is built before this lock is taken, and nothing here calls the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "SrvUnit/broadcast/record_tap.h"
#include "SrvUnit/broadcast/record_transform.h"
#include "SrvUnit/service/record_sink.h"
#include "foundation/critical_section.h"
#include "foundation/stopwatch.h"
#include "zarni/broadcast.h"
#include "zarni/records.h"

class MBroadSocket;

// A block that holds records is sent by FlushPending after this long.
constexpr uint32_t kBroadcastFlushMs = 2000;

class BroadCast : public IRecordSink {
 public:
  BroadCast();
  virtual ~BroadCast();
  BroadCast(const BroadCast&) = delete;
  BroadCast& operator=(const BroadCast&) = delete;

  // Init's failures: the info file cannot be opened, it holds fewer than 32
  // bytes, no memory for the socket, the socket cannot be set up (or IPX was
  // asked for).
  static constexpr int32_t kInfoFileUnreadable = -1;
  static constexpr int32_t kInfoFileShort = -2;
  static constexpr int32_t kNoSocketMemory = -3;
  static constexpr int32_t kSocketFailed = -4;

  // 1, or one of Init's failures; each is logged and leaves no socket.
  int32_t Init();
  void Close();
  void RefreshPort();
  void HideInfoFile();
  void RestoreInfoFile();

  // The start-of-day record carries the minute slot of row 0.
  void SendStartOfDay(uint16_t minuteSlot);
  void FlushPending();
  void SendQuote(RecordPlace place, const QuoteRecord& record) override;
  void SendDailyReference(RecordPlace place, const char code[6],
                          const QuoteExRecord& record) override;
  void SendTLItem(RecordPlace place, const TLTrendItem& item) override;
  // The record transform for the date yyyymmdd; Init calls it once per day.
  void ChooseTransform(int32_t date);

  // The records the calling thread queues from BeginFrame to EndFrame are one
  // frame's; EndFrame sends what is still in the block. Without packing both
  // return at once.
  void BeginFrame();
  void EndFrame();

  // A second reader of every record sent (record_tap.h); nullptr: none. A
  // tap set while the socket is open (a reload that turns the NATS publisher
  // on) is told the numbering in force at once.
  void SetTap(IRecordTap* tap);
  // A reader of every record as it leaves, after the transform; nullptr: none.
  void SetWireTap(IWireTap* tap);
  // The numbering in force (record_tap.h); 0 before the first Init.
  uint64_t Run() const { return run_.load(); }
  // The day's record transform in force.
  RecordTransform CurrentTransform();

  // Inspection, for the status and the tests.
  uint16_t Port() const { return port_.load(); }
  // Records per datagram in force, 1-4 (from the settings at Init).
  int32_t RecordsPerDatagram() const { return perDatagram_.load(); }
  // Datagrams handed to the socket since the start.
  uint64_t DatagramsSent() const { return datagramsSent_.load(); }
  bool HasSocket();
  // Copies up to `max` destination addresses (host byte order); their count.
  int32_t GetDestinations(uint32_t* addresses, int32_t max);

 private:
  void LoadInstallKey();
  void RecoverHiddenInfoFile();
  void QueueRecord(BroadcastRecord record);
  void SendBlockLocked();
  void EmptyBlockLocked();
  uint32_t NextSequence() { return sequence_.fetch_add(1); }

  std::atomic<uint16_t> port_{0};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int32_t> perDatagram_{1};
  std::atomic<bool> framing_{false};  // a frame is open: frameThread_ is set
  std::atomic<uint64_t> datagramsSent_{0};
  int32_t transformDay_ = 0;

  MCriticalSection lock_;
  std::unique_ptr<MBroadSocket> socket_;
  BroadcastDatagram block_;
  int32_t blockCount_ = 0;
  std::thread::id frameThread_;  // the thread whose frame is open, under the lock
  MStopwatch sendTimer_;
  RecordTransform transform_;
  uint8_t installKey_[8] = {};
  bool keyLoaded_ = false;
  IRecordTap* tap_ = nullptr;    // under the lock
  IWireTap* wireTap_ = nullptr;  // under the lock
  int32_t numberingDay_ = 0;     // the date of the last Init's numbering, under the lock
  std::atomic<uint64_t> run_{0};
};

BroadCast& TheBroadCast();
