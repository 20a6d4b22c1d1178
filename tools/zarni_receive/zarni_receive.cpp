// zarni_receive: decoding, sequence tracking, gap fill and snapshot for a
// receiver of the broadcast (zarni/receive.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zarni/receive.h"

namespace zarni {

namespace {

// Rebuilds a table of rows from a numbered broadcast of 128-byte records and fetches what was
// missed over TCP. TakeDatagram decodes records, tracks their numbers and applies them. Poll does
// the network side: connect, hello, then a snapshot or a resend of missing ranges, whose records
// pass through the same decoding and Apply. Both sides share missing_ (number to gap), gaps_,
// highest_ and run_ (0 while unknown); needSnapshot_ and checkRun_ are how the receiving side
// leaves work to Poll. Nothing here locks, so calls on one Receiver must not overlap.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Little-endian, put together byte by byte, so neither host byte order nor alignment matters. The
// top byte is widened first because shifting it as an int could reach the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return U32(p) | uint64_t(U32(p + 4)) << 32; }
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}

// Days since 1970-01-01 of a Gregorian date, and back.
int64_t DaysOf(int32_t ymd) {
  int64_t y = ymd / 10000, m = ymd / 100 % 100, d = ymd % 100;
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 19700101: y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}
int32_t DateOf(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March, 0 to 11. Day 0 gives doy 306 and mp 10, hence d 1 and m 1, and the year
  // goes up by one again: 19700101.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return int32_t(y * 10000 + m * 100 + d);
}
// Uses the host's time zone, so the date changes at local midnight.
int32_t LocalDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

uint8_t Rotl8(uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); }

