// zarnilisten — watches ZarniDCD's broadcast.
//
//   zarnilisten --port N [--address A] [--key HEX16] [--json] [--count N]
//               [--date YYYYMMDD]
//
// Listens on a UDP port (on every local address, or on --address), takes each
// 512-byte datagram apart into its records, undoes the record transform with
// the installation key (--key, else the default key), checks every checksum,
// follows the sequence numbers of every sender and prints one line per record:
// text, or one JSON object per line with --json. Lost records, bad checksums
// and malformed datagrams are reported on standard error as they are found.
// Ends after --count records, or on SIGINT / SIGTERM, with a one-line summary on
// standard error. With --nats the records come from the unit's NATS JetStream
// stream instead (nats_source.h), without the transform.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SrvUnit/broadcast/record_transform.h"
#include "foundation/datagram_socket.h"
#include "foundation/date_time.h"
#include "gbk_text.h"
#include "nats_source.h"
#include "record_decoder.h"
#include "sequence_tracker.h"
#include "zarni/broadcast.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
  uint16_t port = 0;
  uint32_t address = kAnyAddress;
  uint8_t key[8];
  bool json = false;
  uint64_t count = 0;  // 0: no limit
  int32_t date = 0;    // 0: the local date
  // With a URL: the records come from NATS, not UDP.
  zarnilisten::NatsSourceOptions nats;
};

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zarnilisten --port N [--address A] [--key HEX16] [--json] [--count N]\n"
               "                   [--date YYYYMMDD]\n"
               "       zarnilisten --nats URL [--subject S] [--from-start | --since TIME]\n"
               "                   [--json] [--count N]\n"
               "  --port N       UDP port of the broadcast (bytes 16-17 of dcdinfo.dat)\n"
               "  --address A    local IPv4 address to listen on (default: all)\n"
               "  --key HEX16    installation key, 16 hexadecimal digits\n"
               "                 (default: the built-in default key)\n"
               "  --json         one JSON object per record instead of text\n"
               "  --count N      stop after N records\n"
               "  --date D       guess the sender's transform date around D instead of\n"
               "                 the local date (for recorded or replayed traffic)\n"
               "  --nats URL     read the unit's JetStream stream (a comma list for a cluster)\n"
               "  --subject S    subject to read (default zarni.>)\n"
               "  --from-start   from the start of the stream (default: new records only)\n"
               "  --since TIME   from YYYY-MM-DDTHH:MM[:SS] or HH:MM[:SS] today, local time\n");
}

bool ParseNumber(const char* text, uint64_t max, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed > max) return false;
  *value = parsed;
  return true;
}

// 1 parsed, 0 help shown, -1 usage error.
int ParseOptions(int argc, char** argv, Options* options) {
  std::memcpy(options->key, kDefaultInstallKey, sizeof options->key);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--port" && hasValue) {
      if (!ParseNumber(argv[++i], 65535, &number) || number == 0) {
        std::fprintf(stderr, "zarnilisten: --port needs a port 1-65535\n");
        return -1;
      }
      options->port = static_cast<uint16_t>(number);
    } else if (arg == "--address" && hasValue) {
      if (!ParseIPv4Address(argv[++i], &options->address)) {
        std::fprintf(stderr, "zarnilisten: --address needs a dotted IPv4 address\n");
        return -1;
      }
    } else if (arg == "--key" && hasValue) {
      if (!ParseInstallKey(argv[++i], options->key)) {
        std::fprintf(stderr, "zarnilisten: --key needs exactly 16 hexadecimal digits\n");
        return -1;
      }
    } else if (arg == "--count" && hasValue) {
      if (!ParseNumber(argv[++i], UINT64_MAX, &number)) {
        std::fprintf(stderr, "zarnilisten: --count needs a number\n");
        return -1;
      }
      options->count = number;
    } else if (arg == "--date" && hasValue) {
      if (!ParseNumber(argv[++i], 99991231, &number) ||
          !IsValidDate(static_cast<int32_t>(number))) {
        std::fprintf(stderr, "zarnilisten: --date needs a date YYYYMMDD\n");
        return -1;
      }
      options->date = static_cast<int32_t>(number);
    } else if (arg == "--nats" && hasValue) {
      options->nats.url = argv[++i];
    } else if (arg == "--subject" && hasValue) {
      options->nats.subject = argv[++i];
    } else if (arg == "--from-start") {
      options->nats.from = zarnilisten::NatsSourceOptions::From::kStart;
    } else if (arg == "--since" && hasValue) {
      options->nats.from = zarnilisten::NatsSourceOptions::From::kSince;
      if (!zarnilisten::ParseSinceTime(argv[++i], &options->nats.sinceSeconds)) {
        std::fprintf(stderr, "zarnilisten: --since needs YYYY-MM-DDTHH:MM[:SS] or HH:MM[:SS]\n");
        return -1;
      }
    } else {
      std::fprintf(stderr, "zarnilisten: unknown or incomplete option %s\n", arg.c_str());
      Usage(stderr);
      return -1;
    }
  }
  if (options->port == 0 && options->nats.url.empty()) {
    std::fprintf(stderr, "zarnilisten: --port is required\n");
    Usage(stderr);
    return -1;
  }
  return 1;
}

struct Totals {
  uint64_t records = 0;
  uint64_t badChecksums = 0;
  uint64_t badDatagrams = 0;
};

class Listener {
 public:
  explicit Listener(const Options& options) : options_(options), guess_(options.key) {}

