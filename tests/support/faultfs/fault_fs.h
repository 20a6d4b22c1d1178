// A write-fault injector for tests: makes writes to files under a path prefix
// fail as on a full disk (ENOSPC), fail with EIO, or stop after a quota of
// bytes (a short write, then ENOSPC), as a disk that fills up does.
//
// Two ways to use it:
//  - in-process: link zarni_faultfs into the test executable; its write,
//    pwrite, writev, pwritev, fallocate, copy_file_range and sendfile take
//    precedence over the C library's. Set the fault with FaultFsSet and clear
//    it with FaultFsClear.
//  - in another process: LD_PRELOAD=libzarnifaultfs.so with ZARNI_FAULT_CONTROL
//    naming a control file. While that file exists, its first line
//    "enospc PREFIX", "eio PREFIX" or "quota BYTES PREFIX" is the fault in
//    force (re-read when the file changes); remove the file to clear it. For an
//    executable built with AddressSanitizer, also set
//    ASAN_OPTIONS=verify_asan_link_order=0.
//
// Only descriptors whose /proc/self/fd link starts with PREFIX are touched.
// Thread-safe.
#pragma once

#include <cstdint>

extern "C" {
enum FaultFsMode { kFaultNone = 0, kFaultEnospc = 1, kFaultEio = 2, kFaultQuota = 3 };
// quota: bytes that may still be written under the prefix (kFaultQuota only).
void FaultFsSet(int mode, const char* prefix, int64_t quota);
void FaultFsClear();
// Write calls refused so far (all modes).
int64_t FaultFsRefusals();
}
