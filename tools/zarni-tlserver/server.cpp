// The TL server's accept loop, its connections and its replies.
#include "server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "foundation/error_code.h"
#include "tl_content.h"

namespace {

// Accepts connections and answers each one's requests on a detached thread, bending replies to the
// fault mode in force. Run re-reads the faults each round to close or reopen the listening socket.
// Serve re-reads them for each request, builds a reply with Answer or GarbageReply, then alters
// its fields, length or timing before sending. The threads share the TLServer: options_ is only
// read, while mutex_ guards lastProblems_ and standard output. Because the threads are detached,
// the TLServer has to outlive them, which holds as Run does not leave its loop.
constexpr uint32_t kAcceptWaitMs = 100;
constexpr uint32_t kShortReplyBytes = 200;
// Half of 491 in whole bytes is 245, so the client gets the start of a reply and then the end of
// the connection.
constexpr uint32_t kCloseAfterBytes = kTLMessageSize / 2;
constexpr int64_t kOlderMs = 10 * 60 * 1000;

int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Accepts the 24 codes from "010100" to "040600": second digit 1 to 4, fourth digit 1 to 6, the
// others '0'.
bool IsItemCode(const uint8_t* code) {
  return code[0] == '0' && code[1] >= '1' && code[1] <= '4' && code[2] == '0' && code[3] >= '1' &&
         code[3] <= '6' && code[4] == '0' && code[5] == '0';
}

int EntryNumber(const TLMessage& request) {
  int number = 0;
  for (int i = 0; i < 3; ++i) {
    const uint8_t c = request.payload[i];
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  // Unlike the parser of the same name in fault.cpp, this one also refuses numbers past the last
  // entry, so MakeEntry gets a valid index.
  return number < kTLEntryCount ? number : -1;
}

const char* CommandName(uint8_t command) {
  switch (command) {
    case kTLCommandFileEntry:
      return "entry";
    case kTLCommandFileHeader:
      return "header";
    case kTLCommandItemValue:
      return "item";
    default:
      return "unknown";
  }
}

// 491 random bytes that pass as a reply: direction 2, any length, and for an
// item request now and then the requested code, so that random doubles get
// through to the client's consumer.
TLMessage GarbageReply(const TLMessage& request, std::mt19937_64& random) {
  TLMessage reply;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&reply);
  for (std::size_t i = 0; i < sizeof reply; i += 8) {
    const uint64_t r = random();
    // 491 is 61 × 8 + 3, so the last round copies 3 bytes and does not write past the reply.
    std::memcpy(bytes + i, &r, sizeof reply - i < 8 ? sizeof reply - i : 8);
  }
  // Set after the fill, which has overwritten this byte too.
  reply.direction = kTLReply;
  if (request.command == kTLCommandItemValue && (random() & 1) != 0) {
    // A length the message can hold, so that these reach the client's consumer.
    std::memcpy(reply.payload, request.payload, 6);
    reply.payloadLength = static_cast<uint32_t>(random() % (kTLPayloadSize + 1));
  }
  return reply;
}

}  // namespace

TLMessage TLServer::Answer(const TLMessage& request, bool older) const {
  TLMessage reply;
  // With everything zeroed first, an unknown command, entry or item code still gets a full-size
  // reply, with payload length 0.
  std::memset(&reply, 0, sizeof reply);
  reply.direction = kTLReply;
  reply.command = request.command;
  reply.one = 1;
  if (request.command == kTLCommandFileEntry) {
    const int entry = EntryNumber(request);
    if (entry >= 0) {
      const TLFileEntry content = tlcontent::MakeEntry(options_.seed, entry);
      std::memcpy(reply.payload, &content, sizeof content);
      reply.payloadLength = sizeof content;
    }
  } else if (request.command == kTLCommandFileHeader) {
    const TLFileHeader content = tlcontent::MakeHeader(options_.seed);
    std::memcpy(reply.payload, &content, sizeof content);
    reply.payloadLength = sizeof content;
  } else if (request.command == kTLCommandItemValue && IsItemCode(request.payload)) {
    int64_t tick = tlcontent::TickAt(NowUnixMs(), options_.stepMs);
    if (older) {
      // With steps of 1000 ms this is 600 ticks. A step longer than ten minutes gives 0, and one
      // tick is taken instead so that the value is still an earlier one.
      const int64_t back = kOlderMs / options_.stepMs;
      tick -= back > 0 ? back : 1;
    }
    const TLDataRecord record = tlcontent::MakeItem(
        options_.seed, reinterpret_cast<const char*>(request.payload), tick, options_.stepMs);
    std::memcpy(reply.payload, &record, sizeof record);
    reply.payloadLength = sizeof record;
  }
  return reply;
}

