// The market time carried by a pushed market-clock frame (kind 15): the time
// of its last record, read with the clock layout of zarni/frames.h. 0 when
// the payload holds no whole record.
#pragma once

#include <cstdint>

int32_t LastClockTime(const uint8_t* payload, uint32_t length);
