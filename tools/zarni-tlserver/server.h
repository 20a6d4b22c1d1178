// TLServer: a TL data server for tests and demonstrations. It listens on one
// TCP port, serves each connection on a thread of its own, answers every
// 491-byte request with one 491-byte reply (file entries, the header, item
// values from tl_content.h) and applies the fault mode in force to the
// requests in its scope. The fault settings are read from the control file
// before every reply, so a switch takes effect with the next request.
//
// Run blocks until the process ends; its state is shared by the connection
// threads under one mutex (faults) and is otherwise read-only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "fault.h"
#include "foundation/tcp_client.h"
#include "zarni/tl.h"

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 18000;
  uint32_t seed = 1;
  uint32_t stepMs = 1000;
  FaultSettings faults;     // from the command line
  std::string controlPath;  // empty: no control file
  bool verbose = false;
};

class TLServer {
 public:
  explicit TLServer(const ServerOptions& options) : options_(options) {}

  // 1 when the port cannot be listened on; otherwise it does not return.
  int Run();

  // The reply to a request without any fault; `older` moves item values ten
  // minutes (at least one step) back.
  TLMessage Answer(const TLMessage& request, bool older) const;

 private:
  FaultSettings CurrentFaults();
  void Serve(MTcpClient* connection, uint64_t id);
  void Print(const std::string& line);

  ServerOptions options_;
  std::mutex mutex_;  // the control file's last problems, and standard output
  std::string lastProblems_;
};
