// "zarnictl reload" (systemctl reload) puts a new [Monitor] in force while the
// unit trades: the endpoint moves to the new port in one step, a value that is
// wrong or cannot be bound leaves the old endpoint serving, and a key of any
// other section is still named as waiting for the next start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

// A listening socket on 127.0.0.1, a port held by another program; -1 when
// it cannot be made.
int HoldPort(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// "open" when a TCP connection to the port on 127.0.0.1 is taken, else "closed".
constexpr char kProbe[] = R"(import socket, sys
try:
    socket.create_connection(('127.0.0.1', int(sys.stdin.read().strip())), timeout=5).close()
    print('open')
except OSError:
    print('closed')
)";

class MonitorReloadTest : public MonitorProcessTest {
 protected:
  std::string Settings(const std::string& monitor, const std::string& market = "") {
    return "[DriverConfig]\nDriverPath = " + unit_.AppDir() +
           "/main.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n" + market +
           "[KovoConfig]\nKovoPath = " + unit_.DataRoot() + "\n[Monitor]\n" + monitor;
  }
  std::string Reload() {
    int status = 0;
    const std::string answer = Ctl("reload", &status);
    EXPECT_EQ(status, 0) << answer;
    return answer;
  }
  std::string Probe(uint16_t port) {
    std::string output;
    RunPython(unit_.Root(), kProbe, std::to_string(port), &output);
    return output.substr(0, output.find('\n'));
  }
};

TEST_F(MonitorReloadTest, ReloadMovesTheEndpointAndKeepsItWhenTheNewOneCannotServe) {
  Install(IndexMarketScript(4));
  const uint16_t first = FreeTcpPort();
  unit_.WriteSettings(Settings("HttpPort = " + std::to_string(first) + "\n"));
  StartTrading();
  httpPort_ = first;
  ASSERT_TRUE(unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听127.0.0.1:" + std::to_string(first)))
      << unit_.Stderr();
  ASSERT_NE(Get("/metrics").find("zarnidcd_"), std::string::npos);
  const std::string accepted = "zarnidcd_http_connections_accepted_total";

  // A new port, fewer connections: the old port closes, the new one answers.
  const uint16_t second = FreeTcpPort();
  unit_.WriteSettings(Settings("HttpPort = " + std::to_string(second) + "\nMaxConnections = 4\n"));
  std::string answer = Reload();
  const std::string changes =
      "HttpPort " + std::to_string(first) + "→" + std::to_string(second) + ", MaxConnections 16→4";
  EXPECT_NE(answer.find("设置[Monitor]已生效(" + changes + ")"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("重启服务后生效"), std::string::npos) << answer;
  EXPECT_NE(unit_.Stderr().find("<MMonitorIO>按新设置重启HTTP监控接口(" + changes +
                                ")：监听127.0.0.1:" + std::to_string(second) + "，最多4个连接"),
            std::string::npos)
      << unit_.Stderr();
  EXPECT_EQ(Probe(first), "closed");
  httpPort_ = second;
  const std::string metrics = Get("/metrics");
  EXPECT_NE(metrics.find(accepted), std::string::npos) << metrics;

  // Values that cannot be used: a port out of range, an address not of this
  // host, a port another program holds. The old endpoint serves on.
  const uint16_t held = FreeTcpPort();
  const int holder = HoldPort(held);
  ASSERT_GE(holder, 0);
  struct Case {
    std::string monitor;
    std::string said;
  };
  const Case cases[] = {
      {"HttpPort = 70000\n", "设置[Monitor]有误：保留原设置运行"},
      {"HttpPort = " + std::to_string(second) + "\nHttpAddress = 192.0.2.1\n",
       "设置[Monitor]无法生效(HttpAddress 127.0.0.1→192.0.2.1, MaxConnections "
       "4→16)：保留原设置运行"},
      {"HttpPort = " + std::to_string(held) + "\n", "：保留原设置运行"},
  };
  for (const Case& c : cases) {
    unit_.WriteSettings(Settings(c.monitor));
    answer = Reload();
    EXPECT_NE(answer.find(c.said), std::string::npos) << c.monitor << answer;
    EXPECT_EQ(Probe(second), "open") << c.monitor;
    EXPECT_NE(Get("/metrics").find(accepted), std::string::npos) << c.monitor;
  }
  EXPECT_NE(unit_.Stderr().find("<MMonitorIO>HTTP监控接口无法按新设置监听127.0.0.1:" +
                                std::to_string(held)),
            std::string::npos)
      << unit_.Stderr();
  ::close(holder);

  // Any other section still waits for the next start; the monitor's own
  // settings, now in force, are not named again.
  unit_.WriteSettings(Settings("HttpPort = " + std::to_string(second) + "\nMaxConnections = 4\n",
                               "SyncIntervalMs = 50\n"));
  answer = Reload();
  EXPECT_NE(answer.find("设置[MarketConfig] SyncIntervalMs已改变：重启服务后生效"),
            std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("[Monitor]"), std::string::npos) << answer;

  // Turned off: the port closes.
  unit_.WriteSettings(Settings("HttpPort = 0\n"));
  answer = Reload();
  EXPECT_NE(answer.find("设置[Monitor]已生效(HttpPort " + std::to_string(second) + "→0"),
            std::string::npos)
      << answer;
  EXPECT_EQ(Probe(second), "closed");
  int status = 0;
  Ctl("stop", &status);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
