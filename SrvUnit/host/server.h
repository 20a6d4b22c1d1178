// The start-up and shut-down sequences of the unit. Both run on the main
// thread. Every module's stop operation is harmless when its start never ran,
// so a failed start-up can always run the whole shut-down sequence. After the
// settings, the start-up takes the data root's lock: a second unit on a data
// root that a live unit serves does not start.
#pragma once

#include <cstdint>

// The file in the data root whose lock the running unit holds (its content:
// the unit's process id).
constexpr const char* kDataRootLockName = "zarnidcd.lock";

// Global_StartServer's result when the settings hold a value that cannot be
// used: no restart helps until the settings file is mended.
constexpr int32_t kStartSettingsRefused = -78;

// 1 on success; kStartSettingsRefused; the negative result of the first
// failing step; -1 after an exception.
int32_t Global_StartServer();
// Stops every module; `failed` only chooses the level of the final log line.
void Global_EndServer(bool failed);
