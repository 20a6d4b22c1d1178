// The broadcast module: its life cycle around the info file and the socket,
// and the queueing of every record into the 512-byte block, which is sent at
// once or, with packing, when it is full or the frame ends.
#include "SrvUnit/broadcast/broadcast.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "SrvUnit/broadcast/broadcast_records.h"
#include "SrvUnit/broadcast/udp_broad_socket.h"
#include "SrvUnit/config/config_io.h"
#include "SrvUnit/service/hop_latency.h"
#include "SrvUnit/service/log.h"
#include "foundation/date_time.h"
#include "foundation/error_code.h"
#include "foundation/file.h"

namespace {

constexpr uint32_t kInfoHeadLength = 32;
constexpr int kInfoPortOffset = 16;
constexpr int32_t kInfoTooShort = -2;

// Reads the port of the info file: 1, the file error code when it cannot be
// opened, or kInfoTooShort when it holds fewer than 32 bytes.
int32_t ReadInfoPort(const std::string& path, uint16_t* port) {
  MFile file;
  const int32_t opened = file.Open(path, kFileReadShared);
  if (opened < 1) return opened < 0 ? opened : -1;
  uint8_t head[kInfoHeadLength];
  const int32_t read = file.Read(head, sizeof head);
  file.Close();
  if (read < static_cast<int32_t>(sizeof head)) return kInfoTooShort;
  *port = static_cast<uint16_t>((head[kInfoPortOffset] << 8) | head[kInfoPortOffset + 1]);
  return 1;
}

}  // namespace

BroadCast& TheBroadCast() {
  static BroadCast* instance = new BroadCast();  // lives until the process ends
  return *instance;
}

BroadCast::BroadCast() { EmptyBlockLocked(); }

BroadCast::~BroadCast() { Close(); }

int32_t BroadCast::Init() {
  Close();
  // The settings check the value; out of range here still means a valid count.
  perDatagram_ = std::clamp(ConfigIO().GetRecordsPerDatagram(), 1, kBroadcastSlots);
  LoadInstallKey();
  const int32_t today = LocalDateNow();
  if (transformDay_ != today) ChooseTransform(today);

  RecoverHiddenInfoFile();
  const std::string path = ConfigIO().GetInfoFilePath();
  uint16_t port = 0;
  const int32_t read = ReadInfoPort(path, &port);
  if (read == kInfoTooShort) {
    Close();
    LogError(0, "<BroadCast>打开文件%s获取端口发生错误", path.c_str());
    return kInfoFileShort;
  }
  if (read < 1) {
    Close();
    LogError(0, "<BroadCast>打开文件%s发生错误[%s]", path.c_str(),
             MErrorCode::GetText(read).c_str());
    return kInfoFileUnreadable;
  }
  port_ = port;

  if (ConfigIO().GetSendIpxFlag() != 0) {
    // Linux has no IPX: [BroadCastConfig] SendIpxFlag true cannot be served.
    Close();
    LogError(0, "<BroadCast>初始化SOCKET发生错误[本平台不支持IPX，SendIpxFlag须为false]");
    return kSocketFailed;
  }
  std::unique_ptr<MBroadSocket> socket(new (std::nothrow) MUdpSocket());
  if (socket == nullptr) {
    Close();
    LogError(0, "<BroadCast>创建SOCKET发生错误[没有足够的内存可以分配]");
    return kNoSocketMemory;
  }
  if (socket->Start(port) != 1) {
    Close();
    LogError(0, "<BroadCast>初始化SOCKET发生错误");
    return kSocketFailed;
  }
  MAutoLock hold(&lock_);
  socket_ = std::move(socket);
  numberingDay_ = today;
  // A run grows with every numbering, also across restarts of the unit: the
  // millisecond of the wall clock, or one more than the last.
  const uint64_t now =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
  const uint64_t run = now > run_.load() ? now : run_.load() + 1;
  run_ = run;
  if (tap_ != nullptr) tap_->NumberingStarted(today, run);
  if (wireTap_ != nullptr) wireTap_->NumberingStarted(today, run);
  return 1;
}

