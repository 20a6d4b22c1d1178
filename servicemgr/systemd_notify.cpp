/*
 * Reads the systemd environment once, at construction; that settles whether Send hands its lines
 * to sd_notify or returns false at once.
 */
#include "servicemgr/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace zarni::svc {

SystemdNotify::SystemdNotify() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  active_ = socket != nullptr && socket[0] != '\0';
  if (!active_) return;
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0) watchdogUsec_ = usec;
}

bool SystemdNotify::Send(const std::string& lines) const {
  if (!active_ || lines.empty()) return false;
  return sd_notify(0, lines.c_str()) > 0;
}

}  // namespace zarni::svc
