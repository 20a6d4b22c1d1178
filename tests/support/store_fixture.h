// A trading day in-process: a temporary data root, the settings that point at
// it, the scripted test driver as main driver (and optionally a second one),
// the real driver module with its queue and consumer thread, and the real
// store. Tests write the driver script, call StartDriver, then InitDay.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_io.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/file_flusher.h"
#include "foundation/system_info.h"
#include "support/service_capture.h"
#include "support/temp_dir.h"
#include "support/test_market.h"

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceCapture::Install();
    ServiceCapture::Clear();
    ServiceCapture::refuseUnits = false;
    MSystemInfo::SetProgramDirectory(dir_.Path() + "/");
  }
  void TearDown() override {
    DriverIO().Stop();
    TheDataIO().Close();
  }

  std::string Root() const { return dir_ / "data"; }
  std::string Realtime(const std::string& name) const {
    return Root() + "/sysdata/realtime/zarni/" + name;
  }

  // Writes zarnidcd.ini (extra lines appended to [MarketConfig]) and loads it.
  void Settings(const std::string& marketConfig = "", int driverMode = 0) {
    std::string text =
        "[DriverConfig]\nDriverMode = " + std::to_string(driverMode) +
        "\nDriverPath = " + (dir_ / "main.so") + "\n2ndDriverPath = " + (dir_ / "second.so") +
        "\n[KovoConfig]\nKovoPath = " + Root() + "\n[MarketConfig]\n" + marketConfig + "\n";
    WriteFile(dir_ / "zarnidcd.ini", text);
    std::filesystem::create_directories(Root());  // the data root must exist
    ConfigIO().LoadSettings();
    TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  }

  // Installs the driver copies with their scripts and starts the driver module.
  void StartDriver(const std::string& mainScript, const std::string& secondScript = "") {
    Install("main.so", mainScript);
    if (!secondScript.empty()) Install("second.so", secondScript);
    ASSERT_EQ(DriverIO().Init(), 1);
  }

  void Install(const std::string& name, const std::string& script) {
    const std::string path = dir_ / name;
    if (!std::filesystem::exists(path)) {
      std::filesystem::copy_file(std::string(ZARNI_BIN_DIR) + "/libzarnitestdriver.so", path);
    }
    WriteFile(path + ".script", script);
  }

  DataIO& Store() { return TheDataIO(); }
  // The row count DataIO hands the tables at InitDay.
  uint16_t Rows() { return Store().MarketTable().GetInstrumentCount(); }
  // One quote into one table alone, at the row's place as the store reads it.
  int32_t UpdateBase(const DecodedQuote& q) {
    return Store().BaseData().Update(q, Store().MarketTable().PlaceOf(q.row));
  }
  int32_t UpdateTrend(const DecodedQuote& q) {
    return Store().TrendData().Update(q, Store().MarketTable().PlaceOf(q.row));
  }
  int32_t AppendTick(const DecodedQuote& q) {
    return Store().TickData().Append(q, Store().MarketTable().PlaceOf(q.row));
  }

  TempDir dir_;
};
