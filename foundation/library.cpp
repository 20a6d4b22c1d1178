// Shared-object binding over dlopen / dlsym / dlclose.
#include "foundation/library.h"

#include <dlfcn.h>

#include <cerrno>

#include "foundation/error_code.h"

int32_t MLibrary::Load(const std::string& path) {
  Unload();
  lastError_.clear();
  dlerror();  // forget an older failure
  errno = 0;
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) return 1;
  const int err = errno;
  const char* text = dlerror();
  if (text != nullptr) lastError_ = text;
  // dlopen does not always leave errno set; a library that cannot be opened
  // then counts as not found.
  return MErrorCode::FromErrno(err != 0 ? err : ENOENT);
}

std::string MLibrary::FailureText(int32_t code) const {
  return lastError_.empty() ? MErrorCode::GetText(code) : lastError_;
}

void* MLibrary::Find(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void MLibrary::Unload() {
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
}
