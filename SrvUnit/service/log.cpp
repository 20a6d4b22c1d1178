// The log facade over the service manager's Write* entry points.
#include "SrvUnit/service/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "SrvUnit/service/service_binding.h"
#include "foundation/text.h"

namespace {

// Relaxed order is enough here and for the counter below: each is a lone value, and no other data
// is published through it.
std::atomic<uint16_t> g_unitId{0};
std::atomic<uint64_t> g_formattedLines{0};

// The Write* entry point of a level (null while unbound); false for a level
// that is none of the five.
bool WriterFor(int32_t level, WriteLineFn* write) {
  switch (level) {
    case 0:
      *write = g_Service.writeView;
      return true;
    case 1:
      *write = g_Service.writeInfo;
      return true;
    case 2:
      *write = g_Service.writeWarning;
      return true;
    case 3:
      *write = g_Service.writeError;
      return true;
    case 4:
      *write = g_Service.writeReport;
      return true;
    default:
      *write = nullptr;
      return false;
  }
}

// The filter is asked before the counter and the buffer are touched, so a dropped line costs no
// formatting and isn't counted. WriteLog then looks up the entry point again from the same level.
void Emit(int32_t level, int32_t detail, const char* format, va_list args) {
  if (!LogEnabled(level, detail)) return;
  g_formattedLines.fetch_add(1, std::memory_order_relaxed);
  char buffer[kLogBufferSize];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  WriteLog(level, g_unitId.load(std::memory_order_relaxed), detail, buffer);
}

// Shared by FormatPrint and FormatPrintLn, which differ only in the entry point they pass. Without
// one the text goes to standard output and the result is 1; otherwise the result is the library's
// own.
int32_t PrintFormatted(PrintFn print, int32_t console, const char* format, va_list args) {
  char buffer[kLogBufferSize];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  if (print == nullptr) {
    std::fputs(buffer, stdout);
    return 1;
  }
  return print(console, buffer);
}

}  // namespace

uint16_t GetUnitId() { return g_unitId.load(std::memory_order_relaxed); }
void SetUnitId(uint16_t id) { g_unitId.store(id, std::memory_order_relaxed); }

bool LogEnabled(int32_t level, int32_t detail) {
  WriteLineFn write = nullptr;
  if (!WriterFor(level, &write)) return false;
  if (write == nullptr) return true;  // standard error shows everything
  const IsLogEnabledFn enabled = g_Service.isLogEnabled;
  // A missing filter counts as enabled, leaving the decision to the library's Write* call.
  return enabled == nullptr || enabled(level, detail) != 0;
}

uint64_t FormattedLogLines() { return g_formattedLines.load(std::memory_order_relaxed); }

// Hands the line over without asking LogEnabled, so direct callers bypass that check. The result
// is 0 for an unknown level or when the line goes to standard error, otherwise what the entry
// point returns.
extern "C" int32_t WriteLog(int32_t level, uint16_t unit, int32_t detail, const char* text) {
  WriteLineFn write = nullptr;
  if (!WriterFor(level, &write)) return 0;
  // Both paths below need a real string, so null becomes an empty line.
  if (text == nullptr) text = "";
  if (write == nullptr) {
    std::fprintf(stderr, "%s\n", text);
    return 0;
  }
  return write(unit, detail, text);
}

extern "C" int32_t FormatPrint(int32_t console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = PrintFormatted(g_Service.print, console, format, args);
  va_end(args);
  return result;
}

extern "C" int32_t FormatPrintLn(int32_t console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = PrintFormatted(g_Service.printLn, console, format, args);
  va_end(args);
  return result;
}

// The text travels as an argument, not as the format, so a percent sign in it prints literally.
int32_t PrintText(int32_t console, const char* text) { return FormatPrint(console, "%s", text); }
int32_t PrintLine(int32_t console, const char* text) { return FormatPrintLn(console, "%s", text); }

// A variadic function can't forward its arguments directly, so each generated one opens its own
// va_list and lends it to Emit.
#define ZARNI_DEFINE_LOG(name, level)                  \
  void name(int32_t detail, const char* format, ...) { \
    va_list args;                                      \
    va_start(args, format);                            \
    Emit(level, detail, format, args);                 \
    va_end(args);                                      \
  }
ZARNI_DEFINE_LOG(LogView, 0)
ZARNI_DEFINE_LOG(LogInfo, 1)
ZARNI_DEFINE_LOG(LogWarning, 2)
ZARNI_DEFINE_LOG(LogError, 3)
#undef ZARNI_DEFINE_LOG

void LogTagged(int32_t level, const char* tag, const char* text) {
  // Levels 0 … 2 are their own; every other value logs at the error level.
  if (!LogEnabled(level >= 0 && level <= 2 ? level : 3, 0)) return;
  // Built only after the filter has passed the line.
  std::string line = FormatTextN(kTaggedBufferSize, "<%s>%s", tag, text);
  switch (level) {
    case 0:
      LogView(0, "%s", line.c_str());
      break;
    case 1:
      LogInfo(0, "%s", line.c_str());
      break;
    case 2:
      LogWarning(0, "%s", line.c_str());
      break;
    // Takes the same levels the check above mapped to 3: level 4 or -1, for example, is both
    // filtered and written as an error.
    default:
      LogError(0, "%s", line.c_str());
      break;
  }
}
