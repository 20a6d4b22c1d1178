// The recovery service on asio: one event thread for the accepts and every
// connection's reads and writes; answers are produced a chunk at a time as
// the client takes them.
#include "SrvUnit/recovery/recovery_service.h"

#include <boost/asio.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <set>
#include <thread>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/broadcast/broadcast_records.h"
#include "SrvUnit/broadcast/record_transform.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_io.h"
#include "SrvUnit/store/quote_copy.h"
#include "SrvUnit/store/store_counters.h"
#include "foundation/open_files.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int kNiceSteps = 5;
constexpr int64_t kDescriptorReserve = 64;
// Also the pause after a failed accept: retrying at once would spin the event thread for as long
// as the cause lasts.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// An answer is handed to the socket in pieces of about this size.
constexpr std::size_t kAnswerPiece = 64 * 1024;

// Writes the low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}
// Reads what PutU32 writes. The top byte is widened to unsigned before its shift, since a value
// from 0x80 up would reach the sign bit of an int.
uint32_t U32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The length field counts the type byte and the payload but not its own four bytes: a 16-byte
// payload gives length 17 and 21 bytes on the wire.
void AddFrame(std::string& out, uint8_t type, const void* payload, uint32_t length) {
  PutU32(out, length + 1);
  out.push_back(static_cast<char>(type));
  out.append(static_cast<const char*>(payload), length);
}

// The payload is six bytes (status, oldest, reason), followed by the reason's name when the status
// is a refusal. Callers pass 0 as `oldest` when they have no number to give.
void AddStatus(std::string& out, uint8_t status, uint32_t oldest, uint8_t reason) {
  std::string payload;
  payload.push_back(static_cast<char>(status));
  PutU32(payload, oldest);
  payload.push_back(static_cast<char>(reason));
  if (status == zarni::kStatusRefused) payload += zarni::RefusalName(reason);
  AddFrame(out, zarni::kFrameStatus, payload.data(), static_cast<uint32_t>(payload.size()));
}

}  // namespace

struct MRecoveryService::Impl {
  struct Connection;

  Impl(MRecoveryService& owner, const RecoverySettings& settings)
      : owner(owner), settings(settings) {}

  MRecoveryService& owner;
  RecoverySettings settings;
  // Declared before the acceptor, the timer and the connection list, so that it is constructed
  // before them and destroyed after them.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::thread thread;
  bool stopping = false;                        // event thread only
  // Owns the connections along with their pending handlers. A list, because each connection keeps
  // its own iterator, which must stay valid while others come and go.
  std::list<std::shared_ptr<Connection>> held;  // event thread only
  // When the snapshots of the last second were allowed, oldest first, over all connections
  // together.
  std::deque<Clock::time_point> snapshotTimes;  // event thread only

  void AcceptNext();
  void Admit(tcp::socket socket);
  bool SnapshotAllowed();
};

// One connection: wait for a request, read it under the deadline, answer it
// a piece at a time, wait for the next.
struct MRecoveryService::Impl::Connection : std::enable_shared_from_this<Connection> {
  // Starts nothing: the handlers use shared_from_this, which needs a shared_ptr to own the object
  // already, so Admit creates the connection first and then calls WaitForRequest.
  Connection(Impl& owner, tcp::socket socket)
      : owner(owner), socket(std::move(socket)), timer(owner.io) {}

  Impl& owner;
  tcp::socket socket;
  // One deadline at a time: idle, request or answer. A wait that belongs to
  // an earlier arming finds another `armed` and does nothing.
  asio::steady_timer timer;
  uint64_t armed = 0;
  bool deadlinePassed = false;
  // This connection's entry in `held`. Admit sets it before the first wait, because Close erases
  // through it.
  std::list<std::shared_ptr<Connection>>::iterator place;
  // Handlers still queued when Close runs hold a reference and are called later; they test this
  // flag and leave the connection alone.
  bool closed = false;
  uint8_t head[5] = {};
  // The payload without the type byte, which arrives in `head`.
  std::vector<uint8_t> body;
  std::string out;
  // The answer still to produce.
  enum class Producing { kNothing, kResend, kSnapshot } producing = Producing::kNothing;
  // The resend still to do, `next` to `last` with both ends included; Produce moves `next` on as
  // it copies from the ring.
  uint64_t run = 0;
  uint32_t next = 0;
  uint32_t last = 0;
  std::vector<std::pair<bool, BroadcastRecord>> snapshot;  // numbered, record
  std::size_t snapshotAt = 0;
  bool closeAfter = false;

