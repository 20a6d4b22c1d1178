// The real zarnidcd with the real service manager and the scripted driver, and
// the ways a test reads its counters: `zarnictl status [--json]`, the JSON
// flattened by Python's own json module (support/flat_json.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/flat_json.h"
#include "support/free_port.h"
#include "support/test_market.h"
#include "support/unit_process.h"

inline const std::string kBin = ZARNI_BIN_DIR;
// Whether Debian's python3-prometheus-client is there for /usr/bin/python3.
inline bool HavePrometheusParser() {
  return UnitProcess::RunCommand(std::string(kPython) +
                                     " -c 'from prometheus_client.parser import "
                                     "text_string_to_metric_families'",
                                 nullptr) == 0;
}

class MonitorProcessTest : public ::testing::Test {
 protected:
  // Installs the scripted driver as main.so with `script`, and the settings.
  void Install(const std::string& script, const std::string& extraSettings = "") {
    unit_.InstallServiceManager();
    unit_.InstallNetworkFiles(port_);
    std::filesystem::copy_file(kBin + "/libzarnitestdriver.so", unit_.AppDir() + "/main.so");
    WriteFile(unit_.AppDir() + "/main.so.script", script);
    unit_.WriteSettings("[DriverConfig]\nDriverPath = " + unit_.AppDir() +
                        "/main.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                        "[KovoConfig]\nKovoPath = " +
                        unit_.DataRoot() + "\n" + extraSettings);
  }
  void StartTrading() {
    ASSERT_TRUE(unit_.Start({"test"}));
    ASSERT_TRUE(unit_.WaitForLog("<MDcdProcessIO>初始化流程结束，进入行情状态。", 30000))
        << unit_.Stderr();
  }
  std::string Ctl(const std::string& words, int* status) {
    std::string output;
    *status = UnitProcess::RunCommand(
        kBin + "/zarnictl --socket " + unit_.SocketPath() + " " + words, &output);
    return output;
  }
  std::map<std::string, std::string> Status() {
    int status = 0;
    const std::string json = Ctl("status --json", &status);
    EXPECT_EQ(status, 0) << json;
    return FlattenJson(unit_.Root(), json);
  }
  // The unit's HTTP endpoint on a free port: the settings lines.
  std::string HttpSettings() {
    httpPort_ = FreeTcpPort();
    return "[Monitor]\nHttpPort = " + std::to_string(httpPort_) + "\n";
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
  }
  // The body of a GET through Python's urllib ("" and a failure when it fails).
  std::string Get(const std::string& path) {
    std::string output;
    const int status =
        RunPython(unit_.Root(),
                  "import sys, urllib.request\n"
                  "sys.stdout.write(urllib.request.urlopen(sys.argv[1] if len(sys.argv) > 1 "
                  "else sys.stdin.read().strip(), timeout=10).read().decode())\n",
                  Url(path), &output);
    EXPECT_EQ(status, 0) << path << ": " << output;
    return status == 0 ? output : std::string();
  }
  std::string Release() const { return unit_.Root() + "/release"; }
  std::string DoneFile() const { return unit_.AppDir() + "/main.so.script.done"; }

  UnitProcess unit_;
  uint16_t port_ = 47061;
  uint16_t httpPort_ = 0;
};