// Restores bytes 7 to 14 of a record in place for one date. The parity of month + day + weekday
// selects one of two transformations: 20240107, a Sunday, gives 1 + 7 + 0 = 8 and the XOR;
// 20240101, a Monday, gives 3 and the rotation. The other bytes, among them the sequence number in
// 0 to 3, are untouched and can be read from the wire form.
void Undo(int32_t date, const uint8_t key[8], uint8_t* rec) {
  const int m = date / 100 % 100, d = date % 100;
  // Sunday is 0. Adding 7 keeps the remainder from being negative for days before 1970.
  const int w = int(((DaysOf(date) % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  if ((m + d + w) % 2 == 0) {
    char c[16];
    std::snprintf(c, sizeof c, "%08d", date);
    const int r = 1 + date % 7;
    // The mask byte is the key byte plus the date's ASCII digit, modulo 256, rotated by 1 to 7
    // bits. XOR undoes itself, so the same step would also apply the mask.
    for (int i = 0; i < 8; ++i) rec[7 + i] ^= Rotl8(uint8_t(key[i] + c[i]), r);
  } else {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | rec[7 + i];
    // The eight bytes, taken as one big-endian number, are rotated right by 21 bits (21 + 43 = 64)
    // and written back in the same order. The key plays no part here.
    v = (v >> 21) | (v << 43);
    for (int i = 7; i >= 0; --i) {
      rec[7 + i] = uint8_t(v);
      v >>= 8;
    }
  }
}

// The last byte holds the low eight bits of the sum of the 127 before it. Decode uses this test to
// tell which date fits.
bool ChecksumOk(const uint8_t* rec) {
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += rec[i];
  return uint8_t(sum) == rec[127];
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank: with ten values, p 0.5 gives int(4.5 + 0.5) = 5, the sixth smallest, and p 0.99
  // gives 9, the largest.
  const std::size_t at = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return v[at];
}

}  // namespace

const char* RefusalName(uint8_t reason) {
  switch (reason) {
    case kRefusedNone:
      return "none";
    case kRefusedUnknownRun:
      return "unknown run";
    case kRefusedReversed:
      return "reversed range";
    case kRefusedTooLarge:
      return "range too large";
    case kRefusedNotYetSent:
      return "not yet sent";
    case kRefusedBadFrame:
      return "bad frame";
    case kRefusedBusy:
      return "busy";
    case kRefusedConnections:
      return "too many connections";
    case kRefusedDeadline:
      return "deadline";
    case kRefusedNoNumbering:
      return "no numbering";
    default:
      return "unknown";
  }
}

// ---- Records ---------------------------------------------------------------

RecordDecoder::RecordDecoder(const uint8_t key[8], int32_t date) : around_(date) {
  std::memcpy(key_, key, sizeof key_);
}

bool RecordDecoder::Decode(const uint8_t wire[128], uint8_t plain[128]) {
  // Without a fixed date the local date is read on each call, so a receiver that runs past
  // midnight goes on with the new day.
  const int32_t today = around_ != 0 ? around_ : LocalDate();
  const int64_t base = DaysOf(today);
  // Today first, then yesterday and tomorrow for clocks that disagree around midnight, then two
  // and three days back.
  const int64_t tries[] = {0, -1, 1, -2, -3};
  // The date that last fitted is tried first and kept until it fails. Each attempt starts from a
  // fresh copy because Undo changes the record in place.
  if (matched_ != 0) {
    std::memcpy(plain, wire, 128);
    Undo(matched_, key_, plain);
    if (ChecksumOk(plain)) return true;
  }
  for (int64_t offset : tries) {
    const int32_t date = DateOf(base + offset);
    std::memcpy(plain, wire, 128);
    Undo(date, key_, plain);
    if (ChecksumOk(plain)) {
      matched_ = date;
      return true;
    }
  }
  // plain now holds the last failed attempt, so callers must not use it.
  return false;
}

// A strict order over kind, code and arbitrageKind; two keys are equal when neither is less, and
// then they name the same row.
bool RowKey::operator<(const RowKey& o) const {
  if (kind != o.kind) return kind < o.kind;
  const int c = std::memcmp(code, o.code, sizeof code);
  if (c != 0) return c < 0;
  return arbitrageKind < o.arbitrageKind;
}

bool RowKeyOf(const uint8_t plain[128], RowKey* key) {
  const uint8_t kind = plain[6];
  if (kind >= 0x40 && kind <= 0x4F) {
    key->kind = 'Q';
  } else if (kind == 0xF9) {
    key->kind = 'D';
  } else if (kind == 0xFA) {
    key->kind = 'T';
  } else {
    // Other kinds have no row. TakeRecord still counts their sequence numbers, so they do not look
    // like gaps.
    return false;
  }
  std::memcpy(key->code, plain + 9, sizeof key->code);
  // Zero for the other kinds, so that unrelated bytes cannot split one row into several.
  key->arbitrageKind = key->kind == 'T' ? U32(plain + 15) : 0;
  return true;
}

// ---- The client --------------------------------------------------------------

RecoveryClient::~RecoveryClient() { Close(); }

// May be called repeatedly. The read and write functions use it on failure, because a stream
// broken off inside a frame cannot be picked up again.
void RecoveryClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RecoveryClient::Connect(const std::string& host, uint16_t port, int timeoutMs,
                             std::string* error) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    if (error) *error = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
    return false;
  }
  // Non-blocking at first, so that poll can limit the connect to timeoutMs.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    freeaddrinfo(found);
    if (error) *error = std::strerror(errno);
    return false;
  }
  int result = ::connect(fd, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (result < 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    result = ::poll(&p, 1, timeoutMs) == 1 ? 0 : -1;
    int soError = result == 0 ? 0 : ETIMEDOUT;
    socklen_t len = sizeof soError;
    // A socket also becomes ready when its connect failed; SO_ERROR tells the two apart.
    if (result == 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
      errno = soError;
      result = -1;
    }
  }
  if (result < 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Blocking again from here, but with a limit on each call: 2500 ms becomes 2 s and 500000 µs. A
  // read that runs out of time fails in ReadExact and closes the connection.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int one = 1;
  // Requests are small and wait for an answer, so they should not be held back to be joined with
  // later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  return true;
}

bool RecoveryClient::WriteAll(const void* from, std::size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(from);
  while (n > 0 && fd_ >= 0) {
    // MSG_NOSIGNAL turns a closed peer into an error here, where SIGPIPE would end the process. A
    // send may take part of the data, hence the loop.
    const ssize_t sent = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      Close();
      return false;
    }
    p += sent;
    n -= std::size_t(sent);
  }
  return fd_ >= 0;
}

