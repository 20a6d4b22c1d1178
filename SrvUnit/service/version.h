// The program version: high 16 bits version × 100 (500 → 5.00), low 16 bits
// the build number (49 → 049).
#pragma once

#include <cstdint>

constexpr uint32_t kProgramVersion = 0x01F40031u;
constexpr double VersionNumber(uint32_t version) { return (version >> 16) * 0.01; }
constexpr uint32_t BuildNumber(uint32_t version) { return version & 0xFFFFu; }

// The process and unit name the service manager shows.
constexpr const char* kProcessName = "股指期货转码机";
constexpr uint16_t kUnitType = 0x010B;
