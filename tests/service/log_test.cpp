// The log facade over the service manager's entry points: a line the library
// would drop costs no formatting when the library reports its filter, and every
// line is formatted and handed over when it does not.
#include "SrvUnit/service/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "SrvUnit/service/service_binding.h"
#include "support/temp_dir.h"

namespace {

struct Written {
  int32_t level;
  int32_t detail;
  std::string text;
};

std::mutex g_mutex;
std::vector<Written> g_written;
std::vector<std::pair<int32_t, int32_t>> g_asked;

template <int32_t kLevel>
int32_t Record(uint16_t, int32_t detail, const char* text) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_written.push_back({kLevel, detail, text});
  return 1;
}

// Shows INFO and above with detail 0, as the service manager does by default.
int32_t DefaultFilter(int32_t level, int32_t detail) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_asked.emplace_back(level, detail);
  return level >= 1 && level <= 4 && detail <= 0 ? 1 : 0;
}

void InstallRecorder(IsLogEnabledFn filter) {
  ServiceEntryPoints e;
  e.writeView = Record<0>;
  e.writeInfo = Record<1>;
  e.writeWarning = Record<2>;
  e.writeError = Record<3>;
  e.writeReport = Record<4>;
  e.isLogEnabled = filter;
  ServiceBinding::Install(e);
  std::lock_guard<std::mutex> hold(g_mutex);
  g_written.clear();
  g_asked.clear();
}

std::vector<Written> TakeWritten() {
  std::lock_guard<std::mutex> hold(g_mutex);
  std::vector<Written> written;
  written.swap(g_written);
  return written;
}

// Each call, whether the facade formatted a line for it, and what reached the library.
TEST(LogFacadeTest, ALineTheFilterDropsIsNeverFormatted) {
  InstallRecorder(DefaultFilter);
  struct Case {
    const char* name;
    void (*log)();
    bool formatted;
    int32_t level;  // of the line handed over
  };
  const Case cases[] = {
      {"info detail 5", [] { LogInfo(5, "<DataIO>tick [%d]", 7); }, false, 1},
      {"view", [] { LogView(0, "view %s", "line"); }, false, 0},
      {"tagged view", [] { LogTagged(0, "tag", "text"); }, false, 0},
      {"info", [] { LogInfo(0, "info %d", 1); }, true, 1},
      {"warning", [] { LogWarning(0, "warn %d", 2); }, true, 2},
      {"error detail 5", [] { LogError(5, "error %d", 3); }, false, 3},
      {"tagged info", [] { LogTagged(1, "tag", "text"); }, true, 1},
      {"tagged 9 is an error", [] { LogTagged(9, "tag", "text"); }, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = FormattedLogLines();
    c.log();
    EXPECT_EQ(FormattedLogLines() - before, c.formatted ? 1u : 0u);
    const std::vector<Written> written = TakeWritten();
    ASSERT_EQ(written.size(), c.formatted ? 1u : 0u);
    if (c.formatted) {
      EXPECT_EQ(written[0].level, c.level);
    }
  }
  std::lock_guard<std::mutex> hold(g_mutex);
  EXPECT_EQ(g_asked.front(), (std::pair<int32_t, int32_t>{1, 5}));
}

TEST(LogFacadeTest, WithoutAFilterEveryLineIsFormattedAndHandedOver) {
  InstallRecorder(nullptr);
  const uint64_t before = FormattedLogLines();
  LogInfo(5, "<DataIO>tick [%d]", 7);
  LogView(0, "view");
  LogTagged(0, "tag", "text");
  EXPECT_EQ(FormattedLogLines() - before, 3u);
  const std::vector<Written> written = TakeWritten();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].detail, 5);
  EXPECT_EQ(written[0].text, "<DataIO>tick [7]");
  EXPECT_EQ(written[2].text, "<tag>text");
  EXPECT_TRUE(LogEnabled(1, 99));
  EXPECT_FALSE(LogEnabled(5, 0));  // no such level: the facade writes nothing
}

// The real service-manager library, bound as zarnidcd binds it, with the
// detail of the tick messages shown and then not.
TEST(LogFacadeTest, TheServiceManagersOwnFilterDecides) {
  TempDir dir;
  const std::string logFile = dir / "zarni.log";
  setenv("LD_LIBRARY_PATH", ZARNI_BIN_DIR, 1);
  setenv("ZARNI_LOG_LEVEL", "INFO", 1);
  setenv("ZARNI_LOG_DETAIL", "0", 1);
  setenv("ZARNI_LOG_FILE", logFile.c_str(), 1);
  setenv("ZARNI_CONSOLE", (dir / "console.sock").c_str(), 1);
  std::string reason;
  ASSERT_EQ(ServiceBinding::Load(&reason), 1) << reason;
  ASSERT_NE(g_Service.isLogEnabled, nullptr);

  const uint64_t before = FormattedLogLines();
  LogInfo(5, "<DataIO>detail five %d", 5);
  LogView(0, "a view line");
  EXPECT_EQ(FormattedLogLines(), before);
  LogInfo(0, "an info line %d", 1);
  EXPECT_EQ(FormattedLogLines(), before + 1);
  const std::string logged = ReadFile(logFile);
  EXPECT_NE(logged.find("an info line 1\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("detail five"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("a view line"), std::string::npos) << logged;
  EXPECT_TRUE(LogEnabled(2, 0));
  EXPECT_FALSE(LogEnabled(1, 5));
}

}  // namespace
