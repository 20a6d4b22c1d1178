// What the dissector tests share: a pcap file written from datagrams (as
// tcpdump writes loopback: Ethernet, IPv4, UDP), tshark run with the
// dissector, and the tallies that tshark's fields and zarnilisten's output
// are both reduced to, so that the two can be compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/unit_process.h"

// One UDP datagram of a capture.
struct PcapDatagram {
  std::vector<uint8_t> payload;
  uint32_t from = 0x7F000001;  // host order
  uint16_t fromPort = 40000;
  uint32_t to = 0x7F000001;
  uint16_t toPort = 47001;
  int64_t microseconds = 0;  // since the epoch
  uint32_t captured = 0;     // bytes of the frame kept; 0: all of it
};

namespace pcap_detail {

inline void Put(std::string* out, uint64_t value, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = bigEndian ? (bytes - 1 - i) * 8 : i * 8;
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

inline uint16_t IpChecksum(const std::string& header) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < header.size(); i += 2) {
    sum += (static_cast<uint8_t>(header[i]) << 8) | static_cast<uint8_t>(header[i + 1]);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace pcap_detail

// A classic pcap file (microsecond timestamps, link type Ethernet).
inline std::string PcapOf(const std::vector<PcapDatagram>& datagrams) {
  using pcap_detail::Put;
  std::string out;
  Put(&out, 0xA1B2C3D4, 4, false);
  Put(&out, 2, 2, false);
  Put(&out, 4, 2, false);
  Put(&out, 0, 4, false);
  Put(&out, 0, 4, false);
  Put(&out, 262144, 4, false);
  Put(&out, 1, 4, false);  // LINKTYPE_ETHERNET
  uint16_t id = 1;
  for (const PcapDatagram& d : datagrams) {
    std::string frame(12, '\0');  // both MAC addresses zero, as on loopback
    Put(&frame, 0x0800, 2, true);
    std::string ip;
    Put(&ip, 0x4500, 2, true);
    Put(&ip, 20 + 8 + d.payload.size(), 2, true);
    Put(&ip, id++, 2, true);
    Put(&ip, 0x4000, 2, true);  // don't fragment
    Put(&ip, 64, 1, true);
    Put(&ip, 17, 1, true);
    Put(&ip, 0, 2, true);
    Put(&ip, d.from, 4, true);
    Put(&ip, d.to, 4, true);
    const uint16_t sum = pcap_detail::IpChecksum(ip);
    ip[10] = static_cast<char>(sum >> 8);
    ip[11] = static_cast<char>(sum & 0xFF);
    frame += ip;
    Put(&frame, d.fromPort, 2, true);
    Put(&frame, d.toPort, 2, true);
    Put(&frame, 8 + d.payload.size(), 2, true);
    Put(&frame, 0, 2, true);  // no UDP checksum
    frame.append(reinterpret_cast<const char*>(d.payload.data()), d.payload.size());
    const uint32_t kept = d.captured != 0 && d.captured < frame.size()
                              ? d.captured
                              : static_cast<uint32_t>(frame.size());
    Put(&out, static_cast<uint64_t>(d.microseconds / 1000000), 4, false);
    Put(&out, static_cast<uint64_t>(d.microseconds % 1000000), 4, false);
    Put(&out, kept, 4, false);
    Put(&out, frame.size(), 4, false);
    out.append(frame, 0, kept);
  }
  return out;
}

// What a reader found in a capture or a stream of datagrams.
struct Tally {
  std::map<std::string, int> kinds;  // "quote/2", "start_of_day", "unknown/80", "bad", …
  int records = 0;
  int lost = 0;
  int gaps = 0;
  int badChecksums = 0;
  int duplicates = 0;
  int malformed = 0;
};

inline bool operator==(const Tally& a, const Tally& b) {
  return a.kinds == b.kinds && a.records == b.records && a.lost == b.lost && a.gaps == b.gaps &&
         a.badChecksums == b.badChecksums && a.duplicates == b.duplicates &&
         a.malformed == b.malformed;
}

inline std::ostream& operator<<(std::ostream& out, const Tally& t) {
  out << t.records << " records {";
  for (const auto& [kind, n] : t.kinds) out << " " << kind << ":" << n;
  return out << " }, " << t.lost << " lost in " << t.gaps << " gaps, " << t.badChecksums
             << " bad checksums, " << t.duplicates << " duplicates, " << t.malformed
             << " malformed";
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

inline std::string DissectorPath() {
  return std::string(ZARNI_SOURCE_DIR) + "/tools/wireshark/zarni.lua";
}

// Runs tshark with the dissector on a capture; standard error goes to its own
// file, so that a Lua error there is seen apart from the output.
inline int RunTshark(const std::string& arguments, const std::string& errorPath,
                     std::string* output) {
  return UnitProcess::RunCommand(
      "{ tshark -n -X lua_script:" + DissectorPath() + " " + arguments + " 2>" + errorPath + "; }",
      output);
}

inline std::string KindKey(const std::string& kind, unsigned kindByte) {
  if (kind == "quote") return "quote/" + std::to_string(kindByte - 0x40);
  if (kind == "unknown") return "unknown/" + std::to_string(kindByte);
  return kind;
}

// The fields that tshark -T fields printed for
//   -e zarni.kind -e zarni.kind_byte -e zarni.lost.count -e zarni.duplicate -e zarni.length
inline Tally TallyOfTsharkFields(const std::string& output) {
  Tally t;
  for (const std::string& line : Split(output, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string> columns = Split(line, '\t');
    if (columns.size() < 5) continue;
    const std::vector<std::string> kinds =
        columns[0].empty() ? std::vector<std::string>{} : Split(columns[0], ',');
    const std::vector<std::string> bytes =
        columns[1].empty() ? std::vector<std::string>{} : Split(columns[1], ',');
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const unsigned byte = i < bytes.size() ? std::stoul(bytes[i], nullptr, 0) : 0;
      ++t.kinds[KindKey(kinds[i], byte)];
      ++t.records;
      if (kinds[i] == "bad") ++t.badChecksums;
    }
    if (!columns[2].empty()) {
      for (const std::string& count : Split(columns[2], ',')) {
        ++t.gaps;
        t.lost += std::stoi(count);
      }
    }
    if (!columns[3].empty()) t.duplicates += static_cast<int>(Split(columns[3], ',').size());
    if (!columns[4].empty()) ++t.malformed;
  }
  return t;
}

inline const char* kTsharkFields =
    "-T fields -E occurrence=a -e zarni.kind -e zarni.kind_byte -e zarni.lost.count "
    "-e zarni.duplicate -e zarni.length";

// The value of "name":… in one JSON line of zarnilisten (a string or a number).
inline std::string JsonMember(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  std::size_t begin = at + key.size();
  if (line[begin] == '"') {
    const std::size_t end = line.find('"', begin + 1);
    return line.substr(begin + 1, end - begin - 1);
  }
  std::size_t end = begin;
  while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
  return line.substr(begin, end - begin);
}

// zarnilisten --json: the records on standard output, the summary line on
// standard error.
inline Tally TallyOfZarnilisten(const std::string& out, const std::string& err) {
  Tally t;
  for (const std::string& line : Split(out, '\n')) {
    if (line.empty()) continue;
    const std::string kind = JsonMember(line, "kind");
    unsigned byte = 0;
    if (kind == "quote") byte = 0x40 + std::stoul(JsonMember(line, "category"));
    if (kind == "unknown") byte = std::stoul(JsonMember(line, "kind_byte"));
    ++t.kinds[KindKey(kind, byte)];
  }
  const std::size_t at = err.rfind("zarnilisten: ");
  if (at != std::string::npos) {
    std::sscanf(err.c_str() + at,
                "zarnilisten: %d records, %d lost in %d gaps, %d bad checksums, %d duplicates, "
                "%d malformed datagrams",
                &t.records, &t.lost, &t.gaps, &t.badChecksums, &t.duplicates, &t.malformed);
  }
  return t;
}

inline int LineCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}
