// MLibrary: a shared object loaded with dlopen(RTLD_NOW | RTLD_LOCAL), entry
// points looked up by name, unloaded at the latest on destruction. A load
// failure is the system-error code; dlerror()'s text stays available.
// Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <string>

class MLibrary {
 public:
  MLibrary() = default;
  ~MLibrary() { Unload(); }
  MLibrary(const MLibrary&) = delete;
  MLibrary& operator=(const MLibrary&) = delete;

  int32_t Load(const std::string& path);  // 1, or a system-error code
  void* Find(const char* name) const;     // null when missing or not loaded
  void Unload();
  bool IsLoaded() const { return handle_ != nullptr; }
  const std::string& LastErrorText() const { return lastError_; }
  // Why the last Load failed, for a message: the loader's own reason (which
  // names the file and tells a missing file from one that is not a loadable
  // library, or from a library whose dependency is missing), else the text of
  // the code Load returned.
  std::string FailureText(int32_t code) const;

 private:
  void* handle_ = nullptr;
  std::string lastError_;
};
