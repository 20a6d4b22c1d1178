// The environment of a child process that a test or a benchmark starts: this
// process's own without LD_LIBRARY_PATH (the executable's run path finds the
// libraries beside it), with `extra` set over it, as the strings and the
// null-terminated array that posix_spawn takes. A plain value; the array
// stays valid while the object lives.
#pragma once

#include <map>
#include <string>
#include <vector>

extern char** environ;

class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv(*e);
      const std::size_t eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("LD_LIBRARY_PATH");
    for (const auto& [k, v] : extra) env[k] = v;
    for (const auto& [k, v] : env) text_.push_back(k + "=" + v);
    for (std::string& t : text_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  char** Pointers() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};
