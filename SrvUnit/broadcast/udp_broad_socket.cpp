// Reading the UDP destinations from subnets.ini.
#include "SrvUnit/broadcast/udp_broad_socket.h"

#include <string>
#include <vector>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/service/log.h"
#include "foundation/ini_file.h"

namespace {

constexpr std::size_t kShortestLine = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string MUdpSocket::DefaultPath() {
  // GetRootPath already ends in "/", so the relative part starts without one.
  return ConfigIO().GetRootPath() + "system/cfg/subnets.ini";
}

void MUdpSocket::LoadDestinations(const char* path) {
  const std::string file = path != nullptr ? std::string(path) : DefaultPath();
  const std::vector<std::string> lines = ReadIniSectionLines(file, "SUBNETS");
  if (lines.empty()) return;

  // The old list is dropped only once the section has given lines; if none of them parses, the
  // list ends up empty.
  ClearDestinations();
  for (const std::string& line : lines) {
    std::size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    std::size_t end = line.size();
    if (end - begin < kShortestLine) continue;
    while (end > begin && (IsBlank(line[end - 1]) || line[end - 1] == '\r')) --end;
    const std::string text = line.substr(begin, end - begin);
    uint32_t address = 0;
    if (!ParseIPv4Address(text, &address)) {
      LogWarning(0, "<BroadCast>文件%s中的广播地址[%.64s]无效，已忽略", file.c_str(), text.c_str());
      continue;
    }
    // A negative result is taken as a full list, so the remaining lines are not read.
    if (AddDestination(address) < 0) {
      LogWarning(0, "<BroadCast>文件%s中的广播地址超过%d个，只使用前%d个", file.c_str(),
                 kMaxDestinations, kMaxDestinations);
      break;
    }
  }
}
