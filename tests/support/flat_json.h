// A JSON text read by Python's own json module (so it is checked by a real
// parser too) and flattened into "a.b.0.c" -> value lines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "support/unit_process.h"

inline const char kPython[] = "/usr/bin/python3";

// Runs /usr/bin/python3 with the script on standard input of a file beside
// `input`; returns its exit status and output.
inline int RunPython(const std::string& dir, const std::string& script, const std::string& input,
                     std::string* output) {
  WriteFile(dir + "/script.py", script);
  WriteFile(dir + "/input.txt", input);
  return UnitProcess::RunCommand(
      std::string(kPython) + " " + dir + "/script.py < " + dir + "/input.txt", output);
}

// Every leaf of a JSON text as "a.b.0.c" -> value text (null as "null").
inline std::map<std::string, std::string> FlattenJson(const std::string& dir,
                                                      const std::string& json) {
  static const char kScript[] = R"(import json, sys
def walk(prefix, value):
    if isinstance(value, dict):
        for k, v in value.items(): walk(prefix + [k], v)
    elif isinstance(value, list):
        for i, v in enumerate(value): walk(prefix + [str(i)], v)
    else:
        text = 'null' if value is None else (str(value).lower() if isinstance(value, bool) else str(value))
        print('.'.join(prefix) + '=' + text)
walk([], json.load(sys.stdin))
)";
  std::string output;
  std::map<std::string, std::string> flat;
  if (RunPython(dir, kScript, json, &output) != 0) {
    ADD_FAILURE() << "not JSON: " << json << "\n" << output;
    return flat;
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) flat[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return flat;
}
