#include "SrvUnit/store/bar_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "SrvUnit/host/log.h"
#include "foundation/error_code.h"

namespace {
constexpr uint32_t kScanBars = 512;  // bars read at a time when counting back
}  // namespace

int32_t MBarFile::Open(const std::string& path) {
  path_ = path;
  bytes_ = 0;
  const int32_t opened = file_.OpenOrCreate(path);
  if (opened != 1) return opened;
  const int32_t size = file_.Size();
  if (size < 0) {
    file_.Close();
    return size;
  }
  bytes_ = static_cast<uint32_t>(size);
  return 1;
}

template <typename Test>
int32_t MBarFile::CountTrailing(uint32_t end, Test test) {
  uint8_t last[kBarBytes];
  if (end == 0) return 0;
  // The last bar alone first: on a normal day it is an earlier day's.
  int32_t result = ReadBars(end - 1, 1, last);
  if (result != 1) return result;
  if (!test(dateOf_(last))) return 0;
  uint32_t count = 1;
  std::vector<uint8_t> chunk;
  while (count < end) {
    const uint32_t n = std::min(kScanBars, end - count);
    chunk.resize(n * kBarBytes);
    result = ReadBars(end - count - n, n, chunk.data());
    if (result != 1) return result;
    for (uint32_t i = n; i > 0; --i) {
      if (!test(dateOf_(chunk.data() + (i - 1) * kBarBytes))) return static_cast<int32_t>(count);
      ++count;
    }
  }
  return static_cast<int32_t>(count);
}

int32_t MBarFile::PlaceDay(int32_t today, uint32_t barsPerDay, uint32_t* at) {
  const uint32_t day = static_cast<uint32_t>(today);
  uint32_t end = Bars();
  if (bytes_ % kBarBytes != 0) {
    LogError(0, "<DataIO>%s%s长度错误[%u不是%u的整数倍],末尾%u字节不完整", kind_, path_.c_str(),
             bytes_, kBarBytes, bytes_ % kBarBytes);
  }
  const int32_t later = CountTrailing(end, [day](uint32_t date) { return date > day; });
  if (later < 0) return later;
  if (later > 0) {
    uint8_t last[kBarBytes];
    ReadBars(end - 1, 1, last);
    LogError(0, "<DataIO>%s%s末尾有%d根K线的日期晚于今日[%u>%d]，删除这些K线", kind_, path_.c_str(),
             later, dateOf_(last), today);
    end -= static_cast<uint32_t>(later);
  }
  const int32_t own = CountTrailing(end, [day](uint32_t date) { return date == day; });
  if (own < 0) return own;
  if (own > 0 && static_cast<uint32_t>(own) == barsPerDay) {
    // The day is in the file already; only damage after it goes.
    if (later > 0) {
      const int32_t cut = Cut(end);
      if (cut != 1) return cut;
    }
    return 0;
  }
  if (own > 0) {
    LogWarning(0, "<DataIO>%s%s中今日的K线不完整[%d/%u]，重写今日的K线", kind_, path_.c_str(), own,
               barsPerDay);
    end -= static_cast<uint32_t>(own);
  }
  *at = end;
  return 1;
}

int32_t MBarFile::ReadBars(uint32_t first, uint32_t count, void* out) {
  const uint32_t length = count * kBarBytes;
  const int32_t read = file_.ReadAt(static_cast<int32_t>(first * kBarBytes), out, length);
  if (read == static_cast<int32_t>(length)) return 1;
  const int32_t code = read < 0 ? read : MErrorCode::FromErrno(EIO);
  LogError(0, "<DataIO>读取%s%s发生错误[%s]", kind_, path_.c_str(),
           MErrorCode::GetText(code).c_str());
  return code;
}

int32_t MBarFile::WriteBars(uint32_t at, const void* bars, uint32_t count) {
  const uint32_t end = (at + count) * kBarBytes;
  const int32_t written =
      file_.WriteAt(static_cast<int32_t>(at * kBarBytes), bars, count * kBarBytes);
  if (written != static_cast<int32_t>(count * kBarBytes)) {
    const int32_t code = written < 0 ? written : MErrorCode::FromErrno(EIO);
    LogError(0, "<DataIO>写入%s%s发生错误[%s]", kind_, path_.c_str(),
             MErrorCode::GetText(code).c_str());
    // No part of the bars stays: the file ends with its last good bar, as it
    // did before (a cut needs no room on the disk).
    if (file_.SetLength(static_cast<int32_t>(at * kBarBytes)) == 1) bytes_ = at * kBarBytes;
    return code;
  }
  if (bytes_ > end) return Cut(at + count);
  bytes_ = end;
  return 1;
}

int32_t MBarFile::KeepLast(uint32_t keep, bool afterCrash) {
  const uint32_t bars = Bars();
  if (bars <= keep) return 1;
  const uint32_t shift = bars - keep;  // bars that go
  // After a crash the whole file is read, else only the bars kept.
  const uint32_t first = afterCrash ? 0 : shift;
  try {
    buffer_.resize(static_cast<std::size_t>(bars - first) * kBarBytes);
  } catch (const std::bad_alloc&) {
    return 1;  // no memory: the file stays uncut this time
  }
  int32_t result = ReadBars(first, bars - first, buffer_.data());
  if (result != 1) return result;
  if (afterCrash) {
    // A move cut short after m bars left each bar i < m a copy of bar
    // i + shift; the copies just before m still have their originals in
    // place, which no other bar equals (bars that far apart differ in date).
    // So m is the end of the last bar equal to its original.
    auto bar = [this](uint32_t i) {
      return buffer_.data() + static_cast<std::size_t>(i) * kBarBytes;
    };
    uint32_t moved = 0;
    for (uint32_t i = keep; i > 0; --i) {
      if (std::memcmp(bar(i - 1), bar(i - 1 + shift), kBarBytes) == 0) {
        moved = i;
        break;
      }
    }
    if (moved > 0) {
      LogWarning(0, "<DataIO>%s%s的整理曾被中断[%u/%u]，继续整理", kind_, path_.c_str(), moved,
                 keep);
    }
    std::memmove(bar(moved), bar(moved + shift), static_cast<std::size_t>(keep - moved) * kBarBytes);
  }
  const int32_t written = file_.WriteAt(0, buffer_.data(), keep * kBarBytes);
  if (written != static_cast<int32_t>(keep * kBarBytes)) {
    const int32_t code = written < 0 ? written : MErrorCode::FromErrno(EIO);
    LogError(0, "<DataIO>写入%s%s发生错误[%s]", kind_, path_.c_str(),
             MErrorCode::GetText(code).c_str());
    return code;
  }
  return Cut(keep);
}

int32_t MBarFile::Cut(uint32_t bars) {
  const int32_t cut = file_.SetLength(static_cast<int32_t>(bars * kBarBytes));
  if (cut != 1) {
    LogError(0, "<DataIO>截断%s%s发生错误[%s]", kind_, path_.c_str(),
             MErrorCode::GetText(cut).c_str());
    return cut;
  }
  bytes_ = bars * kBarBytes;
  return 1;
}
