// The start-up and shut-down sequences of the unit. Both run on the main
// thread. Every module's stop operation is harmless when its start never ran,
// so a failed start-up can always run the whole shut-down sequence.
#pragma once

#include <cstdint>

// 1 on success; the negative result of the first failing step; -1 after an exception.
int32_t Global_StartServer();
// Stops every module; `failed` only chooses the level of the final log line.
void Global_EndServer(bool failed);
