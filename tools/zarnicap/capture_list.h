// One text line per capture record for zarnicap: local time, seconds since
// the first record (monotonic clock), driver, kind, payload length and what
// the payload says; with `records`, every decoded quote, clock or name-table
// record of a frame follows on lines of its own.
//
// Thread-safety: none; plain functions over their arguments.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "drivers/replay/capture_reader.h"

struct ListOptions {
  bool records = false;
};

// The summary of one record's payload ("pushed 10/19 12 quotes rows 0-15", …).
std::string DescribePayload(const CaptureRecord& record);
void ListRecord(std::ostream& out, const CaptureRecord& record, const std::string& driver,
                uint64_t firstMonoNs, const ListOptions& options);