bool RecoveryClient::ReadExact(void* to, std::size_t n) {
  uint8_t* p = static_cast<uint8_t*>(to);
  while (n > 0 && fd_ >= 0) {
    const ssize_t got = ::recv(fd_, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 means that the peer closed the connection; a time-out arrives as an error and is treated
    // alike.
    if (got <= 0) {
      Close();
      return false;
    }
    p += got;
    n -= std::size_t(got);
  }
  return fd_ >= 0;
}

bool RecoveryClient::SendFrame(uint8_t type, const void* payload, uint32_t length) {
  std::vector<uint8_t> frame(5 + length);
  // The length counts the type byte and the payload but not itself: the 16-byte resend request has
  // length 17 and takes 21 bytes on the wire.
  PutU32(frame.data(), length + 1);
  frame[4] = type;
  if (length > 0) std::memcpy(frame.data() + 5, payload, length);
  return WriteAll(frame.data(), frame.size());
}

bool RecoveryClient::ReadFrame(uint8_t* type, std::vector<uint8_t>* payload) {
  uint8_t head[5];
  if (!ReadExact(head, sizeof head)) return false;
  const uint32_t length = U32(head);
  // Checked before the resize, so a nonsense length cannot ask for a huge buffer. The next frame's
  // start is then unknown, so the connection is closed.
  if (length < 1 || length > kRecoveryMaxFrame) {
    Close();
    return false;
  }
  *type = head[4];
  payload->resize(length - 1);
  return payload->empty() || ReadExact(payload->data(), payload->size());
}

bool RecoveryClient::ReadStatus(const std::vector<uint8_t>& payload, StatusAnswer* status) {
  if (payload.size() < 6) {
    Close();
    return false;
  }
  status->status = payload[0];
  status->oldest = U32(&payload[1]);
  status->reason = payload[5];
  status->text.assign(payload.begin() + 6, payload.end());
  return true;
}

bool RecoveryClient::Hello(HelloAnswer* answer) {
  if (!SendFrame(kFrameHello, nullptr, 0)) return false;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!ReadFrame(&type, &payload)) return false;
  // Bytes after the first 17 are accepted and ignored.
  if (type != kFrameHelloAnswer || payload.size() < 17) {
    Close();
    return false;
  }
  answer->run = U64(&payload[0]);
  answer->newest = U32(&payload[8]);
  answer->oldest = U32(&payload[12]);
  answer->any = payload[16] != 0;
  return true;
}

bool RecoveryClient::Resend(uint64_t run, uint32_t first, uint32_t last,
                            const std::function<void(const uint8_t*)>& record,
                            StatusAnswer* status) {
  uint8_t request[16];
  PutU64(request, run);
  PutU32(request + 8, first);
  PutU32(request + 12, last);
  if (!SendFrame(kFrameResend, request, sizeof request)) return false;
  std::vector<uint8_t> payload;
  // The answer is any number of record frames ended by one status frame. The payload buffer is
  // reused, so the pointer given to the callback is good only during that call.
  for (;;) {
    uint8_t type = 0;
    if (!ReadFrame(&type, &payload)) return false;
    if (type == kFrameStatus) return ReadStatus(payload, status);
    if (type != kFrameRecord || payload.size() != kRecoveryRecordSize) {
      Close();
      return false;
    }
    record(payload.data());
  }
}

