// The process's open-files budget: its soft limit raised to the hard limit at
// start, and how many descriptors are still free, so that a part that opens
// descriptors for outside clients can keep a reserve for the day's files.
#pragma once

#include <cstdint>

// Raises the soft open-files limit to the hard limit. Returns the soft limit
// in force afterwards (the old one when it could not be raised), -1 when the
// limit cannot be read; `before` (may be null) gets the soft limit found.
int64_t RaiseOpenFilesLimit(int64_t* before);
// The soft open-files limit, -1 when it cannot be read.
int64_t OpenFilesLimit();
// Descriptors open in the process now (entries of /proc/self/fd), -1 when
// they cannot be counted.
int64_t OpenDescriptors();
// The soft limit minus the open descriptors; -1 when either is unknown.
int64_t FreeDescriptors();

// Lowers the calling thread's scheduling priority by `steps` nice steps (a
// thread that serves outside clients yields to the day's threads). False
// when it could not be lowered.
bool LowerThreadPriority(int steps);