void BroadCast::Close() {
  MAutoLock hold(&lock_);
  // Records of an open frame still in the block leave before the socket goes.
  if (blockCount_ > 0) SendBlockLocked();
  socket_.reset();
  sequence_ = 0;
  blockCount_ = 0;
  EmptyBlockLocked();
}

void BroadCast::RefreshPort() {
  uint16_t port = 0;
  if (ReadInfoPort(ConfigIO().GetInfoFilePath(), &port) != 1) return;
  if (port == port_.load()) return;
  MAutoLock hold(&lock_);
  port_ = port;
  if (socket_ != nullptr) socket_->SetPort(port);
}

void BroadCast::HideInfoFile() {
  MFile::Move(ConfigIO().GetInfoFilePath(), ConfigIO().GetInfoTmpPath());
}

// Init never runs between the start-of-day send and RestoreInfoFile, so a
// hidden file without the real one was left by a start of day that never
// finished (a crash, a kill). Without it no Init could succeed again.
void BroadCast::RecoverHiddenInfoFile() {
  const std::string info = ConfigIO().GetInfoFilePath();
  const std::string tmp = ConfigIO().GetInfoTmpPath();
  if (MFile::Exists(info) || !MFile::Exists(tmp)) return;
  const int32_t moved = MFile::Move(tmp, info);
  if (moved < 0) {
    LogError(0, "<BroadCast>恢复广播信息文件%s为%s发生错误[%s]", tmp.c_str(), info.c_str(),
             MErrorCode::GetText(moved).c_str());
    return;
  }
  LogWarning(0, "<BroadCast>广播信息文件%s仍处于隐藏状态(上次初始化未完成)，已恢复为%s",
             tmp.c_str(), info.c_str());
}

void BroadCast::RestoreInfoFile() {
  const std::string info = ConfigIO().GetInfoFilePath();
  const std::string tmp = ConfigIO().GetInfoTmpPath();
  if (!MFile::Exists(info) && MFile::Exists(tmp)) MFile::Move(tmp, info);
  RefreshPort();
}

void BroadCast::SendStartOfDay(uint16_t minuteSlot) {
  RefreshPort();
  const RecordHead head{NextSequence(), minuteSlot, 0};
  const MDateTime now = MDateTime::Now();
  QueueRecord(BuildStartOfDayRecord(head, now.Date(), now.TimeOfDay()));
  HideInfoFile();
}

void BroadCast::FlushPending() {
  MAutoLock hold(&lock_);
  if (blockCount_ > 0 && sendTimer_.Elapsed() >= kBroadcastFlushMs) SendBlockLocked();
}

void BroadCast::SendQuote(RecordPlace place, const QuoteRecord& record) {
  const RecordHead head{NextSequence(), place.minuteSlot, place.categoryPosition};
  QueueRecord(BuildQuoteRecord(head, record));
}

void BroadCast::SendDailyReference(RecordPlace place, const char code[6],
                                   const QuoteExRecord& record) {
  const RecordHead head{NextSequence(), place.minuteSlot, place.categoryPosition};
  QueueRecord(BuildDailyReferenceRecord(head, code, record));
}

void BroadCast::SendTLItem(RecordPlace place, const TLTrendItem& item) {
  const RecordHead head{NextSequence(), place.minuteSlot, place.categoryPosition};
  QueueRecord(BuildArbitrageRecord(head, item));
}

void BroadCast::ChooseTransform(int32_t date) {
  LoadInstallKey();
  const RecordTransform transform = ChooseRecordTransform(date, installKey_);
  MAutoLock hold(&lock_);
  transform_ = transform;
  transformDay_ = date;
}

bool BroadCast::HasSocket() {
  MAutoLock hold(&lock_);
  return socket_ != nullptr;
}

int32_t BroadCast::GetDestinations(uint32_t* addresses, int32_t max) {
  MAutoLock hold(&lock_);
  if (socket_ == nullptr) return 0;
  const int32_t count = socket_->DestinationCount();
  for (int32_t i = 0; i < count && i < max; ++i) addresses[i] = socket_->Destination(i);
  return count;
}

