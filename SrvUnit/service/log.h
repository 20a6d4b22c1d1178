// The log facade and the formatting log and print operations every module uses.
//
// WriteLog maps a level (0 View, 1 Info, 2 Warning, 3 Error, 4 Report) to the
// service manager's Write* entry point; other levels write nothing. LogView …
// LogError format into an 8000-byte buffer (cut at 7999 characters) and pass the
// process-wide unit id; LogTagged formats "<tag>text" into 256 bytes. Each call
// formats into a buffer of its own and calls the library directly: safe from
// every thread. Before the library is bound, lines go to standard error.
//
// A line the service manager would drop (below its level or above its detail)
// is not formatted at all: when the library reports its filter (the optional
// IsLogEnabled entry point), LogView … LogError and LogTagged ask it first and
// return at once for a dropped line. Without that entry point every line is
// formatted and handed over, and the library decides.
#pragma once

#include <cstdint>

extern "C" {
int32_t WriteLog(int32_t level, uint16_t unit, int32_t detail, const char* text);
int32_t FormatPrint(int32_t console, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t FormatPrintLn(int32_t console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
}

void LogView(int32_t detail, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogInfo(int32_t detail, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogWarning(int32_t detail, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(int32_t detail, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTagged(int32_t level, const char* tag, const char* text);

// False when a line of this level (0 … 4) and detail would be dropped by the
// service manager, or when the level is none of the five; true otherwise,
// also whenever the library does not report its filter. A caller that builds
// costly text for a line may ask first.
bool LogEnabled(int32_t level, int32_t detail);

// How many lines the formatting operations have formatted since the start.
uint64_t FormattedLogLines();

// Console answers through the service manager.
int32_t PrintText(int32_t console, const char* text);
int32_t PrintLine(int32_t console, const char* text);

// The unit id the service manager gave the unit; 0 before registration.
uint16_t GetUnitId();
void SetUnitId(uint16_t id);

constexpr int32_t kLogBufferSize = 8000;
constexpr int32_t kTaggedBufferSize = 256;