bool RecoveryClient::Snapshot(const std::function<void(uint64_t, uint32_t)>& begin,
                              const std::function<void(const uint8_t*, bool)>& record,
                              StatusAnswer* status) {
  if (!SendFrame(kFrameSnapshot, nullptr, 0)) return false;
  std::vector<uint8_t> payload;
  for (;;) {
    uint8_t type = 0;
    if (!ReadFrame(&type, &payload)) return false;
    if (type == kFrameStatus) return ReadStatus(payload, status);
    if (type == kFrameSnapshotBegin && payload.size() >= 16) {
      begin(U64(&payload[0]), U32(&payload[8]));
    } else if (type == kFrameSnapshotRecord && payload.size() == 1 + kRecoveryRecordSize) {
      // The first payload byte says whether the row has a number; the record follows it.
      record(payload.data() + 1, payload[0] != 0);
    } else {
      Close();
      return false;
    }
  }
}

// ---- The receiver ----------------------------------------------------------

Receiver::Receiver(const ReceiverOptions& options)
    : options_(options), decoder_(options.key, options.date) {}

bool Receiver::Ensure() {
  if (options_.host.empty()) return false;
  const int64_t now = NowUs();
  if (!client_.Connected()) {
    // After a failure nothing is tried until retryAfterUs_, so frequent Poll calls do not hammer
    // the service.
    if (now < retryAfterUs_) return false;
    std::string error;
    if (!client_.Connect(options_.host, options_.port, options_.timeoutMs, &error)) {
      retryAfterUs_ = now + 500000;
      return false;
    }
  }
  // A hello may succeed and still leave run_ at 0, when the broadcast is not running; the next
  // call then asks again.
  if (run_ == 0 && !Hello()) return false;
  return client_.Connected();
}

bool Receiver::Hello() {
  HelloAnswer answer;
  if (!client_.Hello(&answer)) {
    retryAfterUs_ = NowUs() + 500000;
    return false;
  }
  lastHelloUs_ = NowUs();
  if (answer.run == 0) return true;  // the broadcast is not running
  if (run_ == 0) {
    run_ = answer.run;
  } else if (answer.run != run_) {
    NewRun(answer.run);
    // The numbers taken so far belong to another run, so a snapshot has to bring the table up to
    // date.
    needSnapshot_ = true;
    return true;
  }
  newestNamed_ = answer.newest;
  // Finds losses at the end of the stream, which no later datagram would reveal: with highest_ 117
  // and newest 120, numbers 118 to 120 become missing.
  if (answer.any && started_ && answer.newest > highest_) {
    NoteMissing(highest_ + 1, answer.newest);
    highest_ = answer.newest;
  }
  return true;
}

void Receiver::NewRun(uint64_t run) {
  // What was missing of the old numbering is for the snapshot to cover.
  stats_.coveredBySnapshot += missing_.size();
  missing_.clear();
  gaps_.clear();
  run_ = run;
  // Rows of the old run stay in the table, but with an older generation they give way to any new
  // row, whatever its number.
  ++generation_;
  started_ = false;
  highest_ = 0;
  newestNamed_ = 0;
  ++stats_.newRuns;
}

bool Receiver::StartFromSnapshot() {
  // Set before the attempt, so that a failure leaves the snapshot for Poll to take.
  needSnapshot_ = true;
  return Ensure() && TakeSnapshot();
}

