// SystemdNotify: the service manager's line to systemd, through libsystemd's
// sd_notify. Inactive (sends nothing, formats nothing) when NOTIFY_SOCKET is
// not set, that is when systemd does not run the process as Type=notify.
// The watchdog counts as enabled when WATCHDOG_USEC is set for this process
// (and WATCHDOG_PID, when set, names it).
//
// Thread-safety: Send may be called from any thread; the fields are fixed at
// construction.
#pragma once

#include <cstdint>
#include <string>

namespace zarni::svc {

class SystemdNotify {
 public:
  SystemdNotify();

  bool Active() const { return active_; }
  bool WatchdogEnabled() const { return watchdogUsec_ > 0; }
  uint64_t WatchdogUsec() const { return watchdogUsec_; }

  // Sends the newline-separated assignments of one message; false when
  // inactive or when the message could not be sent.
  bool Send(const std::string& lines) const;

 private:
  bool active_ = false;
  uint64_t watchdogUsec_ = 0;
};

}  // namespace zarni::svc