  // kClose drops the connection at once; kCancel ends only the reads, so that the client can still
  // be sent a refusal.
  enum class OnExpiry { kClose, kCancel };
  // Replaces the deadline in force. Setting a new expiry cancels a pending wait but cannot recall
  // a handler that is already queued as expired: if that one was armed as 3 and this call makes
  // `armed` 4, it sees the difference and returns.
  void Arm(Clock::time_point at, OnExpiry what) {
    const uint64_t mine = ++armed;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), mine, what](boost::system::error_code ec) {
      if (ec || self->closed || self->armed != mine) return;
      self->owner.owner.counters_.timedOut.fetch_add(1, kRelaxed);
      if (what == OnExpiry::kClose) return self->Close();
      // The request's reads end; their handler refuses the request.
      self->deadlinePassed = true;
      boost::system::error_code ignored;
      self->socket.cancel(ignored);
    });
  }
  // The count is raised as well as the timer cancelled, because a wait that has expired and is
  // only waiting for its turn is out of reach of cancel.
  void Disarm() {
    ++armed;
    timer.cancel();
  }

  void WaitForRequest() {
    if (closed) return;
    Arm(Clock::now() + std::chrono::seconds(owner.settings.idleSeconds), OnExpiry::kClose);
    // Waits until the socket is readable without taking a byte, so the idle deadline runs up to
    // the first byte and the request's deadline starts there. A client that hangs up also makes
    // the socket readable; the read in ReadHead then fails and OnHead closes.
    socket.async_wait(tcp::socket::wait_read,
                      [self = shared_from_this()](boost::system::error_code ec) {
                        if (self->closed) return;
                        if (ec) return self->Close();
                        self->ReadHead();
                      });
  }

  void ReadHead() {
    // From its first byte, the whole request within the deadline.
    deadlinePassed = false;
    Arm(Clock::now() + std::chrono::milliseconds(owner.settings.requestDeadlineMs),
        OnExpiry::kCancel);
    // Completes with all five bytes (length and type) or with an error. The deadline armed above
    // is not renewed for the body.
    asio::async_read(socket, asio::buffer(head),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       self->OnHead(ec);
                     });
  }

  void OnHead(boost::system::error_code ec) {
    if (closed) return;
    // Tested before `ec`: a cancelled read reports an error too, and the connection would
    // otherwise be closed without the refusal. It also catches a read that finished just as the
    // deadline passed.
    if (deadlinePassed) return Refuse(zarni::kRefusedDeadline, true);
    if (ec) return Close();
    const uint32_t length = U32(head);
    // The length includes the type byte, so 0 cannot be a frame. The upper bound is checked before
    // the resize, so a client's number alone cannot cause a large allocation. The payload stays
    // unread, which leaves no known start for a next frame; hence the close.
    if (length < 1 || length > zarni::kRecoveryMaxFrame) {
      return Refuse(zarni::kRefusedBadFrame, true);
    }
    body.resize(length - 1);
    if (body.empty()) return OnRequest();
    asio::async_read(socket, asio::buffer(body),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       if (self->closed) return;
                       if (self->deadlinePassed) {
                         return self->Refuse(zarni::kRefusedDeadline, true);
                       }
                       if (ec) return self->Close();
                       self->OnRequest();
                     });
  }

  // Chooses the answer by the type and the exact body size; what matches no branch falls through
  // to the refusal at the end. The request's deadline stops here and Answer arms its own.
  void OnRequest() {
    Disarm();
    const uint8_t type = head[4];
    RecoveryCounters& counters = owner.owner.counters_;
    MRecordRing& ring = owner.owner.ring_;
    if (type == zarni::kFrameHello && body.empty()) {
      counters.hellos.fetch_add(1, kRelaxed);
      // A hello is answered even when there is no numbering; the run is then 0. The payload is 8 +
      // 4 + 4 + 1 = 17 bytes.
      const RingState state = ring.State();
      std::string payload;
      PutU64(payload, state.run);
      PutU32(payload, state.newest);
      PutU32(payload, state.oldest);
      payload.push_back(state.any ? 1 : 0);
      AddFrame(out, zarni::kFrameHelloAnswer, payload.data(),
               static_cast<uint32_t>(payload.size()));
      return Answer();
    }
    // 16 bytes: the run (8), then the first and the last number wanted (4 each). The refusals
    // below keep the connection open, since the frame was read whole and the next one starts where
    // it ended.
    if (type == zarni::kFrameResend && body.size() == 16) {
      uint64_t wantRun = 0;
      std::memcpy(&wantRun, body.data(), 8);  // little-endian host
      const uint32_t first = U32(&body[8]);
      const uint32_t end = U32(&body[12]);
      const RingState state = ring.State();
      // The run is settled before the range, because the numbers have a meaning only within one
      // run.
      if (state.run == 0) return Refuse(zarni::kRefusedNoNumbering, false);
      if (wantRun != state.run) return Refuse(zarni::kRefusedUnknownRun, false);
      // Must precede the size check, whose subtraction would wrap around for a reversed range.
      if (first > end) return Refuse(zarni::kRefusedReversed, false);
      // Counted in 64 bits: the range 0 to 4294967295 holds 4294967296 records, which 32 bits
      // would turn into 0 and let through.
      if (static_cast<uint64_t>(end) - first + 1 >
          static_cast<uint64_t>(owner.settings.maxResendRecords)) {
        return Refuse(zarni::kRefusedTooLarge, false);
      }
      if (!state.any || end > state.newest) return Refuse(zarni::kRefusedNotYetSent, false);
      // The whole range is answered as gone even if its later part is still held; the oldest
      // number tells the client where it could start.
      if (first < state.oldest) {
        counters.gone.fetch_add(1, kRelaxed);
        AddStatus(out, zarni::kStatusGone, state.oldest, zarni::kRefusedNone);
        return Answer();
      }
      // Only the range is noted here. Produce copies the records while the client takes them, so
      // the ring may overtake the range meanwhile and each copy is checked again.
      producing = Producing::kResend;
      run = wantRun;
      next = first;
      last = end;
      return Answer();
    }
    if (type == zarni::kFrameSnapshot && body.empty()) {
      // Busy does not go through Refuse, so it raises its own counter and not badRequests. The
      // place in the second is used up here, even if BeginSnapshot then refuses.
      if (!owner.SnapshotAllowed()) {
        counters.snapshotsBusy.fetch_add(1, kRelaxed);
        AddStatus(out, zarni::kStatusRefused, 0, zarni::kRefusedBusy);
        return Answer();
      }
      return BeginSnapshot();
    }
    Refuse(zarni::kRefusedBadFrame, true);
  }

  // The snapshot's rows: first the store's published copy (taken now), then
  // the last record of every row sent in this run, which takes the place of
  // the copy's row. A row changed after the copy was sent, so the ring has it.
  void BeginSnapshot() {
    MRecordRing& ring = owner.owner.ring_;
    const RingState state = ring.State();
    if (state.run == 0) return Refuse(zarni::kRefusedNoNumbering, false);
    std::shared_ptr<const QuoteTableCopy> copy =
        TheQuoteCopy().Latest(std::chrono::milliseconds(0));
    bool fromCopy = copy != nullptr && copy->initialised;
    if (!fromCopy &&
        TheStoreCounters().closeJobs.load(std::memory_order_acquire) > state.closesBefore) {
      // The day of this run is closed: the store is no longer initialised
      // but holds the day's last rows until the next day's initialisation,
      // which begins a new run first. A copy that met that initialisation is
      // of another run, and the rows below tell.
      copy = TheQuoteCopy().AsHeld();
      fromCopy = true;
    }
    snapshot.clear();
    snapshotAt = 0;
    std::set<zarni::RowKey> sent;
    std::vector<BroadcastRecord> chunk;
    std::vector<zarni::RowKey> keys;
    // Reads the rows a chunk at a time, `from` moving on by what the last call returned, until a
    // chunk comes back empty.
    for (std::size_t from = 0;; from += chunk.size()) {
      // Each call names the run found at the start. When it fails, the rows gathered so far are
      // dropped, so that no snapshot mixes two runs.
      if (!ring.Rows(state.run, from, &chunk, &keys)) {
        snapshot.clear();
        return Refuse(zarni::kRefusedUnknownRun, false);
      }
      if (chunk.empty()) break;
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        snapshot.emplace_back(true, chunk[i]);
        sent.insert(keys[i]);
      }
    }
    if (fromCopy) {
      // Applies to the records built below; those from the ring go out as they are held. Taken
      // once, so all the built rows share one transform.
      const RecordTransform transform = TheBroadCast().CurrentTransform();
      for (std::size_t row = 0; row < copy->records.size(); ++row) {
        const QuoteRecord& quote = copy->records[row];
        const RecordPlace place = TheDataIO().PlaceOf(static_cast<uint16_t>(row));
        const RecordHead head{0, place.minuteSlot, place.categoryPosition};
        zarni::RowKey key{};
        key.kind = 'Q';
        std::memcpy(key.code, quote.code, sizeof key.code);
        // The quote and the daily reference of a code are separate rows: if just its quote was
        // sent in this run, the reference is still built from the copy.
        if (sent.count(key) == 0) {
          BroadcastRecord record = BuildQuoteRecord(head, quote);
          ApplyTransform(transform, reinterpret_cast<uint8_t*>(&record));
          snapshot.emplace_back(false, record);
        }
        key.kind = 'D';
        // `ex` may have fewer entries than `records`; the rows past its end get no daily
        // reference.
        if (row < copy->ex.size() && sent.count(key) == 0) {
          BroadcastRecord record = BuildDailyReferenceRecord(head, quote.code, copy->ex[row]);
          ApplyTransform(transform, reinterpret_cast<uint8_t*>(&record));
          snapshot.emplace_back(false, record);
        }
      }
    }
    std::string payload;
    PutU64(payload, state.run);
    // The newest number was taken before the rows: every record up to it is
    // a row's record or older than the row's.
    PutU32(payload, state.newest);
    // The number of rows to follow, known in advance because the snapshot is gathered whole before
    // its first frame is queued.
    PutU32(payload, static_cast<uint32_t>(snapshot.size()));
    AddFrame(out, zarni::kFrameSnapshotBegin, payload.data(),
             static_cast<uint32_t>(payload.size()));
    producing = Producing::kSnapshot;
    run = state.run;
    Answer();
  }

  // `close` takes effect only once WriteMore has written the refusal, so the client gets the
  // reason before the connection ends.
  void Refuse(uint8_t reason, bool close) {
    // A deadline was counted when it passed.
    if (reason != zarni::kRefusedDeadline) {
      owner.owner.counters_.badRequests.fetch_add(1, kRelaxed);
    }
    AddStatus(out, zarni::kStatusRefused, 0, reason);
    closeAfter = close;
    Answer();
  }

  // Adds to `out` what the answer produces next, up to a piece.
  void Produce() {
    RecoveryCounters& counters = owner.owner.counters_;
    if (producing == Producing::kResend) {
      BroadcastRecord records[MRecordRing::kCopyChunk];
      // The size is tested before a chunk is added, so a piece can exceed kAnswerPiece by up to
      // one chunk of record frames.
      while (out.size() < kAnswerPiece && producing == Producing::kResend) {
        // The lesser of a chunk and what is left: with `next` 10 and `last` 12 it is 3. The sum is
        // done in 64 bits so that the + 1 cannot wrap.
        const uint32_t count =
            std::min<uint64_t>(MRecordRing::kCopyChunk, static_cast<uint64_t>(last) - next + 1);
        uint32_t oldest = 0;
        const auto result = owner.owner.ring_.Copy(run, next, count, records, &oldest);
        if (result != MRecordRing::CopyResult::kOk) {
          producing = Producing::kNothing;
          // Never a silent partial answer: the status says why it ends here.
          if (result == MRecordRing::CopyResult::kGone) {
            counters.gone.fetch_add(1, kRelaxed);
            AddStatus(out, zarni::kStatusGone, oldest, zarni::kRefusedNone);
          } else {
            AddStatus(out, zarni::kStatusRefused, oldest,
                      result == MRecordRing::CopyResult::kUnknownRun ? zarni::kRefusedUnknownRun
                                                                     : zarni::kRefusedNotYetSent);
          }
          return;
        }
        for (uint32_t i = 0; i < count; ++i) {
          AddFrame(out, zarni::kFrameRecord, &records[i], sizeof records[i]);
        }
        counters.resentRecords.fetch_add(count, kRelaxed);
        // Compared before `next` moves on: for a range that ends at 4294967295, the addition below
        // would wrap to 0 and the end would be missed.
        if (next + count - 1 == last) {
          producing = Producing::kNothing;
          counters.resends.fetch_add(1, kRelaxed);
          AddStatus(out, zarni::kStatusOk, 0, zarni::kRefusedNone);
          return;
        }
        next += count;
      }
    } else if (producing == Producing::kSnapshot) {
      while (out.size() < kAnswerPiece && snapshotAt < snapshot.size()) {
        uint8_t payload[1 + sizeof(BroadcastRecord)];
        // 1 for a record from the ring, 0 for one built from the store's copy.
        payload[0] = snapshot[snapshotAt].first ? 1 : 0;
        std::memcpy(payload + 1, &snapshot[snapshotAt].second, sizeof(BroadcastRecord));
        AddFrame(out, zarni::kFrameSnapshotRecord, payload, sizeof payload);
        ++snapshotAt;
      }
      // Also true at once for a snapshot without rows, which is then a begin frame with count 0
      // and the ok status.
      if (snapshotAt == snapshot.size()) {
        producing = Producing::kNothing;
        counters.snapshots.fetch_add(1, kRelaxed);
        counters.snapshotRows.fetch_add(snapshot.size(), kRelaxed);
        snapshot.clear();
        // Gives the memory back now, since the connection may stay open long after its snapshot.
        snapshot.shrink_to_fit();
        AddStatus(out, zarni::kStatusOk, 0, zarni::kRefusedNone);
      }
    }
  }

  // One deadline for the whole answer: it is not renewed from piece to piece, so a client that
  // reads slowly but steadily is closed too when it passes.
  void Answer() {
    Arm(Clock::now() + std::chrono::milliseconds(owner.settings.answerDeadlineMs),
        OnExpiry::kClose);
    WriteMore();
  }

  // Each finished write calls this again, so the next piece is produced only when the socket has
  // taken the last one. A hello takes two rounds: the first writes its frame, the second finds
  // nothing to send, stops the deadline and waits for the next request.
  void WriteMore() {
    if (closed) return;
    Produce();
    if (out.empty()) {
      Disarm();
      if (closeAfter) return Close();
      return WaitForRequest();
    }
    // The handler's copy of the pointer keeps the bytes in place until the write is over. `out` is
    // cleared because a moved-from string has no specified content.
    auto data = std::make_shared<std::string>(std::move(out));
    out.clear();
    asio::async_write(socket, asio::buffer(*data),
                      [self = shared_from_this(), data](boost::system::error_code ec, std::size_t) {
                        if (self->closed) return;
                        if (ec) return self->Close();
                        self->WriteMore();
                      });
  }

  // May be called more than once; the first call does the work, so `open` falls once and the list
  // entry is erased once. The erase drops the list's reference, and the callers hold another, so
  // the object outlives this call.
  void Close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    Disarm();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    owner.owner.counters_.open.fetch_sub(1, kRelaxed);
    owner.held.erase(place);
  }
};