bool Receiver::TakeSnapshot() {
  uint32_t newest = 0;
  bool begun = false;
  StatusAnswer status;
  const bool done = client_.Snapshot(
      [&](uint64_t run, uint32_t n) {
        // The begin frame names the run, so the rows after it are applied under the right
        // generation.
        if (run != run_) NewRun(run);
        newest = n;
        begun = true;
      },
      [&](const uint8_t* wire, bool numbered) {
        uint8_t plain[128];
        if (!decoder_.Decode(wire, plain)) {
          ++stats_.badChecksums;
          return;
        }
        bool applied = false;
        Apply(plain, U32(plain), numbered, &applied);
        ++stats_.snapshotRows;
      },
      &status);
  if (!done) {
    retryAfterUs_ = NowUs() + 500000;
    return false;
  }
  if (status.status != kStatusOk || !begun) {
    // With run_ at 0, Ensure asks for the current run before the next attempt.
    if (status.reason == kRefusedUnknownRun || status.reason == kRefusedNoNumbering) run_ = 0;
    retryAfterUs_ = NowUs() + 200000;
    return false;
  }
  ++stats_.snapshots;
  // The snapshot stands in for everything up to newest: with newest 500, a missing 480 is dropped
  // and a missing 510 stays. The early stop needs missing_ to be in ascending order.
  for (auto it = missing_.begin(); it != missing_.end() && it->first <= newest;) {
    // A gap that reaches past newest loses its entry as well. Its remaining numbers stay in
    // missing_, and FillDue then treats them as having waited long enough.
    gaps_.erase(it->second);
    ++stats_.coveredBySnapshot;
    it = missing_.erase(it);
  }
  // Live records may already be past the snapshot, so within a run highest_ does not go back.
  if (!started_ || highest_ < newest) highest_ = newest;
  started_ = true;
  unverifiedRun_ = false;
  newestNamed_ = newest;
  needSnapshot_ = false;
  return true;
}

void Receiver::Apply(const uint8_t* plain, uint32_t sequence, bool numbered, bool* applied) {
  *applied = false;
  RowKey key{};
  if (!RowKeyOf(plain, &key)) return;
  auto found = table_.find(key);
  if (found != table_.end()) {
    const Row& row = found->second;
    // Only a numbered row of the present generation holds its place. If it has number 40, a late
    // 38 or an unnumbered snapshot row is dropped and 41 replaces it, so a filled gap cannot bring
    // back an old value.
    const bool current = row.numbered && row.generation == generation_;
    if (current && (!numbered || sequence <= row.sequence)) return;
  }
  Row& row = table_[key];
  std::memcpy(row.plain, plain, sizeof row.plain);
  row.sequence = sequence;
  row.numbered = numbered;
  row.generation = generation_;
  *applied = true;
}

void Receiver::NoteMissing(uint32_t first, uint32_t last) {
  if (last < first) return;
  const uint32_t id = nextGap_++;
  gaps_[id] = Gap{NowUs(), last - first + 1};
  // One entry per number, all pointing to the same gap: 5 to 7 gives three entries and remaining
  // 3. The counter has 64 bits because a 32-bit one would wrap and not end when last is
  // 0xFFFFFFFF.
  for (uint64_t s = first; s <= last; ++s) missing_[uint32_t(s)] = id;
}

void Receiver::Resolve(uint32_t sequence, bool filled) {
  auto it = missing_.find(sequence);
  if (it == missing_.end()) return;
  auto gap = gaps_.find(it->second);
  missing_.erase(it);
  if (filled) ++stats_.filled;
  if (gap == gaps_.end()) return;
  if (--gap->second.remaining == 0) {
    // The latency is measured per gap, from its discovery to its last number, and only if that
    // last number came by resend.
    if (filled) stats_.fillMs.push_back(double(NowUs() - gap->second.seenUs) / 1000.0);
    gaps_.erase(gap);
  }
}

void Receiver::TakeDatagram(const uint8_t* data, std::size_t length) {
  // Four records of 128 bytes. Other sizes are dropped before the time is noted, so they do not
  // hold back the idle hello.
  if (length != 512) return;
  lastDatagramUs_ = NowUs();
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* wire = data + 128 * slot;
    // Such a slot is skipped before decoding, so it does not count as a bad checksum.
    if (U32(wire) == 0xFFFFFFFFu) continue;
    TakeRecord(wire, true);
  }
}