  // One datagram; false once --count records have been taken.
  bool Take(const uint8_t* data, int32_t length, const MDatagramInfo& info) {
    const std::string sender = zarnilisten::SenderText(info.fromAddress, info.fromPort);
    if (length != static_cast<int32_t>(kBroadcastDatagramSize)) {
      ++totals_.badDatagrams;
      std::fprintf(stderr, "zarnilisten: datagram of %d bytes from %s ignored (not 512)\n", length,
                   sender.c_str());
      return true;
    }
    for (int slot = 0; slot < kBroadcastSlots; ++slot) {
      const uint8_t* raw = data + slot * kBroadcastRecordSize;
      if (BroadcastSlotIsEmpty(raw)) continue;
      TakeRecord(raw, sender);
      if (options_.count != 0 && totals_.records >= options_.count) return false;
    }
    return true;
  }

  // A record from NATS: as built, without the transform; false after --count.
  bool TakePlain(const uint8_t* raw, const std::string& sender) {
    plain_ = true;
    trackers_.try_emplace(sender, zarnilisten::SequenceTracker::kNatsLateWindow, false);
    TakeRecord(raw, sender);
    return options_.count == 0 || totals_.records < options_.count;
  }

  void Finish() {
    for (auto& [sender, tracker] : trackers_) {
      std::vector<zarnilisten::LostRange> lost;
      tracker.Finish(&lost);
      ReportLost(sender, lost);
    }
    uint64_t lost = 0;
    uint64_t gaps = 0;
    uint64_t duplicates = 0;
    for (const auto& [sender, tracker] : trackers_) {
      lost += tracker.LostCount();
      gaps += tracker.GapCount();
      duplicates += tracker.Duplicates();
    }
    std::fprintf(stderr,
                 "zarnilisten: %llu records, %llu lost in %llu gaps, %llu bad checksums, "
                 "%llu duplicates, %llu malformed datagrams\n",
                 static_cast<unsigned long long>(totals_.records),
                 static_cast<unsigned long long>(lost), static_cast<unsigned long long>(gaps),
                 static_cast<unsigned long long>(totals_.badChecksums),
                 static_cast<unsigned long long>(duplicates),
                 static_cast<unsigned long long>(totals_.badDatagrams));
  }

 private:
  void TakeRecord(const uint8_t* raw, const std::string& sender) {
    ++totals_.records;
    uint8_t record[kBroadcastRecordSize];
    std::memcpy(record, raw, sizeof record);
    uint32_t sequence;
    std::memcpy(&sequence, record, sizeof sequence);

    std::vector<zarnilisten::LostRange> lost;
    trackers_[sender].Observe(sequence, &lost);
    ReportLost(sender, lost);

    int32_t date = 0;
    const int32_t around = options_.date != 0 ? options_.date : LocalDateNow();
    if (plain_ ? BroadcastChecksum(record) != record[kBroadcastChecksumOffset]
               : !guess_.Undo(record, around, &date)) {
      ++totals_.badChecksums;
      if (options_.json) {
        std::printf("{\"seq\":%u,\"kind\":\"bad\",\"reason\":\"checksum\",\"from\":%s}\n", sequence,
                    zarnilisten::JsonString(sender).c_str());
      } else {
        std::printf("#%u bad checksum from %s\n", sequence, sender.c_str());
      }
      std::fflush(stdout);
      return;
    }
    if (!plain_ && date != lastDate_) {
      std::fprintf(stderr, "zarnilisten: records of %s use the transform of %d\n", sender.c_str(),
                   date);
      lastDate_ = date;
    }
    const std::string line = options_.json ? zarnilisten::RecordJson(record, sender)
                                           : zarnilisten::RecordText(record, sender);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  void ReportLost(const std::string& sender, const std::vector<zarnilisten::LostRange>& lost) {
    for (const zarnilisten::LostRange& range : lost) {
      if (range.first == range.last) {
        std::fprintf(stderr, "zarnilisten: record %u from %s lost\n", range.first, sender.c_str());
      } else {
        std::fprintf(stderr, "zarnilisten: records %u-%u from %s lost\n", range.first, range.last,
                     sender.c_str());
      }
    }
  }

  const Options& options_;
  zarnilisten::TransformGuess guess_;
  std::map<std::string, zarnilisten::SequenceTracker> trackers_;
  Totals totals_;
  int32_t lastDate_ = 0;
  bool plain_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed <= 0) return parsed == 0 ? 0 : 2;

  if (!options.nats.url.empty()) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    Listener listener(options);
    const int status = zarnilisten::ReadNatsRecords(
        options.nats,
        [&](const uint8_t* record, const std::string& sender) {
          return listener.TakePlain(record, sender);
        },
        &g_stop);
    listener.Finish();
    return status;
  }

  MDatagramSocket socket;
  int32_t result = socket.Open();
  if (result > 0) {
    socket.SetReceiveBufferSize(4 << 20);
    result = socket.Bind(options.address, options.port);
  }
  if (result < 0) {
    std::fprintf(stderr, "zarnilisten: cannot listen on %s:%u\n",
                 FormatIPv4Address(options.address).c_str(), options.port);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::fprintf(stderr, "zarnilisten: listening on %s:%u\n",
               FormatIPv4Address(options.address).c_str(), options.port);

  Listener listener(options);
  uint8_t buffer[2048];
  int status = 0;
  while (g_stop == 0) {
    MDatagramInfo info;
    const int32_t got = socket.Receive(buffer, sizeof buffer, 200, &info);
    if (got == 0) continue;
    if (got < 0) {
      std::fprintf(stderr, "zarnilisten: receiving failed\n");
      status = 1;
      break;
    }
    if (!listener.Take(buffer, got, info)) break;
  }
  listener.Finish();
  return status;
}
