// The TL server's fault modes, the requests they hit, and the control file
// through which they are switched while the server runs.
//
// Control file: lines "key = value" (keys fault, scope, slow-ms; '#' or ';'
// starts a comment line). It is read before every reply and every 100 ms by
// the accept loop; its keys override the command line, and a missing file
// means the command line's settings. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "zarni/tl.h"

enum class FaultMode : uint8_t {
  kNone,       // answer every request properly
  kRefuse,     // no listening socket: connects are refused; open connections are closed
  kClose,      // send half of the reply, then close the connection
  kShort,      // send only the first 200 bytes of the reply, keep the connection
  kDirection,  // a whole reply whose direction byte is 1, not 2
  kSlow,       // wait slow-ms before the reply (beyond the client's time-outs)
  kOlder,      // item values and stamp of ten minutes (at least one step) earlier
  kGarbage,    // 491 random bytes with direction 2: random lengths, codes, doubles
  kLength,     // the whole reply, declaring a payload length of 0xFFFFFFFF
};

struct FaultScope {
  enum Kind : uint8_t { kAll, kItems, kFiles, kHeader, kEntries, kItem };
  Kind kind = kAll;
  int first = 0;  // kEntries: entry numbers first … last
  int last = 0;
  char code[6] = {};  // kItem: this item code only
};

struct FaultSettings {
  FaultMode mode = FaultMode::kNone;
  FaultScope scope;
  uint32_t slowMs = 2500;
};

bool ParseFaultMode(const std::string& text, FaultMode* out);
// all | items | files | header | entries:A-B | item:CODE
bool ParseFaultScope(const std::string& text, FaultScope* out);
const char* FaultModeName(FaultMode mode);

// True when the fault hits this request.
bool FaultApplies(const FaultScope& scope, const TLMessage& request);

// The settings of the control file over `base`; lines that do not parse are
// described in *problems (when not null) and ignored.
FaultSettings ReadControlFile(const std::string& path, const FaultSettings& base,
                              std::string* problems);
