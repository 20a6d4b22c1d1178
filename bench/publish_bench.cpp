// The cost of the NATS publisher on the broadcast's path: one quote record
// through BroadCast::SendQuote to one loopback destination, with the publisher
// off, on with a real nats-server on loopback (started here, when Debian's
// nats-server is installed), and on with no server reachable (its buffer full,
// every record counted as dropped). The publisher's thread and the client
// library run beside the loop on other cores; what the loop pays is the copy
// into the bounded buffer under the broadcast's lock.
//
// For instructions per record (callgrind), run one case with a fixed count:
//   valgrind --tool=callgrind --callgrind-out-file=cg.out build/release/bin/publish_bench
//     --benchmark_filter=BM_SendQuote/publisher:1 --benchmark_min_time=20000x   (one line)
//   callgrind_annotate --inclusive=yes cg.out | grep 'BroadCast::SendQuote'
// and divide the inclusive count by the iterations.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "SrvUnit/broadcast/broadcast.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/publish/nats_publisher.h"
#include "foundation/datagram_socket.h"
#include "foundation/file_flusher.h"
#include "foundation/system_info.h"
#include "tests/support/quiet_service.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string NatsServerPath() {
  for (const char* path : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
    if (fs::exists(path)) return path;
  }
  return "";
}

// A data root for the broadcast, a sink socket nobody reads, and a nats-server.
class Installation {
 public:
  Installation() {
    root_ = fs::temp_directory_path() /
            ("zarni-publish-bench-" + std::to_string(MSystemInfo::ProcessId()));
    fs::create_directories(root_);
    sink_.Open();
    sink_.Bind(kLoopbackAddress, 0);
    uint16_t port = 0;
    sink_.GetLocalAddress(nullptr, &port);
    WriteText(root_ / "data/system/cfg/subnets.ini", "[SUBNETS]\n127.0.0.1\n");
    std::string info(64, '\0');
    info[16] = static_cast<char>(port >> 8);
    info[17] = static_cast<char>(port & 0xFF);
    WriteText(root_ / "data/sysdata/realtime/dcdinfo.dat", info);
    quiet_service::Install();
    MSystemInfo::Record();
    MSystemInfo::SetProgramDirectory(root_.string() + "/");
    WriteText(
        root_ / "zarnidcd.ini",
        "[DriverConfig]\nDriverPath = none\n[KovoConfig]\nKovoPath = " + (root_ / "data").string() +
            "\n[BroadCastConfig]\nInstallKey = 0011223344556677\n");
    ConfigIO().LoadSettings();
    TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
    StartServer();
  }
  ~Installation() {
    ThePublisher().Stop();
    TheBroadCast().SetTap(nullptr);
    TheBroadCast().Close();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // 0 off, 1 a live server, 2 no server: the publisher in that state, and the
  // broadcast initialised again. False when that case cannot run here.
  bool Use(int mode) {
    ThePublisher().Stop();
    TheBroadCast().SetTap(nullptr);
    if (mode == 1 && serverUrl_.empty()) return false;
    if (mode != 0) {
      NatsSettings settings;
      settings.urls = mode == 1 ? serverUrl_ : "nats://127.0.0.1:9";  // discard port: nobody
      settings.stream = "ZARNIBENCH";
      settings.bufferRecords = 65536;
      if (ThePublisher().Start(settings) != 1) return false;
      TheBroadCast().SetTap(&ThePublisher());
    }
    return TheBroadCast().Init() == 1;
  }

 private:
  void StartServer() {
    const std::string binary = NatsServerPath();
    if (binary.empty()) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    ::close(fd);
    const std::string log = (root_ / "nats.log").string();
    std::vector<std::string> args{binary, "-js", "-a",  "127.0.0.1",
                                  "-p",   port,  "-sd", (root_ / "js").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&server_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    for (int i = 0; i < 500; ++i) {  // up to 10 s for the server to be ready
      if (ReadText(log).find("Server is ready") != std::string::npos) {
        serverUrl_ = "nats://127.0.0.1:" + port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path root_;
  MDatagramSocket sink_;
  pid_t server_ = -1;
  std::string serverUrl_;
};

Installation& TheInstallation() {
  static Installation installation;
  return installation;
}

void BM_SendQuote(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!TheInstallation().Use(mode)) {
    state.SkipWithError(mode == 1 ? "no nats-server here" : "broadcast could not be initialised");
    return;
  }
  QuoteRecord quote{};
  quote.category = 1;
  std::memcpy(quote.code, "IF2701", 6);
  int32_t price = 36000;
  const uint64_t publishedBefore = ThePublisher().Published();
  const uint64_t droppedBefore = ThePublisher().Dropped();
  for (auto _ : state) {
    quote.lastPrice = ++price;
    TheBroadCast().SendQuote(RecordPlace{100, 3}, quote);
  }
  state.SetItemsProcessed(state.iterations());
  if (mode != 0) {
    // Let the publisher catch up before the counters are read (not timed).
    for (int i = 0; i < 1000 && ThePublisher().Waiting() > 0 && mode == 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.counters["published"] = static_cast<double>(ThePublisher().Published() - publishedBefore);
    state.counters["dropped"] = static_cast<double>(ThePublisher().Dropped() - droppedBefore);
  }
}
BENCHMARK(BM_SendQuote)->Arg(0)->Arg(1)->Arg(2)->ArgName("publisher");

}  // namespace

BENCHMARK_MAIN();
