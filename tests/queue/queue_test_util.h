// Helpers shared by the queue tests: byte patterns, expected error texts and
// list builders.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "SrvUnit/queue/base_queue.h"
#include "foundation/system_info.h"

using Bytes = std::vector<uint8_t>;

// `n` bytes that depend on `seed` and on their index.
inline Bytes Pattern(std::size_t n, uint32_t seed) {
  Bytes bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

inline std::string BaseText(int location, const std::string& text) {
  return std::to_string(MSystemInfo::ProcessId()) + " SrvUnit\\DataQueue\\s_CBaseQueue-" +
         std::to_string(location) + ":" + text;
}

inline std::string LockedText(int location, const std::string& text) {
  return std::to_string(MSystemInfo::ProcessId()) + " SrvUnit\\DataQueue\\s_CLocalMtxQueue-" +
         std::to_string(location) + ":" + text;
}

// A write list over `parts`, which must outlive the list.
inline QueueWriteList WriteListOf(std::initializer_list<const Bytes*> parts) {
  QueueWriteList list{};
  list.count = static_cast<uint16_t>(parts.size());
  int i = 0;
  for (const Bytes* part : parts) {
    if (i == kQueueMaxParts) break;
    list.length[i] = static_cast<uint16_t>(part->size());
    list.data[i] = part->data();
    ++i;
  }
  return list;
}

inline QueueWriteList WriteListOf(const std::vector<Bytes>& parts) {
  QueueWriteList list{};
  list.count = static_cast<uint16_t>(parts.size());
  for (std::size_t i = 0; i < parts.size() && i < kQueueMaxParts; ++i) {
    list.length[i] = static_cast<uint16_t>(parts[i].size());
    list.data[i] = parts[i].data();
  }
  return list;
}

// A read list over `buffers`, each announced with its whole size (at most 65535).
inline QueueReadList ReadListOf(std::vector<Bytes>& buffers) {
  QueueReadList list{};
  list.count = static_cast<uint16_t>(buffers.size());
  for (std::size_t i = 0; i < buffers.size() && i < kQueueMaxParts; ++i) {
    list.size[i] = static_cast<uint16_t>(buffers[i].size() > 65535 ? 65535 : buffers[i].size());
    list.buffer[i] = buffers[i].data();
  }
  return list;
}
