// The real zarnidcd on the simulated market, whose instrument and category
// names are GBK bytes: the log and the console answers show them as UTF-8,
// while the stored files keep the bytes unchanged.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "support/unit_process.h"
#include "zarni/records.h"

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZARNI_BIN_DIR;
const std::string kHuShenGbk = "\xBB\xA6\xC9\xEE";  // 沪深

// Valid UTF-8 by the C library's own decoder.
bool IsValidUtf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string copy = text;
  std::string out(text.size() + 16, '\0');
  char* from = copy.data();
  size_t fromLeft = copy.size();
  char* to = out.data();
  size_t toLeft = out.size();
  const bool ok = iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  return ok && fromLeft == 0;
}

TEST(LogTextProcessTest, GbkNamesAreShownAsUtf8AndStoredUnchanged) {
  UnitProcess unit;
  unit.InstallServiceManager();
  fs::copy_file(kBin + "/libzarnisim.so", unit.AppDir() + "/libzarnisim.so");
  WriteFile(unit.AppDir() + "/zarnisim.ini",
            "[Sim]\nSeed = 5\nStartTime = 093000\nSpeed = 1\n"
            "UpdatesPerSecond = 20\nLimitChangeEvery = 100\n");
  unit.InstallNetworkFiles(47003);
  unit.WriteSettings("[DriverConfig]\nDriverPath = " + unit.AppDir() +
                     "/libzarnisim.so\n[MarketConfig]\nOpenTime = 0\nCloseTime = 235959\n"
                     "[KovoConfig]\nKovoPath = " +
                     unit.DataRoot() + "\n");
  ASSERT_TRUE(unit.Start({"test"}));
  // A change of the daily references is logged with the instrument's name.
  ASSERT_TRUE(unit.WaitForLog("]变更涨停send package", 60000)) << unit.Stderr();
  EXPECT_TRUE(std::regex_search(unit.Stderr(),
                                std::regex("<DataIO>\\[(沪深|上证|中证|中千)[0-9]{4}\\]变更涨停")))
      << unit.Stderr();

  std::string answer;
  const std::string ctl = kBin + "/zarnictl --socket " + unit.SocketPath() + " ";
  EXPECT_EQ(UnitProcess::RunCommand(ctl + "print marketinfo 1", &answer), 0) << answer;
  EXPECT_NE(answer.find("市场类别名称:[沪深300]"), std::string::npos) << answer;
  EXPECT_TRUE(IsValidUtf8(answer)) << answer;
  EXPECT_EQ(UnitProcess::RunCommand(ctl + "status", &answer), 0) << answer;
  EXPECT_TRUE(IsValidUtf8(answer)) << answer;

  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.WaitExit(), 0) << unit.Stderr();
  const std::string log = unit.Stderr();
  EXPECT_TRUE(IsValidUtf8(log));
  EXPECT_EQ(log.find(kHuShenGbk), std::string::npos);

  // The name table keeps the driver's GBK bytes.
  const std::string mavnowex = ReadFile(unit.DataRoot() + "/sysdata/realtime/zarni/mavnowex.kdt");
  ASSERT_GE(mavnowex.size(), sizeof(QuoteExRecord));
  QuoteExRecord first;
  std::memcpy(&first, mavnowex.data(), sizeof first);
  EXPECT_EQ(std::string(first.name, 4), kHuShenGbk);
}

}  // namespace
