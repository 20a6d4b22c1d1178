// zarnidump check DATA_ROOT: verifies a whole data root as an operator would
// after a crash or a disk problem.
//
// Real-time directory (and every day backup directory, against its own copy
// of mavinfo.kdt): each file present and of the size its instrument count
// demands; the tick page chains well formed; mavinfo.kdt consistent with the
// rows of mavnow.kdt and, when both come from the same close, with
// nametbl.kdt. History: every file a whole number of records with dates in
// order. dcdinfo.dat long enough for its port; the TL file 6632 bytes.
//
// Prints one line per finding, "FILE: problem", and returns 1 when there was
// any; otherwise prints one OK line and returns 0.
#pragma once

#include <ostream>
#include <string>

namespace zarnidump {

int RunCheck(const std::string& dataRoot, const std::string& tlFile, std::ostream& out);

}  // namespace zarnidump
