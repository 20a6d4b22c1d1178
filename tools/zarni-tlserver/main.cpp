// zarni-tlserver: a TL (arbitrage) data server speaking the 491-byte protocol,
// with fault modes for tests. See README.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fault.h"
#include "server.h"
#include "zarni_build/package_version.h"

namespace {

// Reads the command line into ServerOptions and starts a TLServer, whose Run then holds the
// process. Options are taken from left to right, so a later one overrides an earlier one. The
// first that is unknown or has a bad value ends the program with status 2, before a server exists.
// Modes and scopes go through the control file's parsers, so both places accept the same words.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zarni-tlserver [--port N] [--address A] [--seed N] [--step-ms N]\n"
               "                      [--fault MODE] [--scope SCOPE] [--slow-ms N]\n"
               "                      [--control FILE] [--verbose]\n"
               "       zarni-tlserver --help | --version\n"
               "\n"
               "A TL data server for tests: serves generated TL items and files to the\n"
               "transcoder's TL client ([TLData] of zarnidcd.ini), and can play faults.\n"
               "\n"
               "  MODE   none refuse close short direction slow older garbage length\n"
               "  SCOPE  all items files header entries:A-B item:CODE\n");
}

bool Number(const char* text, unsigned long minimum, unsigned long maximum, unsigned long* out) {
  // A null text means that the option was the last argument. The minus sign is refused here
  // because strtoul would accept "-1" and wrap it to a huge value.
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value < minimum || value > maximum) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (PrintVersionOption(argc, argv, "zarni-tlserver")) return 0;
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // The next argument is only a candidate: --help and --verbose do not use it, and the other
    // options treat null as an error.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    bool ok = true;
    if (option == "-h" || option == "--help") {
      Usage(stdout);
      return 0;
    } else if (option == "--verbose") {
      options.verbose = true;
      continue;
    } else if (option == "--port") {
      ok = Number(value, 0, 65535, &number);
      // The cast loses nothing: Number has checked the range, and after a failure number is still
      // 0 and the program ends below.
      options.port = static_cast<uint16_t>(number);
    } else if (option == "--address") {
      ok = value != nullptr;
      if (ok) options.address = value;
    } else if (option == "--seed") {
      ok = Number(value, 0, 0xFFFFFFFFul, &number);
      options.seed = static_cast<uint32_t>(number);
    } else if (option == "--step-ms") {
      ok = Number(value, 1, 86400000, &number);
      options.stepMs = static_cast<uint32_t>(number);
    } else if (option == "--fault") {
      ok = value != nullptr && ParseFaultMode(value, &options.faults.mode);
    } else if (option == "--scope") {
      ok = value != nullptr && ParseFaultScope(value, &options.faults.scope);
    } else if (option == "--slow-ms") {
      ok = Number(value, 0, 600000, &number);
      options.faults.slowMs = static_cast<uint32_t>(number);
    } else if (option == "--control") {
      ok = value != nullptr;
      if (ok) options.controlPath = value;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "zarni-tlserver: bad option %s%s%s\n", option.c_str(),
                   value != nullptr ? " " : "", value != nullptr ? value : "");
      Usage(stderr);
      return 2;
    }
    // Skips the value just used; --verbose has none and continues before this step.
    ++i;
  }
  TLServer server(options);
  return server.Run();
}
