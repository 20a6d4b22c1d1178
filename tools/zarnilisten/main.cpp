// zarnilisten — watches ZarniDCD's broadcast.
//
//   zarnilisten --port N [--address A] [--key HEX16] [--json] [--count N]
//               [--date YYYYMMDD] [--code CODE]
//
// Listens on a UDP port (on every local address, or on --address) and hands
// each datagram to the Listener (listener.h), which takes it apart, checks it
// and prints its records: text, or one JSON object per line with --json; only
// the records of one instrument with --code. Ends after --count records, or on
// SIGINT / SIGTERM, with a one-line summary on standard error. With --nats the
// records come from the unit's NATS JetStream stream instead (nats_source.h),
// without the transform.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SrvUnit/broadcast/record_transform.h"
#include "foundation/datagram_socket.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"
#include "listener.h"
#include "nats_source.h"
#include "record_decoder.h"
#include "recover_mode.h"
#include "zarni_build/package_version.h"

namespace {

// The handler does no more than set this flag, as a signal may interrupt almost any call. The UDP
// loop in main polls it, and the NATS and recovery modes are given its address.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Filled by ParseOptions. The fields also choose the mode: main looks at nats.url first, then at
// recover.host, and listens on UDP itself when both are empty.
struct Options {
  uint16_t port = 0;
  uint32_t address = kAnyAddress;
  zarnilisten::ListenOptions listen;
  // With a URL: the records come from NATS, not UDP.
  zarnilisten::NatsSourceOptions nats;
  // With a service: every gap filled from the unit's recovery service.
  zarnilisten::RecoverOptions recover;
};

void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: zarnilisten --port N [--address A] [--key HEX16] [--json] [--count N]\n"
      "                   [--date YYYYMMDD] [--code CODE]\n"
      "       zarnilisten --port N --recover HOST:PORT [--snapshot] [--table FILE]\n"
      "                   [--address A] [--key HEX16] [--date YYYYMMDD]\n"
      "       zarnilisten --nats URL [--subject S] [--from-start | --since TIME | --last]\n"
      "                   [--json] [--count N] [--code CODE]\n"
      "       zarnilisten --help | --version\n"
      "\n"
      "Shows the records of a ZarniDCD broadcast (or of its NATS stream), one per\n"
      "line, and reports lost records (sequence gaps) and bad checksums.\n"
      "\n"
      "  --port N       UDP port of the broadcast (bytes 16-17 of dcdinfo.dat)\n"
      "  --address A    local IPv4 address to listen on (default: all)\n"
      "  --key HEX16    installation key, 16 hexadecimal digits\n"
      "                 (default: the built-in default key)\n"
      "  --json         one JSON object per record instead of text\n"
      "  --count N      stop after N records shown\n"
      "  --date D       guess the sender's transform date around D instead of\n"
      "                 the local date (for recorded or replayed traffic)\n"
      "  --code CODE    show only the records of this instrument code (as the\n"
      "                 sender's bytes, or in UTF-8 for a GBK code)\n"
      "  --recover H:P  fill every gap from the unit's recovery service ([Recovery]\n"
      "                 Port); prints no records, only the summary\n"
      "  --snapshot     with --recover: start from a snapshot of every row\n"
      "  --table FILE   with --recover: write the rows' records to FILE at the end\n"
      "  --nats URL     read the unit's JetStream stream (a comma list for a cluster)\n"
      "  --subject S    subject to read (default zarni.>)\n"
      "  --from-start   from the start of the stream (default: new records only)\n"
      "  --last         the last record of every subject of the newest run first,\n"
      "                 then the live ones\n"
      "  --since TIME   from YYYY-MM-DDTHH:MM[:SS] or HH:MM[:SS] today, local time\n");
}

// Accepts a decimal number up to max that takes up the whole text; *value is left alone on
// failure. With max 65535, "70000" fails the range test and "12x" fails because parsing stops at
// the x.
bool ParseNumber(const char* text, uint64_t max, uint64_t* value) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  // The minus sign needs its own test, since strtoull turns "-1" into the largest value instead of
  // refusing it.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed > max) return false;
  *value = parsed;
  return true;
}

