// MInstanceLock: a lock on one file that only one process at a time can hold,
// so that two processes never serve the same data. Acquire creates the file
// when it is missing, takes an exclusive record lock on it (fcntl F_SETLK) and
// writes the holder's process id into it, one decimal line, for people to read.
// The kernel releases the lock when the holding process ends in any way, also
// by SIGKILL, so a dead holder never blocks the next start. The lock is held
// while the object lives (or until Release). A record lock belongs to the
// process: nothing else in the process may open and close the same file.
// Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <string>

// Acquire's result when another live process holds the lock.
constexpr int32_t kLockHeldElsewhere = -2;

class MInstanceLock {
 public:
  MInstanceLock() = default;
  ~MInstanceLock() { Release(); }
  MInstanceLock(const MInstanceLock&) = delete;
  MInstanceLock& operator=(const MInstanceLock&) = delete;

  // 1 when this process now holds the lock on `path`; kLockHeldElsewhere with
  // the holder's process id in *holder (0 when it cannot be told); otherwise
  // the system-error code of the file that could not be opened or locked
  // (ELOOP for a symbolic link at `path`: it is never followed).
  int32_t Acquire(const std::string& path, int32_t* holder);
  void Release();
  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