// A sliding second, not a calendar one. With a limit of 2 and snapshots at 0.0 s and 0.4 s, a
// request at 0.9 s is refused and one at 1.0 s is allowed, the first having dropped out. Refused
// requests are not recorded, so they do not prolong the wait.
bool MRecoveryService::Impl::SnapshotAllowed() {
  const Clock::time_point now = Clock::now();
  while (!snapshotTimes.empty() && now - snapshotTimes.front() >= std::chrono::seconds(1)) {
    snapshotTimes.pop_front();
  }
  if (static_cast<int32_t>(snapshotTimes.size()) >= settings.snapshotsPerSecond) return false;
  snapshotTimes.push_back(now);
  return true;
}

void MRecoveryService::Impl::AcceptNext() {
  // A retry that had already expired when Stop ran still gets here; without this test it would go
  // on to the closed acceptor.
  if (stopping) return;
  // A client never makes a file open of the day fail: below the reserve the
  // clients wait in the kernel's queue.
  const int64_t free = FreeDescriptors();
  // A negative count does not hold the accepts back.
  if (free >= 0 && free < kDescriptorReserve) {
    retry.expires_after(kAcceptRetry);
    retry.async_wait([this](boost::system::error_code ec) {
      if (!ec) AcceptNext();
    });
    return;
  }
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    // Closing the acceptor ends this wait with an error. Arming the retry for it would keep
    // io.run() from returning and Stop waiting in join.
    if (stopping) return;
    if (ec) {
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](boost::system::error_code e) {
        if (!e) AcceptNext();
      });
      return;
    }
    Admit(std::move(socket));
    AcceptNext();
  });
}

