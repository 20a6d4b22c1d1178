// The size each real-time file must have for its instrument count n (the
// count of mavinfo.kdt), from the unit's list of real-time files
// (SrvUnit/store/realtime_files.h): mavinfo.kdt 1040, mavnow.kdt n × 128,
// mavnowex.kdt n × 24, mavhisn.kdt n × 7588, mavhisn2.kdt n × 3252, mavtl.kdt
// n × 19512, mavtran.kdt at least n × 28006 and a whole number of pages.
#pragma once

#include <cstdint>
#include <string>

#include "SrvUnit/store/realtime_files.h"
#include "file_kind.h"

namespace zarnidump {

// The entry of a real-time file kind in the unit's list; nullptr for other kinds.
const RealtimeFileEntry* RealtimeEntry(FileKind kind);

// Bytes per instrument (mavinfo.kdt: the whole file); 0 for other kinds.
uint64_t BytesPerInstrument(FileKind kind);

// Empty when `size` is right for `instruments`, else what is wrong, e.g.
// "is 1000 bytes; 16 instruments need 121408 (16 × 7588)".
std::string SizeProblem(FileKind kind, uint64_t size, int instruments);

}  // namespace zarnidump
