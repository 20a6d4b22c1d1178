/*
 * Builds, on first use, a throwaway directory in which one process runs the real store against a
 * scripted driver. The constructor pulls the simulated market, writes a settings file and script
 * derived from it, starts the driver, then hands over to FreshDay, which can be called again to
 * wipe the real-time files and initialise anew. A failure in any checked step aborts the process,
 * since later steps rely on the earlier ones.
 */
#include "fuzz/support/fuzz_store.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/driver/driver_io.h"
#include "foundation/file_flusher.h"
#include "foundation/system_info.h"
#include "tests/support/quiet_service.h"

namespace {

// Held at file scope because an atexit handler takes no arguments.
std::string g_removeAtExit;

void RemoveDirectory() {
  if (g_removeAtExit.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_removeAtExit, ignored);
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

// Before the driver module's own destructor: the driver's threads end and the
// store's files close while everything they use still exists.
void StopDay() {
  DriverIO().Stop();
  TheDataIO().Close();
}

}  // namespace

std::string FuzzBinDir() {
  std::error_code error;
  // The link names the running executable, so the result does not depend on the working directory;
  // the compiled-in path is the fallback.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path().string();
  return ZARNI_BIN_DIR;
}

FuzzStore& FuzzStore::Get() {
  static FuzzStore* store = new FuzzStore();  // lives until the process ends
  return *store;
}

FuzzStore::FuzzStore() {
  quiet_service::Install();
  std::string pattern = (std::filesystem::temp_directory_path() / "zarni-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real directory name only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  dir_ = pattern;
  g_removeAtExit = dir_;
  std::atexit(RemoveDirectory);

  const std::string bin = FuzzBinDir();
  Write(dir_ + "/zarnisim.ini", "[Sim]\nStartTime=091400\n");
  if (!PullSimMarket(bin + "/libzarnisim.so", dir_ + "/zarnisim.ini", 0, 0, &market_, nullptr)) {
    std::abort();
  }
  std::filesystem::copy_file(bin + "/libzarnitestdriver.so", dir_ + "/main.so");
  // Needs market_ filled, so the pull above must come first.
  Write(dir_ + "/main.so.script", TestDriverScript(market_));
  Write(dir_ + "/zarnidcd.ini", "[DriverConfig]\nDriverMode = 0\nDriverPath = " + dir_ +
                                    "/main.so\n[KovoConfig]\nKovoPath = " + dir_ +
                                    "/data\n[MarketConfig]\n");
  MSystemInfo::SetProgramDirectory(dir_ + "/");
  std::filesystem::create_directories(dir_ + "/data");  // the data root must exist
  ConfigIO().LoadSettings();
  TheFileFlusher().SetInterval(ConfigIO().GetSyncIntervalMs());
  if (DriverIO().Init() != 1) {
    std::fprintf(stderr, "the scripted driver did not start\n");
    std::abort();
  }
  // Handlers run in reverse order of registration: StopDay closes the files before RemoveDirectory
  // deletes them.
  std::atexit(StopDay);
  FreshDay();
}

std::string FuzzStore::Realtime(const std::string& name) const {
  return dir_ + "/data/sysdata/realtime/zarni/" + name;
}

void FuzzStore::FreshDay() {
  // Closed first, so that the store does not keep the files deleted below open.
  Store().Close();
  std::error_code ignored;
  std::filesystem::remove_all(dir_ + "/data/sysdata/realtime", ignored);
  // The host lays out the data directories at start; here the store is alone.
  std::filesystem::create_directories(dir_ + "/data/sysdata/realtime/zarni", ignored);
  // Only the realtime tree is removed above, so files under history survive from one fresh day to
  // the next.
  std::filesystem::create_directories(dir_ + "/data/sysdata/history/zarni", ignored);
  const int32_t result = Store().InitDay();
  if (result != 1) {
    std::fprintf(stderr, "InitDay of a fresh day failed: %d\n", result);
    std::abort();
  }
}