void MRecoveryService::Impl::Admit(tcp::socket socket) {
  RecoveryCounters& counters = owner.counters_;
  boost::system::error_code ignored;
  if (static_cast<int32_t>(held.size()) >= settings.maxConnections) {
    counters.refused.fetch_add(1, kRelaxed);
    // Said once, without waiting for the client; then closed.
    std::string refusal;
    AddStatus(refusal, zarni::kStatusRefused, 0, zarni::kRefusedConnections);
    // Without blocking, the single write takes what the socket has room for, so this client cannot
    // hold up the event thread.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(refusal), ignored);
    socket.close(ignored);
    return;
  }
  counters.accepted.fetch_add(1, kRelaxed);
  counters.open.fetch_add(1, kRelaxed);
  // Short frames such as a status go out at once instead of waiting for earlier data to be
  // acknowledged.
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  held.push_back(connection);
  connection->place = std::prev(held.end());
  connection->WaitForRequest();
}

MRecoveryService& TheRecoveryService() {
  static MRecoveryService* instance = new MRecoveryService();  // lives until the process ends
  return *instance;
}

// Defined here because the unique_ptr member needs the complete Impl, which the header only
// declares.
MRecoveryService::MRecoveryService() = default;

MRecoveryService::~MRecoveryService() { Stop(); }

