// The NATS source of zarnilisten: an ordered JetStream consumer, paced by the
// server's flow control.
#include "nats_source.h"

#include <nats/nats.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SrvUnit/broadcast/record_transform.h"
#include "foundation/date_time.h"
#include "zarni/broadcast.h"

namespace zarnilisten {

namespace {

// One of --last's records, held until every subject's last has come.
struct LatestRecord {
  uint8_t record[kBroadcastRecordSize];
  uint32_t sequence = 0;
  uint64_t run = 0;
  std::string sender;
};

// What may wait unread in the subscription, in bytes (messages: no bound).
constexpr int kPendingBytesLimit = 256 << 20;

// "HH:MM[:SS]" into hhmmss.
bool ParseClock(const std::string& text, int32_t* hhmmss) {
  int h = 0, m = 0, s = 0;
  char extra = 0;
  // n counts the fields filled: 2 for "09:30", 3 for "09:30:15" (stored as 93015), and 4 when a
  // character follows the seconds, which is refused. The tests below zero are needed because %2d
  // also reads "-1".
  const int n = std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &extra);
  if (n != 2 && n != 3) return false;
  if (h > 23 || m > 59 || s > 59 || h < 0 || m < 0 || s < 0) return false;
  *hhmmss = h * 10000 + m * 100 + s;
  return true;
}

// The unit's token of a subject PREFIX.<unit>.<kind>.<code>: the third from last.
std::string UnitOfSubject(const std::string& subject) {
  // Counted from the end, so a prefix may itself contain dots. In "zarni.u1.quote.600" the dots
  // found are at 14, 8 and 5, and the result is the 2 characters from index 6, "u1".
  std::size_t end = subject.rfind('.');
  // With end at 0, end - 1 would wrap to npos and the next search would cover the whole string
  // again. A subject too short to have a unit is returned whole.
  if (end == std::string::npos || end == 0) return subject;
  end = subject.rfind('.', end - 1);
  if (end == std::string::npos) return subject;
  const std::size_t start = subject.rfind('.', end - 1);
  return subject.substr(start == std::string::npos ? 0 : start + 1,
                        end - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

bool ParseSinceTime(const std::string& text, int64_t* seconds) {
  // Today's date holds for a clock alone; a date before the 'T' replaces it.
  int32_t date = LocalDateNow();
  std::string clock = text;
  const std::size_t t = text.find('T');
  if (t != std::string::npos) {
    int y = 0, mo = 0, d = 0;
    char extra = 0;
    // The 'T' must stand at index 10, so "2024-5-1T09:30" is refused although sscanf could read
    // it. "2024-05-01" becomes 20240501.
    if (t != 10 ||
        std::sscanf(text.substr(0, t).c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &extra) != 3) {
      return false;
    }
    date = y * 10000 + mo * 100 + d;
    if (!IsValidDate(date)) return false;
    clock = text.substr(t + 1);
  }
  int32_t hhmmss = 0;
  if (!ParseClock(clock, &hhmmss)) return false;
  const MDateTime when = MDateTime::FromLocal(date, hhmmss);
  if (!when.IsValid()) return false;
  *seconds = when.Seconds();
  return true;
}

int ReadNatsRecords(const NatsSourceOptions& options, const TakeRecord& take,
                    const volatile std::sig_atomic_t* stop) {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  natsSubscription* sub = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = natsConnection_ConnectTo(&nc, options.url.c_str());
  if (s == NATS_OK) s = natsConnection_JetStream(&js, nc, nullptr);
  if (s == NATS_OK) {
    jsSubOptions sub_options;
    jsSubOptions_Init(&sub_options);
    sub_options.Ordered = true;  // in the stream's order, gaps refetched by the library
    switch (options.from) {
      case NatsSourceOptions::From::kStart:
        sub_options.Config.DeliverPolicy = js_DeliverAll;
        break;
      case NatsSourceOptions::From::kSince:
        sub_options.Config.DeliverPolicy = js_DeliverByStartTime;
        sub_options.Config.OptStartTime = options.sinceSeconds * 1000000000LL;
        break;
      case NatsSourceOptions::From::kNew:
        sub_options.Config.DeliverPolicy = js_DeliverNew;
        break;
      case NatsSourceOptions::From::kLast:
        sub_options.Config.DeliverPolicy = js_DeliverLastPerSubject;
        break;
    }
    // A cluster that has just lost a node may still be choosing the stream's
    // leader: a few more tries before giving up.
    for (int attempt = 0; attempt < 6 && *stop == 0; ++attempt) {
      s = js_SubscribeSync(&sub, js, options.subject.c_str(), nullptr, &sub_options, &code);
      if (s != NATS_TIMEOUT && s != NATS_NO_RESPONDERS) break;
      std::fprintf(stderr, "zarnilisten: no answer from the stream yet (%s), trying again\n",
                   natsStatus_GetText(s));
      if (s == NATS_NO_RESPONDERS) nats_Sleep(1000);
    }
  }
  // The ordered consumer has the server's flow control: the server stops
  // sending while a window of bytes is unread (about 20 MB here). The
  // library's default bound of 65,536 pending messages lies inside that window
  // for 128-byte records, so a reader that falls behind, reading a day back
  // from its start, would be cut off as a slow consumer with most of the day
  // unread. The message count is left unbounded and the bytes bounded well
  // above the window; the window keeps what waits in memory small.
  if (s == NATS_OK) s = natsSubscription_SetPendingLimits(sub, -1, kPendingBytesLimit);
  if (s != NATS_OK) {
    std::fprintf(stderr, "zarnilisten: cannot read %s from %s: %s\n", options.subject.c_str(),
                 options.url.c_str(), natsStatus_GetText(s));
  } else {
    std::fprintf(stderr, "zarnilisten: reading %s from %s\n", options.subject.c_str(),
                 options.url.c_str());
  }
  int status = s == NATS_OK ? 0 : 1;
  // --last: the last records of the subjects, held until the consumer has
  // none pending, then those of the newest run handed on in number order.
  bool collecting = options.from == NatsSourceOptions::From::kLast;
  std::vector<LatestRecord> latest;
  bool more = true;
  const auto handLatest = [&] {
    collecting = false;
    uint64_t newest = 0;
    for (const LatestRecord& r : latest) newest = std::max(newest, r.run);
    std::sort(latest.begin(), latest.end(),
              [](const LatestRecord& a, const LatestRecord& b) { return a.sequence < b.sequence; });
    for (const LatestRecord& r : latest) {
      if (r.run == newest && more) more = take(r.record, r.sender, true);
    }
    latest.clear();
  };
  while (status == 0 && *stop == 0 && more) {
    natsMsg* msg = nullptr;
    s = natsSubscription_NextMsg(&msg, sub, 200);
    if (s == NATS_TIMEOUT) {
      if (collecting) handLatest();  // nothing (more) pending
      continue;
    }
    if (s != NATS_OK) {
      std::fprintf(stderr, "zarnilisten: reading from NATS failed: %s\n", natsStatus_GetText(s));
      status = 1;
      break;
    }
    if (natsMsg_GetDataLength(msg) != static_cast<int>(kBroadcastRecordSize)) {
      std::fprintf(stderr, "zarnilisten: message of %d bytes on %s ignored (not 128)\n",
                   natsMsg_GetDataLength(msg), natsMsg_GetSubject(msg));
    } else {
      const char* run = nullptr;
      if (natsMsgHeader_Get(msg, "Zarni-Run", &run) != NATS_OK) run = "";
      const std::string sender = "nats:" + UnitOfSubject(natsMsg_GetSubject(msg)) + "/" + run;
      const uint8_t* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
      if (collecting) {
        LatestRecord r;
        std::memcpy(r.record, data, sizeof r.record);
        std::memcpy(&r.sequence, data, sizeof r.sequence);
        r.run = std::strtoull(run, nullptr, 10);
        r.sender = sender;
        latest.push_back(r);
        jsMsgMetaData* meta = nullptr;
        if (natsMsg_GetMetaData(&meta, msg) == NATS_OK) {
          if (meta->NumPending == 0) handLatest();
          jsMsgMetaData_Destroy(meta);
        }
      } else {
        more = take(data, sender, false);
      }
    }
    natsMsg_Destroy(msg);
  }
  natsSubscription_Destroy(sub);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  return status;
}

}  // namespace zarnilisten
