// MUdpSocket: the UDP/IPv4 broadcast socket. Its destinations are the lines of
// section "SUBNETS" of system/cfg/subnets.ini under the data root, one dotted
// IPv4 broadcast or host address per line, each address once, at most 64.
// Not thread-safe: used under BroadCast's lock.
#pragma once

#include <string>

#include "SrvUnit/broadcast/broad_socket.h"

class MUdpSocket : public MBroadSocket {
 public:
  MUdpSocket() : MBroadSocket(kSocketKindUdp) {}

  // Lines of 4 characters or fewer (after leading blanks) are skipped; a line
  // that is not an IPv4 address is logged and skipped. A missing file or
  // section leaves the list as it was.
  void LoadDestinations(const char* path) override;

  static std::string DefaultPath();
};
