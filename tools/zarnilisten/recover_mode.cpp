// zarnilisten's recovering mode: the UDP socket feeding a zarni::Receiver.
#include "recover_mode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/datagram_socket.h"
#include "zarni/receive.h"

namespace zarnilisten {

// The last colon divides the text, so "a:b:9000" gives host "a:b" and port 9000. An empty host, an
// empty port, trailing characters, port 0 or a port above 65535 gives false, with *host and *port
// left untouched.
bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || value == 0 || value > 65535) return false;
  *host = text.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

namespace {

// Writes 128 bytes per row in the table's own iteration order. An existing file is truncated at
// the open, so a failed write leaves it incomplete.
bool WriteTable(const zarni::Receiver& receiver, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = true;
  for (const auto& entry : receiver.Table()) {
    // After one failed write, ok stays false and the remaining rows are skipped.
    ok = ok && std::fwrite(entry.second.plain, 128, 1, out) == 1;
  }
  // fclose comes first in the test so that the file is closed even when ok is false; it also
  // reports errors from flushing buffered rows.
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int RunRecovering(uint32_t address, uint16_t udpPort, const uint8_t key[8], int32_t date,
                  const RecoverOptions& options, volatile std::sig_atomic_t* stop) {
  MDatagramSocket socket;
  int32_t result = socket.Open();
  if (result > 0) {
    // Asks for 4 MiB, as nothing reads the socket while the snapshot loop below runs.
    socket.SetReceiveBufferSize(4 << 20);
    result = socket.Bind(address, udpPort);
  }
  if (result < 0) {
    std::fprintf(stderr, "zarnilisten: cannot listen on port %u\n", udpPort);
    return 1;
  }
  std::fprintf(stderr, "zarnilisten: listening on port %u, recovering from %s:%u\n", udpPort,
               options.host.c_str(), options.port);

  zarni::ReceiverOptions receiveOptions;
  std::memcpy(receiveOptions.key, key, sizeof receiveOptions.key);
  receiveOptions.date = date;
  receiveOptions.host = options.host;
  receiveOptions.port = options.port;
  zarni::Receiver receiver(receiveOptions);
  // Datagrams that arrive meanwhile wait in the socket's buffer; the snapshot
  // and they meet by the rows' numbers.
  while (options.snapshot && *stop == 0 && !receiver.StartFromSnapshot()) {
    // The service is not there yet, or refused: try again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (options.snapshot) std::fprintf(stderr, "zarnilisten: snapshot taken\n");

  uint8_t buffer[2048];
  int status = 0;
  uint32_t saidCaughtUp = 0;
  bool said = false;
  // A stop during the snapshot loop skips this one, but the closing steps after it still run.
  while (*stop == 0) {
    MDatagramInfo info;
    const int32_t got = socket.Receive(buffer, sizeof buffer, 2, &info);
    if (got < 0) {
      std::fprintf(stderr, "zarnilisten: receiving failed\n");
      status = 1;
      break;
    }
    if (got > 0) receiver.TakeDatagram(buffer, static_cast<std::size_t>(got));
    // Polled on every turn, also when no datagram came (got is 0).
    receiver.Poll();
    // Says each highest number once: idle turns at 500 stay silent, 501 is announced again. The
    // said flag lets a first highest number of 0 through, which equals the initial saidCaughtUp.
    if (receiver.CaughtUp() && (!said || receiver.Highest() != saidCaughtUp)) {
      said = true;
      saidCaughtUp = receiver.Highest();
      std::fprintf(stderr, "zarnilisten: caught up to record %u of run %llu\n", saidCaughtUp,
                   static_cast<unsigned long long>(receiver.Run()));
    }
  }
  receiver.Finish();
  // A table that cannot be written changes the exit status, but the summary is still printed.
  if (!options.tableFile.empty() && !WriteTable(receiver, options.tableFile)) {
    std::fprintf(stderr, "zarnilisten: cannot write %s\n", options.tableFile.c_str());
    status = 1;
  }
  std::fprintf(stderr, "zarnilisten: %s\n", receiver.Summary().c_str());
  return status;
}

}  // namespace zarnilisten
