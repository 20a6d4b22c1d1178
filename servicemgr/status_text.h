// The answer to the console's "status" command: the registered process, each
// unit with its last reported state and the age of that report, and the unit's
// status report decoded where its layout is known — the transcoder's settings
// record (ConfigRecord, when at least that many bytes were reported) and a
// driver's 45-byte status record (its running byte).
//
// A pure function of its arguments; safe from any thread.
#pragma once

#include <string>

#include "servicemgr/unit_table.h"

namespace zarni::svc {

std::string FormatStatus(const TableSnapshot& table, SteadyTime now, int pid);

}  // namespace zarni::svc
