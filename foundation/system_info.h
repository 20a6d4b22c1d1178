// MSystemInfo: the program directory — the directory of /proc/self/exe with
// its trailing '/' kept, at most 255 characters, empty when it cannot be read.
// Record is called once by the start-up sequence before other threads exist.
#pragma once

#include <cstdint>
#include <string>

class MSystemInfo {
 public:
  static void Record();
  static const std::string& ProgramDirectory();
  // For tests and tools: set the directory explicitly.
  static void SetProgramDirectory(const std::string& directory);
  static int32_t ProcessId();
};