void Receiver::TakeRecord(const uint8_t* wire, bool live) {
  uint8_t plain[128];
  if (!decoder_.Decode(wire, plain)) {
    // A damaged live record is not marked missing here; a later record with a higher number shows
    // the gap, and the number is then asked for.
    ++stats_.badChecksums;
    if (!live) {
      // The service holds exactly these bytes: asking again gives them again.
      const uint32_t seq = U32(wire);
      if (missing_.count(seq) != 0) {
        Resolve(seq, false);
        ++stats_.lost;
      }
    }
    return;
  }
  const uint32_t seq = U32(plain);
  if (live) {
    // A number far below the highest, or back at 0: the unit numbers anew (a
    // new day, a restart), or the record waited in the socket's buffer while
    // a snapshot was read. When the numbers are known to be of a run, the
    // hello tells (another run: a snapshot follows) and until then the record
    // is old. Numbers taken before the run was known cannot be asked about:
    // a snapshot of the current run takes their place.
    const bool recovering = !options_.host.empty();
    // With highest_ 5000, number 3976 is still taken as late, and 3975 is far below.
    const bool farBelow = seq < highest_ && highest_ - seq > 1024;
    // With a recovery host, 0 is a restart unless 0 itself is missing. Without one, highest_ has
    // to be above 64, so that a reordered first datagram is not taken for a restart.
    const bool backToZero =
        seq == 0 && (recovering ? missing_.count(0) == 0 : seq < highest_ && highest_ > 64);
    if (started_ && (farBelow || backToZero)) {
      if (run_ != 0 && !unverifiedRun_) {
        checkRun_ = true;
        ++stats_.duplicates;
        return;
      }
      // This also clears started_, so the record goes on below as the first of the new numbering.
      NewRun(0);
      needSnapshot_ = recovering;
    }
    if (!started_) {
      started_ = true;
      unverifiedRun_ = run_ == 0;
      // With the run unknown, a first number of 700 starts there and nothing is missing. With a
      // known run or a snapshot due, 0 to 699 are noted as missing, to be resent or covered by the
      // snapshot.
      if (run_ == 0 && seq > 0 && !needSnapshot_) {
        // A receiver joining late takes the numbering from here on.
        highest_ = seq;
      } else {
        if (seq > 0) NoteMissing(0, seq - 1);
        highest_ = seq;
      }
      ++stats_.live;
    } else if (seq > highest_) {
      // With highest_ 10, number 14 marks 11, 12 and 13 as missing.
      if (seq > highest_ + 1) NoteMissing(highest_ + 1, seq - 1);
      highest_ = seq;
      ++stats_.live;
    } else if (missing_.count(seq) != 0) {
      // A reordered datagram closed the hole by itself, so it counts as live and not as filled.
      Resolve(seq, false);
      ++stats_.live;
    } else {
      ++stats_.duplicates;
    }
  } else {
    // FillDue joins nearby holes into one range, so a resend also brings numbers already held.
    if (missing_.count(seq) == 0) {
      ++stats_.duplicates;
    } else {
      Resolve(seq, true);
    }
  }
  bool applied = false;
  // Duplicates come here too; Apply compares numbers and drops them where the row is as new or
  // newer.
  Apply(plain, seq, true, &applied);
}