FaultSettings TLServer::CurrentFaults() {
  std::string problems;
  const FaultSettings settings = ReadControlFile(options_.controlPath, options_.faults, &problems);
  bool report = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The file is read many times a second, so a problem is printed only when the text changes. A
    // corrected file stores the empty text, and the same mistake made later is reported again.
    if (problems != lastProblems_) {
      lastProblems_ = problems;
      report = !problems.empty();
    }
  }
  if (report) std::fprintf(stderr, "%s", problems.c_str());
  return settings;
}

void TLServer::Print(const std::string& line) {
  // Keeps lines of different connections whole. The mutex is not recursive, so Print must not be
  // called while it is held.
  std::lock_guard<std::mutex> hold(mutex_);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void TLServer::Serve(MTcpClient* raw, uint64_t id) {
  // Takes over the pointer released by Run, so every way out of this function destroys the
  // connection.
  std::unique_ptr<MTcpClient> connection(raw);
  // A generator per connection needs no lock, and the same seed and connection number give the
  // same random sequence.
  std::mt19937_64 random(options_.seed * 0x9E3779B97F4A7C15ull + id);
  TLMessage request;
  while (connection->Receive(&request, sizeof request, nullptr) == 1) {
    const FaultSettings faults = CurrentFaults();
    // An open connection notices the refuse mode when its next request arrives, and drops that
    // request unanswered.
    if (faults.mode == FaultMode::kRefuse || request.direction != kTLRequest) break;
    const bool hit = faults.mode != FaultMode::kNone && FaultApplies(faults.scope, request);
    const FaultMode mode = hit ? faults.mode : FaultMode::kNone;
    if (options_.verbose) {
      Print("connection " + std::to_string(id) + ": " + CommandName(request.command) +
            (hit ? std::string(" (fault ") + FaultModeName(mode) + ")" : ""));
    }
    TLMessage reply = mode == FaultMode::kGarbage ? GarbageReply(request, random)
                                                  : Answer(request, mode == FaultMode::kOlder);
    uint32_t length = sizeof reply;
    switch (mode) {
      case FaultMode::kClose:
        connection->Send(&reply, kCloseAfterBytes);
        return;
      case FaultMode::kShort:
        // The connection stays open, so the client waits for the remaining 291 bytes while this
        // loop waits for its next request.
        length = kShortReplyBytes;
        break;
      case FaultMode::kDirection:
        reply.direction = kTLRequest;
        break;
      case FaultMode::kLength:
        reply.payloadLength = 0xFFFFFFFFu;
        break;
      case FaultMode::kSlow:
        // Delays this connection alone. The reply was built before the wait, so an item value is
        // older by slowMs when it leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(faults.slowMs));
        break;
      // kOlder and kGarbage took effect when the reply was built, and kRefuse has already left the
      // loop.
      default:
        break;
    }
    if (connection->Send(&reply, length) != 1) break;
  }
}

int TLServer::Run() {
  MTcpListener listener;
  int32_t rc = listener.Listen(options_.address.c_str(), options_.port);
  if (rc != 1) {
    std::fprintf(stderr, "zarni-tlserver: cannot listen on %s:%u: %s\n", options_.address.c_str(),
                 static_cast<unsigned>(options_.port), std::strerror(MErrorCode::ToErrno(rc)));
    return 1;
  }
  // Kept for reopening: if port 0 was asked for, the listener comes back on the port printed here
  // and not on a new one.
  const uint16_t port = listener.Port();
  Print("zarni-tlserver listening on " + options_.address + ":" + std::to_string(port) + " seed " +
        std::to_string(options_.seed));
  uint64_t connections = 0;
  bool refusing = false;
  for (;;) {
    const FaultSettings faults = CurrentFaults();
    const bool refuse = faults.mode == FaultMode::kRefuse;
    if (refuse && !refusing) {
      listener.Close();
      refusing = true;
      Print("refusing connections");
    } else if (!refuse && refusing) {
      // If the port cannot be taken again, refusing stays true and the next round, 100 ms later,
      // tries once more.
      if (listener.Listen(options_.address.c_str(), port) == 1) {
        refusing = false;
        Print("accepting connections");
      }
    }
    if (refusing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptWaitMs));
      continue;
    }
    auto connection = std::make_unique<MTcpClient>();
    rc = listener.Accept(connection.get(), kAcceptWaitMs);
    if (rc != 1) {
      // EAGAIN means that the wait passed without a connection. Other errors may return at once,
      // and the pause keeps the loop from spinning.
      if (rc != MErrorCode::FromErrno(EAGAIN))
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptWaitMs));
      continue;
    }
    const uint64_t id = ++connections;
    if (options_.verbose) Print("connection " + std::to_string(id) + " accepted");
    // Ownership goes to Serve with release(); the unique_ptr here must not destroy the connection
    // as well.
    std::thread(&TLServer::Serve, this, connection.release(), id).detach();
  }
}
