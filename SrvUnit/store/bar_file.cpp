#include "SrvUnit/store/bar_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "SrvUnit/service/log.h"
#include "SrvUnit/store/close_files.h"
#include "foundation/error_code.h"

namespace {
constexpr uint32_t kScanBars = 512;  // bars read at a time when counting back
constexpr uint32_t kTailBars = 6;    // bars read at first: a CDP record's days
}  // namespace

int32_t MBarFile::Open(const std::string& path) {
  path_ = path;
  bytes_ = 0;
  const int32_t opened = file_.OpenOrCreate(path, kFileNoFollow);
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
  // The last bars in one read, kept for the reads that follow: on a normal
  // day the last bar is an earlier day's, and nothing more is read.
  const uint32_t tail = std::min(end, kTailBars);
  tail_.resize(static_cast<std::size_t>(tail) * kBarBytes);
  tailFirst_ = end - tail;
  tailValid_ = false;
  if (tail > 0) {
    const int32_t read = ReadBars(tailFirst_, tail, tail_.data());
    if (read != 1) return read;
    tailValid_ = true;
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
  const uint32_t tailBars = static_cast<uint32_t>(tail_.size() / kBarBytes);
  if (tailValid_ && first >= tailFirst_ && first + count <= tailFirst_ + tailBars) {
    std::memcpy(out, tail_.data() + static_cast<std::size_t>(first - tailFirst_) * kBarBytes,
                length);
    return 1;
  }
  const int32_t read = file_.ReadAt(static_cast<int32_t>(first * kBarBytes), out, length);
  if (read == static_cast<int32_t>(length)) return 1;
  const int32_t code = read < 0 ? read : MErrorCode::FromErrno(EIO);
  LogError(0, "<DataIO>读取%s%s发生错误[%s]", kind_, path_.c_str(),
           MErrorCode::GetText(code).c_str());
  return code;
}

int32_t MBarFile::WriteBars(uint32_t at, const void* bars, uint32_t count) {
  tailValid_ = false;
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
  return SyncLocked();
}

int32_t MBarFile::SyncLocked() {
  const int32_t synced = file_.Sync();
  if (synced != 1) {
    LogError(0, "<DataIO>写入%s%s发生错误[%s]", kind_, path_.c_str(),
             MErrorCode::GetText(synced).c_str());
  }
  return synced;
}

int32_t MBarFile::WriteDayCuttingOld(uint32_t at, const void* bars, uint32_t count, uint32_t keep) {
  if (keep < count || at < keep) return WriteBars(at, bars, count);
  const uint32_t kept = keep - count;  // old bars that stay, in front of the day's
  const uint32_t shift = at - kept;    // old bars that go
  // buffer_: the bars kept, read from [shift, at), then the day's; front: the
  // bars of [0, kept) that are not among them.
  const uint32_t frontBars = std::min(shift, kept);
  std::vector<uint8_t> front;
  try {
    front.resize(static_cast<std::size_t>(frontBars) * kBarBytes);
    buffer_.resize(static_cast<std::size_t>(keep) * kBarBytes);
  } catch (const std::bad_alloc&) {
    return WriteBars(at, bars, count);  // no memory: the file stays uncut this time
  }
  int32_t result = ReadBars(shift, kept, buffer_.data());
  if (result == 1) result = ReadBars(0, frontBars, front.data());
  if (result != 1) return result;
  auto kept40 = [this](uint32_t i) {  // bar i + shift of the file
    return buffer_.data() + static_cast<std::size_t>(i) * kBarBytes;
  };
  auto file40 = [&](uint32_t i) {  // bar i < kept of the file
    return i < shift ? front.data() + static_cast<std::size_t>(i) * kBarBytes : kept40(i - shift);
  };
  // A move cut short leaves bar i a copy of bar i + shift for every i before
  // where it stopped, and the copies just before that point still have their
  // originals in place, which no other bar equals (bars that far apart differ
  // in date): the point is the end of the last bar equal to its original.
  // The bars before it are the kept ones whose originals may be overwritten.
  uint32_t moved = 0;
  for (uint32_t i = kept; i > 0; --i) {
    if (std::memcmp(file40(i - 1), kept40(i - 1), kBarBytes) == 0) {
      moved = i;
      break;
    }
  }
  if (moved > 0) {
    LogWarning(0, "<DataIO>%s%s的整理曾被中断[%u/%u]，继续整理", kind_, path_.c_str(), moved, kept);
    // Downwards, so that a bar of the front held in buffer_ is read before
    // it is replaced.
    for (uint32_t i = moved; i > 0; --i) std::memcpy(kept40(i - 1), file40(i - 1), kBarBytes);
  }
  std::memcpy(kept40(kept), bars, static_cast<std::size_t>(count) * kBarBytes);
  // The new content goes to a file of its own and replaces the old one whole:
  // until the rename is on the disk the old file, with every day it held,
  // stays as it was. The close syncs the directory once for all its files.
  tailValid_ = false;
  bool writeFailed = false;
  const int32_t replaced =
      ReplaceFileContent(path_, buffer_.data(), keep * kBarBytes, true, &writeFailed, false);
  if (replaced != 1) {
    LogError(0, "<DataIO>写入%s%s发生错误[%s]", kind_, path_.c_str(),
             MErrorCode::GetText(replaced).c_str());
    return replaced;
  }
  // Later reads see the new file, not the old one the descriptor still holds.
  file_.Close();
  const int32_t opened = file_.Open(path_, kFileReadWriteShared);
  if (opened != 1) return opened;
  bytes_ = keep * kBarBytes;
  return 1;
}

int32_t MBarFile::Cut(uint32_t bars) {
  tailValid_ = false;
  const int32_t cut = file_.SetLength(static_cast<int32_t>(bars * kBarBytes));
  if (cut != 1) {
    LogError(0, "<DataIO>截断%s%s发生错误[%s]", kind_, path_.c_str(),
             MErrorCode::GetText(cut).c_str());
    return cut;
  }
  bytes_ = bars * kBarBytes;
  return SyncLocked();
}
