// Reading ZarniDCD's records from its NATS JetStream stream instead of UDP:
// an ordered consumer on a subject (default every unit, "zarni.>"), from
// now on, from the start of the stream or from a point in time, paced by the
// server's flow control so that a whole day reads back. Each message
// carries one record as built by the unit, before the day's transform, so it
// needs no key; its headers name the unit's numbering (docs/nats.md).
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

namespace zarnilisten {

struct NatsSourceOptions {
  std::string url;  // one or a comma list of nats:// URLs
  std::string subject = "zarni.>";
  // kLast: the last record of every subject of the newest run first (in the
  // order of their numbers), then the live ones.
  enum class From { kNew, kStart, kSince, kLast } from = From::kNew;
  int64_t sinceSeconds = 0;  // seconds since the epoch, with From::kSince
};

// --since TIME: "YYYY-MM-DDTHH:MM[:SS]" or "HH:MM[:SS]" (today), local time.
bool ParseSinceTime(const std::string& text, int64_t* seconds);

// One record (128 bytes) and the numbering it belongs to ("nats:<subject's
// unit>/<run>"); `latest`: one of --last's records before the live ones.
// False to stop reading.
using TakeRecord =
    std::function<bool(const uint8_t* record, const std::string& sender, bool latest)>;

// Reads until take says stop or *stop is set; 0, or 1 when the stream cannot be
// read (reported on standard error).
int ReadNatsRecords(const NatsSourceOptions& options, const TakeRecord& take,
                    const volatile std::sig_atomic_t* stop);

}  // namespace zarnilisten
