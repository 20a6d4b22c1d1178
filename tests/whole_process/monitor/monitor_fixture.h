// The real zarnidcd with the real service manager and the scripted driver, and
// the ways a test reads its counters: `zarnictl status [--json]`, the JSON
// flattened by Python's own json module into "path=value" lines (so the JSON
// is checked by a real parser too).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/test_market.h"
#include "support/unit_process.h"

inline const std::string kBin = ZARNI_BIN_DIR;
inline const char kPython[] = "/usr/bin/python3";

// Runs /usr/bin/python3 with the script on standard input of a file beside
// `input`; returns its exit status and output.
inline int RunPython(const std::string& dir, const std::string& script, const std::string& input,
                     std::string* output) {
  WriteFile(dir + "/script.py", script);
  WriteFile(dir + "/input.txt", input);
  return UnitProcess::RunCommand(
      std::string(kPython) + " " + dir + "/script.py < " + dir + "/input.txt", output);
}

// Every leaf of a JSON text as "a.b.0.c" -> value text (null as "null").
inline std::map<std::string, std::string> FlattenJson(const std::string& dir,
                                                      const std::string& json) {
  static const char kScript[] = R"(import json, sys
def walk(prefix, value):
    if isinstance(value, dict):
        for k, v in value.items(): walk(prefix + [k], v)
    elif isinstance(value, list):
        for i, v in enumerate(value): walk(prefix + [str(i)], v)
    else:
        text = 'null' if value is None else (str(value).lower() if isinstance(value, bool) else str(value))
        print('.'.join(prefix) + '=' + text)
walk([], json.load(sys.stdin))
)";
  std::string output;
  std::map<std::string, std::string> flat;
  if (RunPython(dir, kScript, json, &output) != 0) {
    ADD_FAILURE() << "not JSON: " << json << "\n" << output;
    return flat;
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) flat[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return flat;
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
  std::string Release() const { return unit_.Root() + "/release"; }
  std::string DoneFile() const { return unit_.AppDir() + "/main.so.script.done"; }

  UnitProcess unit_;
  uint16_t port_ = 47061;
};