void Receiver::FillDue(int64_t nowUs) {
  // The ranges are collected first because the resend callback removes entries from missing_,
  // which must not happen while it is being walked.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const auto& [seq, gapId] : missing_) {
    auto gap = gaps_.find(gapId);
    // The wait gives datagrams that are merely out of order time to arrive; numbers lateWindow or
    // more behind are asked for at once.
    const bool waited =
        gap == gaps_.end() || nowUs - gap->second.seenUs >= int64_t(options_.gapWaitMs) * 1000;
    const bool behind = highest_ - seq >= options_.lateWindow;
    if (!waited && !behind) continue;
    // Missing 5, 9 and 40 become the ranges 5 to 9 and 40 to 40, since 9 - 5 is at most 16 and 40
    // - 9 is not. One range spans at most 16384 numbers.
    if (!ranges.empty() && seq - ranges.back().second <= 16 && seq - ranges.back().first < 16384) {
      ranges.back().second = seq;
    } else {
      ranges.push_back({seq, seq});
    }
  }
  for (const auto& [first, last] : ranges) {
    StatusAnswer status;
    const bool answered = client_.Resend(
        run_, first, last, [&](const uint8_t* wire) { TakeRecord(wire, false); }, &status);
    if (!answered) {
      retryAfterUs_ = NowUs() + 500000;
      return;
    }
    if (status.status == kStatusGone) {
      // A resend cannot bring these numbers back, so the snapshot replaces them, and the remaining
      // ranges with them.
      needSnapshot_ = true;
      return;
    }
    if (status.status == kStatusRefused) {
      if (status.reason == kRefusedUnknownRun) {
        run_ = 0;
        needSnapshot_ = true;
      } else if (status.reason == kRefusedNotYetSent) {
        // The broadcast can be slightly ahead of the recovery service, so this retry comes after 2
        // ms, not 200.
        retryAfterUs_ = NowUs() + 2000;
      } else {
        retryAfterUs_ = NowUs() + 200000;
      }
      // What was not fetched is still in missing_, and a later Poll builds the ranges anew.
      return;
    }
  }
}

void Receiver::Poll() {
  if (options_.host.empty()) return;
  const int64_t now = NowUs();
  if (now < retryAfterUs_) return;
  if (!Ensure()) return;
  // The order matters: the run is settled first, as a changed run calls for a snapshot, and a
  // snapshot can make resends needless. The calls block, each wait on the socket for up to
  // timeoutMs.
  if (checkRun_) {
    if (!Hello()) return;
    checkRun_ = false;
  }
  if (needSnapshot_) {
    TakeSnapshot();
    return;
  }
  if (!missing_.empty()) FillDue(now);
  const int64_t quietUs = int64_t(options_.idleHelloMs) * 1000;
  // Asks only when neither a datagram nor a hello has come for idleHelloMs, so that a loss just
  // before a pause is still found.
  if (now - lastDatagramUs_ >= quietUs && now - lastHelloUs_ >= quietUs && client_.Connected()) {
    Hello();
  }
}

bool Receiver::CaughtUp() const {
  // newestNamed_ is the newest number the service has named, so reaching it matters even when no
  // hole is known. run_ stays 0 without a recovery host, and the result is then false.
  return missing_.empty() && !needSnapshot_ && run_ != 0 && started_ && highest_ >= newestNamed_;
}

void Receiver::Finish() {
  // What is still missing at the end counts as lost, so call this before Summary.
  stats_.lost += missing_.size();
  missing_.clear();
  gaps_.clear();
  client_.Close();
}

std::string Receiver::Summary() const {
  char text[512];
  std::snprintf(text, sizeof text,
                "records live %llu, filled %llu, lost %llu, fill latency p50 %.1f ms p99 %.1f ms "
                "(gaps filled %zu, snapshots %llu, snapshot rows %llu, covered by snapshot "
                "%llu, duplicates %llu, bad checksums %llu, new runs %llu)",
                (unsigned long long)stats_.live, (unsigned long long)stats_.filled,
                (unsigned long long)stats_.lost, Percentile(stats_.fillMs, 0.50),
                Percentile(stats_.fillMs, 0.99), stats_.fillMs.size(),
                (unsigned long long)stats_.snapshots, (unsigned long long)stats_.snapshotRows,
                (unsigned long long)stats_.coveredBySnapshot, (unsigned long long)stats_.duplicates,
                (unsigned long long)stats_.badChecksums, (unsigned long long)stats_.newRuns);
  return text;
}

}  // namespace zarni