void BroadCast::LoadInstallKey() {
  if (keyLoaded_) return;
  keyLoaded_ = true;
  std::memcpy(installKey_, kDefaultInstallKey, sizeof installKey_);
  // The key itself never appears in a message.
  const std::string text = ConfigIO().GetInstallKey();
  if (text.empty()) {
    LogWarning(0, "<BroadCast>没有设置[BroadCastConfig] InstallKey，广播记录使用默认安装密钥");
  } else if (!ParseInstallKey(text, installKey_)) {
    LogWarning(
        0, "<BroadCast>[BroadCastConfig] InstallKey不是16位十六进制数字，广播记录使用默认安装密钥");
  }
}

void BroadCast::QueueRecord(BroadcastRecord record) {
  MAutoLock hold(&lock_);
  // The tap sees the records in the order they leave, before the transform.
  if (tap_ != nullptr && socket_ != nullptr) tap_->RecordSent(record);
  // The transform is applied under the lock because Init may choose a new one
  // on the market-day thread while the consumer thread builds a record.
  if (wireTap_ != nullptr && socket_ != nullptr) {
    const BroadcastRecord built = record;
    ApplyTransform(transform_, reinterpret_cast<uint8_t*>(&record));
    wireTap_->RecordOnWire(built, record);
  } else {
    ApplyTransform(transform_, reinterpret_cast<uint8_t*>(&record));
  }
  if (blockCount_ < kBroadcastSlots) {
    block_.slots[blockCount_] = record;
    ++blockCount_;
  }
  // A record of the open frame waits for the next one, until the datagram
  // holds as many as it may; the frame's end sends the rest.
  const bool inFrame =
      framing_.load(std::memory_order_relaxed) && frameThread_ == std::this_thread::get_id();
  if (inFrame && blockCount_ < perDatagram_.load(std::memory_order_relaxed)) return;
  SendBlockLocked();
}

void BroadCast::SetTap(IRecordTap* tap) {
  MAutoLock hold(&lock_);
  const bool fresh = tap != nullptr && tap != tap_;
  tap_ = tap;
  if (fresh && socket_ != nullptr) tap_->NumberingStarted(numberingDay_, run_.load());
}

void BroadCast::SetWireTap(IWireTap* tap) {
  MAutoLock hold(&lock_);
  wireTap_ = tap;
}

RecordTransform BroadCast::CurrentTransform() {
  MAutoLock hold(&lock_);
  return transform_;
}

void BroadCast::BeginFrame() {
  if (perDatagram_.load(std::memory_order_relaxed) <= 1) return;
  MAutoLock hold(&lock_);
  frameThread_ = std::this_thread::get_id();
  framing_ = true;
}

void BroadCast::EndFrame() {
  if (!framing_.load(std::memory_order_relaxed)) return;
  MAutoLock hold(&lock_);
  if (frameThread_ != std::this_thread::get_id()) return;
  framing_ = false;
  frameThread_ = std::thread::id();
  if (blockCount_ > 0) SendBlockLocked();
}

void BroadCast::SendBlockLocked() {
  if (socket_ == nullptr) {
    sendTimer_.Start();
  } else if (const HopFrameState& hops = ThreadHopFrame(); hops.counts != nullptr) {
    // The consumer with a counted frame: the hand-over to the socket ends the
    // frame's send and total hops, and its stamp starts the flush timer (one
    // clock read for both).
    hop_detail::HopCounts* counts = hops.counts;
    const uint64_t arrival = hops.arrivalNs;
    const uint64_t taken = hops.takenNs;
    const uint64_t handedOver = MonotonicNs();
    CountFrameHop(counts, Hop::kTotal, handedOver - arrival);
    CountFrameHop(counts, Hop::kSend, handedOver - taken);
    socket_->SendToAll(&block_, sizeof block_);
    datagramsSent_.fetch_add(1, std::memory_order_relaxed);
    sendTimer_.StartAt(TickAtMonotonicNs(handedOver));
  } else {
    socket_->SendToAll(&block_, sizeof block_);
    datagramsSent_.fetch_add(1, std::memory_order_relaxed);
    sendTimer_.Start();
  }
  blockCount_ = 0;
  EmptyBlockLocked();
}

void BroadCast::EmptyBlockLocked() {
  std::memset(&block_, 0, sizeof block_);
  for (BroadcastRecord& slot : block_.slots) slot.sequence = kBroadcastEmptySlot;
}