// 1 parsed, 0 help shown, -1 usage error.
int ParseOptions(int argc, char** argv, Options* options) {
  std::memcpy(options->listen.key, kDefaultInstallKey, sizeof options->listen.key);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Guards every ++i below. An option that needs a value but stands last matches no branch and
    // ends in the final else as incomplete.
    const bool hasValue = i + 1 < argc;
    uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--json") {
      options->listen.json = true;
    } else if (arg == "--port" && hasValue) {
      // 0 is refused here because a port of 0 means "not given" in the check after the loop.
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
      if (!ParseInstallKey(argv[++i], options->listen.key)) {
        std::fprintf(stderr, "zarnilisten: --key needs exactly 16 hexadecimal digits\n");
        return -1;
      }
    } else if (arg == "--count" && hasValue) {
      // With UINT64_MAX as the bound, only errno can reveal a number that is too large; 0 is
      // accepted and means no limit.
      if (!ParseNumber(argv[++i], UINT64_MAX, &number)) {
        std::fprintf(stderr, "zarnilisten: --count needs a number\n");
        return -1;
      }
      options->listen.count = number;
    } else if (arg == "--date" && hasValue) {
      // The bound is tested first so that the cast to int32_t cannot change the number before
      // IsValidDate sees it.
      if (!ParseNumber(argv[++i], 99991231, &number) ||
          !IsValidDate(static_cast<int32_t>(number))) {
        std::fprintf(stderr, "zarnilisten: --date needs a date YYYYMMDD\n");
        return -1;
      }
      options->listen.date = static_cast<int32_t>(number);
    } else if (arg == "--recover" && hasValue) {
      if (!zarnilisten::ParseHostPort(argv[++i], &options->recover.host, &options->recover.port)) {
        std::fprintf(stderr, "zarnilisten: --recover needs HOST:PORT\n");
        return -1;
      }
    } else if (arg == "--snapshot") {
      options->recover.snapshot = true;
    } else if (arg == "--table" && hasValue) {
      options->recover.tableFile = argv[++i];
    } else if (arg == "--nats" && hasValue) {
      options->nats.url = argv[++i];
    } else if (arg == "--subject" && hasValue) {
      options->nats.subject = argv[++i];
    } else if (arg == "--from-start") {
      // --from-start, --last and --since write the same field, so the last one given wins.
      options->nats.from = zarnilisten::NatsSourceOptions::From::kStart;
    } else if (arg == "--last") {
      options->nats.from = zarnilisten::NatsSourceOptions::From::kLast;
    } else if (arg == "--since" && hasValue) {
      options->nats.from = zarnilisten::NatsSourceOptions::From::kSince;
      if (!zarnilisten::ParseSinceTime(argv[++i], &options->nats.sinceSeconds)) {
        std::fprintf(stderr, "zarnilisten: --since needs YYYY-MM-DDTHH:MM[:SS] or HH:MM[:SS]\n");
        return -1;
      }
    } else if (arg == "--code" && hasValue) {
      options->listen.code = argv[++i];
      // An empty code would mean no filter, so a script passing an unset variable would get every
      // instrument instead of an error.
      if (options->listen.code.empty()) {
        std::fprintf(stderr, "zarnilisten: --code needs an instrument code\n");
        return -1;
      }
    } else {
      std::fprintf(stderr, "zarnilisten: unknown or incomplete option %s\n", arg.c_str());
      Usage(stderr);
      return -1;
    }
  }
  // Checked after the loop, so that --snapshot or --table may stand before --recover on the
  // command line.
  if ((options->recover.snapshot || !options->recover.tableFile.empty()) &&
      options->recover.host.empty()) {
    std::fprintf(stderr, "zarnilisten: --snapshot and --table need --recover\n");
    return -1;
  }
  // Only NATS does without a port; the recovery mode is handed the port as well.
  if (options->port == 0 && options->nats.url.empty()) {
    std::fprintf(stderr, "zarnilisten: --port is required\n");
    Usage(stderr);
    return -1;
  }
  return 1;
}

// Why a socket call failed: the system's own text.
std::string ReasonOf(int32_t code) {
  const int err = MErrorCode::ToErrno(code);
  // A code with no errno behind it gets the text of MErrorCode instead.
  return err != 0 ? std::string(std::strerror(err)) : MErrorCode::GetText(code);
}

}  // namespace

// Picks one of three sources and runs it to its end. The exit status is 0 after a normal end, help
// or version, 2 for a usage error and 1 when UDP listening or receiving fails; the NATS and
// recovery modes supply their own status.
int main(int argc, char** argv) {
  if (PrintVersionOption(argc, argv, "zarnilisten")) return 0;
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed <= 0) return parsed == 0 ? 0 : 2;

  if (!options.nats.url.empty()) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    zarnilisten::Listener listener(options.listen);
    const int status = zarnilisten::ReadNatsRecords(
        options.nats,
        [&](const uint8_t* record, const std::string& sender, bool latest) {
          return listener.TakePlain(record, sender, latest);
        },
        &g_stop);
    // Runs whatever the status, so records read before a failure are still summed up.
    listener.Finish();
    return status;
  }

  if (!options.recover.host.empty()) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Of the listen options only the key and the date are handed on; --json, --count and --code
    // have no effect in this mode.
    return zarnilisten::RunRecovering(options.address, options.port, options.listen.key,
                                      options.listen.date, options.recover, &g_stop);
  }

  MDatagramSocket socket;
  int32_t result = socket.Open();
  if (result > 0) {
    // Asked for before Bind, so that it comes ahead of the first datagrams; 4 << 20 is 4,194,304
    // bytes, or 8192 payloads of 512 bytes.
    socket.SetReceiveBufferSize(4 << 20);
    result = socket.Bind(options.address, options.port);
  }
  if (result < 0) {
    std::fprintf(stderr, "zarnilisten: cannot listen on %s:%u: %s\n",
                 FormatIPv4Address(options.address).c_str(), options.port,
                 ReasonOf(result).c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::fprintf(stderr, "zarnilisten: listening on %s:%u\n",
               FormatIPv4Address(options.address).c_str(), options.port);

  zarnilisten::Listener listener(options.listen);
  // Must stay larger than the 512 bytes of a broadcast datagram: one of 600 bytes then arrives as
  // 600 and is counted as malformed, where a 512-byte buffer would cut it to a length that passes.
  uint8_t buffer[2048];
  int status = 0;
  while (g_stop == 0) {
    MDatagramInfo info;
    // The limited wait lets the loop return to g_stop when nothing is being sent; a result of 0
    // carries no datagram.
    const int32_t got = socket.Receive(buffer, sizeof buffer, 200, &info);
    if (got == 0) continue;
    // Leaves the loop rather than the function, so Finish still prints the summary.
    if (got < 0) {
      std::fprintf(stderr, "zarnilisten: receiving failed: %s\n", ReasonOf(got).c_str());
      status = 1;
      break;
    }
    // False means the --count limit is reached, which is a normal end with status 0.
    if (!listener.Take(buffer, got, zarnilisten::SenderText(info.fromAddress, info.fromPort))) {
      break;
    }
  }
  listener.Finish();
  return status;
}
