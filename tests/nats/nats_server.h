// A real nats-server with JetStream on loopback for the tests: one node or a
// node of a three-node cluster, its storage and log in the test's directory.
// Started, stopped (SIGTERM), killed (SIGKILL) and started again on the same
// ports and storage. Available() says whether Debian's nats-server is installed
// (/usr/sbin/nats-server; /usr/bin/nats-server is taken too).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "broadcast/broadcast_support.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

inline std::string NatsServerBinary() {
  for (const char* path : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

class NatsNode {
 public:
  static bool Available() { return !NatsServerBinary().empty(); }

  // dir: storage and log; clusterPort 0: a single server.
  NatsNode(const std::string& name, const std::string& dir, uint16_t clusterPort = 0)
      : name_(name), dir_(dir), port_(FreeTcpPort()), clusterPort_(clusterPort) {
    std::filesystem::create_directories(dir_ + "/js");
  }

  // The routes to the other nodes of the cluster ("nats://127.0.0.1:P,...").
  void SetRoutes(const std::string& routes) { routes_ = routes; }

  bool Start() {
    process_ = std::make_unique<ChildProcess>();
    std::vector<std::string> args{NatsServerBinary(),    "-js", "-a",         "127.0.0.1", "-p",
                                  std::to_string(port_), "-sd", dir_ + "/js", "-n",        name_};
    if (clusterPort_ != 0) {
      args.insert(args.end(),
                  {"--cluster_name", "zarni", "--cluster",
                   "nats://127.0.0.1:" + std::to_string(clusterPort_), "--routes", routes_});
    }
    ++starts_;
    const std::string log = dir_ + "/server" + std::to_string(starts_) + ".log";
    if (!process_->Start(args, dir_ + "/stdout.txt", log)) return false;
    return WaitFor([&] { return process_->Stderr().find("Server is ready") != std::string::npos; },
                   20000, 20);
  }
  void Stop() {
    if (process_ == nullptr) return;
    process_->Signal(SIGTERM);
    process_->WaitExit();
    process_.reset();
  }
  // A server that stops answering without closing anything (SIGSTOP), and
  // its return (SIGCONT).
  void Pause() {
    if (process_ != nullptr) process_->Signal(SIGSTOP);
  }
  void Resume() {
    if (process_ != nullptr) process_->Signal(SIGCONT);
  }
  void Kill() {
    if (process_ == nullptr) return;
    process_->Signal(SIGKILL);
    process_->WaitExit();
    process_.reset();
  }

  uint16_t Port() const { return port_; }
  std::string Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const { return process_ != nullptr ? process_->Stderr() : ""; }

 private:
  std::string name_;
  std::string dir_;
  uint16_t port_;
  uint16_t clusterPort_;
  std::string routes_;
  std::unique_ptr<ChildProcess> process_;
  int starts_ = 0;
};