bool MRecoveryService::Running() const { return impl_ != nullptr; }

int32_t MRecoveryService::Start(const RecoverySettings& settings) {
  Stop();
  if (!settings.Enabled()) return 0;
  // With an unchanged size the ring is left alone, so a restart can still serve the records it
  // holds.
  if (ring_.Capacity() != static_cast<uint32_t>(settings.ringRecords)) {
    ring_.Reset(static_cast<uint32_t>(settings.ringRecords));
  }
  auto impl = std::make_unique<Impl>(*this, settings);
  // The first failure skips the steps after it, so the log shows its message and no later call
  // overwrites it.
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(settings.address, ec);
  tcp::endpoint endpoint(address, static_cast<uint16_t>(settings.port));
  if (!ec) impl->acceptor.open(endpoint.protocol(), ec);
  // Lets a restart bind the port while connections of the previous listener linger in TIME_WAIT.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    LogError(0, "<MRecoveryService>补发服务无法监听%s:%d[%s]", settings.address.c_str(),
             settings.port, ec.message().c_str());
    return -1;
  }
  port_ = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  // Called before the thread starts: io.run() returns as soon as there is no work, and the pending
  // accept or retry is that work. No other thread touches the Impl yet.
  raw->AcceptNext();
  raw->thread = std::thread([raw] {
    LowerThreadPriority(kNiceSteps);
    raw->io.run();
  });
  impl_ = std::move(impl);
  LogInfo(0, "<MRecoveryService>补发服务监听%s:%u，环形缓冲%d条记录", settings.address.c_str(),
          port_, settings.ringRecords);
  return 1;
}

void MRecoveryService::Stop() {
  if (impl_ == nullptr) return;
  Impl* raw = impl_.get();
  // Posted because the acceptor, the timer and the connections belong to the event thread. Once
  // they are closed or cancelled no new work is started, io.run() returns and the join below ends;
  // only then may the Impl go. The ring and the counters are outside it and remain.
  asio::post(raw->io, [raw] {
    raw->stopping = true;
    boost::system::error_code ignored;
    raw->acceptor.close(ignored);
    raw->retry.cancel();
    const auto held = raw->held;  // Close erases from the list
    for (const auto& connection : held) connection->Close();
  });
  raw->thread.join();
  impl_.reset();
}
