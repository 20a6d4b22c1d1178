#include "drivers/record/record_driver.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "drivers/support/driver_ini.h"

namespace {

constexpr int32_t kLogInfoLevel = 1;
constexpr int32_t kLogWarningLevel = 2;
constexpr int32_t kLogErrorLevel = 3;
// The longest the writer sleeps between drains; the ring has to hold whatever arrives in that
// time, as new entries do not wake it.
constexpr auto kWriterPass = std::chrono::milliseconds(20);
// Counts tries one millisecond apart, so the real wait is about a second or somewhat more.
constexpr int kPullWaitMs = 1000;

uint64_t MonoNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The callback signature carries no context pointer, so this plain function finds its way back
// through the single instance.
void ForwardData(uint8_t cls, uint8_t kind, const void* data, uint16_t length, uint8_t extra) {
  TheRecordDriver().OnData(cls, kind, data, length, extra);
}

// A free name beside `path`: the path itself, else ".1", ".2", … before the
// extension; empty when all of 999 are taken.
std::string FreeName(const std::string& path) {
  std::error_code ec;
  // An error from exists reads as "not there"; the name then goes on to Open, which fails with the
  // reason. Open's exclusive create also covers a file that appears after this check.
  if (!std::filesystem::exists(path, ec)) return path;
  const size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot in a directory name is no extension: "/a.b/run" becomes "/a.b/run.1", while
  // "/caps/day.zcap" becomes "/caps/day.1.zcap".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = path.substr(0, dot) + "." + std::to_string(n) + path.substr(dot);
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
  return std::string();
}

}  // namespace

RecordDriver& TheRecordDriver() {
  static RecordDriver driver;
  return driver;
}

RecordDriver::~RecordDriver() {
  // Needed when the process ends without EndWork: destroying a thread that is still joinable would
  // terminate the program.
  StopWriter();
  // The real library is left to the process's end: its threads stopped at
  // EndWork, and unloading during static destruction gains nothing.
}

void RecordDriver::Log(int32_t level, const std::string& text) {
  const WriteLogFn write = unit_.writeLog;
  // The text is dropped when the unit supplied no log function.
  if (write == nullptr) return;
  write(level, unitCode_.load(std::memory_order_relaxed), 0, ("<ZarniRecord>" + text).c_str());
}

// Stamps one record and stores it in the ring. With wait false it is stored or dropped at once;
// with wait true the calling thread may sleep here, so that form must not be used where the
// driver's push thread would be held up.
void RecordDriver::Capture(CaptureKind kind, const void* a, uint32_t aLength, const void* b,
                           uint32_t bLength, bool wait) {
  CaptureRing* ring = ring_.get();
  if (ring == nullptr) return;
  // Summed in 64 bits so that two large lengths cannot wrap past the test. The first piece, which
  // describes the record, is kept in preference: the second gives way before it is touched.
  if (static_cast<uint64_t>(aLength) + bLength > kCaptureMaxPayload) {
    bLength = aLength >= kCaptureMaxPayload ? 0 : kCaptureMaxPayload - aLength;
    if (aLength > kCaptureMaxPayload) aLength = kCaptureMaxPayload;
  }
  // Taken before any waiting, so the stamps tell when the call was captured. A record that waited
  // can therefore sit in the file behind others with later stamps.
  const uint64_t mono = MonoNs();
  const int64_t wall = WallNs();
  if (!wait) {
    ring->Put(static_cast<uint8_t>(kind), mono, wall, a, aLength, b, bLength);
    return;
  }
  // Off the data path: a pulled record may wait a little for room, and is
  // counted as lost only once that is up.
  for (int ms = 0; ms < kPullWaitMs; ++ms) {
    if (ring->TryPut(static_cast<uint8_t>(kind), mono, wall, a, aLength, b, bLength)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ring->Put(static_cast<uint8_t>(kind), mono, wall, a, aLength, b, bLength);
}

void RecordDriver::OnData(uint8_t cls, uint8_t kind, const void* data, uint16_t length,
                          uint8_t extra) {
  const CapturePushedFrame head{cls, kind, extra, 0};
  // Captured before it is forwarded, so the frame precedes whatever the unit requests in response
  // to it, and its stamp excludes the unit's own handling time. A null data pointer is recorded
  // with no payload but forwarded with its length unchanged.
  Capture(CaptureKind::kPushedFrame, &head, sizeof head, data, data != nullptr ? length : 0);
  const DataCallback forward = forward_.load(std::memory_order_acquire);
  if (forward != nullptr) forward(cls, kind, data, length, extra);
}

bool RecordDriver::LoadReal(const std::string& path, std::string& error) {
  UnloadReal();
  if (path.empty()) {
    error = "no Driver set in " + settings_.iniPath;
    return false;
  }
  std::error_code ec;
  // Compares the files themselves, so a link or another spelling of the path is caught too.
  // Loading this library as its own driver would send BeginWork back into itself with lifecycle_
  // already held. A path that cannot be examined passes on to dlopen, which reports why.
  if (std::filesystem::equivalent(path, ThisLibraryPath("libzarnirecord.so"), ec)) {
    error = "Driver names the recording driver itself";
    return false;
  }
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call. RTLD_LOCAL keeps
  // the driver's entry points out of the global symbol scope, where their names would meet those
  // of this library.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  real_.Bind([&](const char* name) { return dlsym(library_, name); });
  if (!real_.HasRequired()) {
    error = "the library lacks one of the six required entry points";
    UnloadReal();
    return false;
  }
  return true;
}

void RecordDriver::UnloadReal() {
  // The entry points are cleared before the library goes, so none is left pointing into unmapped
  // code; the null checks in the calls below depend on it.
  real_ = DriverEntryPoints{};
  if (library_ != nullptr) dlclose(library_);
  library_ = nullptr;
}

bool RecordDriver::OpenCapture(const RecordSettings& settings) {
  int32_t date = 0;
  int32_t time = 0;
  CaptureLocalTime(std::time(nullptr), date, time);
  const std::string wanted =
      ExpandCapturePath(settings.capturePath, date, time, settings.driverPath);
  capturePath_ = FreeName(wanted);
  if (capturePath_.empty()) {
    Log(kLogErrorLevel, "no free capture file name beside " + wanted + "; nothing is recorded");
    return false;
  }
  if (capturePath_ != wanted) {
    Log(kLogWarningLevel, "capture file " + wanted + " exists, recording into " + capturePath_);
  }
  std::string error;
  if (!file_.Open(capturePath_, settings.compress, settings.blockBytes, settings.flushMs,
                  BaseNameOf(settings.driverPath), error)) {
    Log(kLogErrorLevel, "cannot create capture file " + capturePath_ + " [" + error +
                            "]; the driver runs unrecorded");
    return false;
  }
  ring_ = std::make_unique<CaptureRing>(settings.bufferBytes);
  lostLogged_ = 0;
  lostBytesLogged_ = 0;
  writeFailed_ = false;
  droppedRecords_ = 0;
  droppedBytes_ = 0;
  {
    std::lock_guard<std::mutex> hold(wake_);
    stop_ = false;
  }
  writer_ = std::thread([this] { WriterLoop(); });
  return true;
}

// A negative result from the real driver leaves the library loaded and the capture running:
// EndWork is still needed to finish them, and another BeginWork before it takes the restart
// branch, which does not read the settings again.
int32_t RecordDriver::BeginWork(DriverContext* context, uint8_t* arg) {
  std::lock_guard<std::mutex> life(lifecycle_);
  if (context == nullptr) return -1;
  unit_ = *context;
  // Set before the real beginWork, because the driver may push frames while that call is still
  // running.
  forward_.store(context->onData, std::memory_order_release);
  if (library_ != nullptr) {
    // Started again without EndWork: the real driver decides what a second
    // BeginWork means; the capture goes on.
    own_ = unit_;
    own_.onData = &ForwardData;
    const int32_t result = real_.beginWork(&own_, arg);
    const CaptureBegin begin{result};
    Capture(CaptureKind::kBegin, &begin, sizeof begin, settings_.driverPath.data(),
            static_cast<uint32_t>(settings_.driverPath.size()), true);
    return result;
  }

  const std::string library = ThisLibraryPath("libzarnirecord.so");
  settings_ = LoadRecordSettings(RecordSettingsPath(library), library);
  Log(kLogInfoLevel,
      "settings file " + settings_.iniPath + (settings_.iniFound ? "" : " not found"));
  for (const std::string& note : settings_.notes) Log(kLogWarningLevel, note);
  std::string error;
  if (!LoadReal(settings_.driverPath, error)) {
    Log(kLogErrorLevel, "cannot load the driver " + settings_.driverPath + " [" + error + "]");
    return -1;
  }
  if (OpenCapture(settings_)) {
    Log(kLogInfoLevel, "recording " + settings_.driverPath + " into " + capturePath_ +
                           (settings_.compress ? " (zstd blocks)" : "") + ", buffer " +
                           std::to_string(settings_.bufferBytes >> 10) + " KB");
  }
  own_ = unit_;
  // Only the data callback is replaced; the other functions in the context reach the unit
  // directly. own_ is a member, so the pointer given to the driver remains valid after this call
  // returns.
  own_.onData = &ForwardData;
  const int32_t result = real_.beginWork(&own_, arg);
  const CaptureBegin begin{result};
  // Written once the result is known, so frames pushed during beginWork stand before this record
  // in the capture.
  Capture(CaptureKind::kBegin, &begin, sizeof begin, settings_.driverPath.data(),
          static_cast<uint32_t>(settings_.driverPath.size()), true);
  return result;
}

int32_t RecordDriver::EndWork() {
  std::lock_guard<std::mutex> life(lifecycle_);
  if (library_ == nullptr) return 1;
  // The driver stops first, while ring and writer still run, so frames it pushes on its way out
  // are captured. The end record follows them, then the writer drains and closes the file, and
  // only then is the library unloaded.
  const int32_t result = real_.endWork();
  const CaptureEnd end{result};
  Capture(CaptureKind::kEnd, &end, sizeof end, nullptr, 0, true);
  StopWriter();
  UnloadReal();
  return result;
}

void RecordDriver::StopWriter() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(wake_);
    // Changed under the mutex, so the signal cannot fall between the writer's test of stop_ and
    // its going to sleep.
    stop_ = true;
  }
  wakeSignal_.notify_all();
  writer_.join();
  // Released only after the join, since the writer uses the ring up to its last pass.
  ring_.reset();
}

// Notes in the capture how much was dropped since the last note: with 5 reported before and 12
// lost now, the record says 7 and the log adds the total of 12.
void RecordDriver::WriteLost() {
  const uint64_t lost = ring_->LostRecords();
  if (lost == lostLogged_) return;
  const uint64_t bytes = ring_->LostBytes();
  const uint64_t records = lost - lostLogged_;
  const uint64_t lostBytes = bytes - lostBytesLogged_;
  const CaptureLost note{static_cast<uint32_t>(records > 0xFFFFFFFFu ? 0xFFFFFFFFu : records),
                         static_cast<uint32_t>(lostBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : lostBytes)};
  // Goes straight to the file, not through the ring that had no room. That is allowed because this
  // runs on the writer thread, the one that uses file_ while the capture is open.
  file_.Append(static_cast<uint8_t>(CaptureKind::kLost), MonoNs(), WallNs(),
               reinterpret_cast<const uint8_t*>(&note), sizeof note);
  Log(kLogWarningLevel, "capture buffer full: " + std::to_string(records) +
                            " records not recorded (" + std::to_string(lost) +
                            " in all); the unit received them");
  lostLogged_ = lost;
  lostBytesLogged_ = bytes;
}

void RecordDriver::WriterLoop() {
  bool stopping = false;
  while (!stopping) {
    {
      std::unique_lock<std::mutex> hold(wake_);
      wakeSignal_.wait_for(hold, kWriterPass, [this] { return stop_; });
      stopping = stop_;
    }
    ring_->Drain([&](const CaptureEntryHead& head, const uint8_t* payload) {
      file_.Append(head.kind, head.monoNs, head.wallNs, payload, head.length);
    });
    WriteLost();
    NoteWrite(file_.Flush(MonoNs()));
  }
  const uint64_t records = file_.RecordsWritten();
  NoteWrite(file_.Close());
  Log(kLogInfoLevel, "capture " + capturePath_ + " closed: " + std::to_string(records) +
                         " records, " + std::to_string(file_.BytesWritten()) + " bytes");
}

// One line when writes start failing, one when they succeed again.
void RecordDriver::NoteWrite(bool ok) {
  if (!ok && !writeFailed_) {
    writeFailed_ = true;
    Log(kLogErrorLevel, "writing capture file " + capturePath_ + " failed [" +
                            std::strerror(errno) +
                            "]; the capture is cut back to its last whole record and records are "
                            "dropped until it can be written again");
  } else if (ok && writeFailed_) {
    writeFailed_ = false;
    Log(kLogWarningLevel, "capture file " + capturePath_ +
                              " is written again: " + std::to_string(droppedRecords_) +
                              " records (" + std::to_string(droppedBytes_) +
                              " payload bytes) were not recorded; a lost record says so");
  }
  if (!ok) {
    droppedRecords_ = file_.DroppedRecords();
    droppedBytes_ = file_.DroppedBytes();
  }
}

int32_t RecordDriver::GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count) {
  if (real_.getMarketInfo == nullptr) return -1;
  const int32_t result = real_.getMarketInfo(info, categories, count);
  CaptureMarketInfo record{};
  record.count = count;
  record.result = result;
  if (info != nullptr) record.info = *info;
  // The kept number has to fit the record's 8-bit field: of 300 categories the first 255 are
  // stored, while record.count still says 300.
  const uint32_t kept = categories == nullptr ? 0 : (count < 255 ? count : 255);
  record.categories = static_cast<uint8_t>(kept);
  Capture(CaptureKind::kMarketInfo, &record, sizeof record, categories,
          kept * static_cast<uint32_t>(sizeof(CategoryInfo)), true);
  return result;
}

int32_t RecordDriver::GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t a, uint32_t b) {
  if (real_.getDataFrameCount == nullptr) return -1;
  const int32_t result = real_.getDataFrameCount(cls, kind, a, b);
  const CaptureFrameCount record{cls, kind, a, b, result};
  Capture(CaptureKind::kFrameCount, &record, sizeof record, nullptr, 0, true);
  return result;
}

int32_t RecordDriver::GetDataFrame(uint32_t cls, uint32_t kind, uint32_t a, uint32_t b,
                                   uint32_t index, void* buffer, uint32_t size) {
  if (real_.getDataFrame == nullptr) return -1;
  const int32_t result = real_.getDataFrame(cls, kind, a, b, index, buffer, size);
  const CapturePulledFrame record{cls, kind, a, b, index, size, result};
  // The result is taken as a byte count only if it lies within the buffer: with size 512, a result
  // of 512 keeps 512 bytes, while 600 or a negative one keeps none. The result itself is recorded
  // in each case.
  const uint32_t kept =
      buffer != nullptr && result > 0 && static_cast<uint32_t>(result) <= size ? result : 0;
  Capture(CaptureKind::kPulledFrame, &record, sizeof record, buffer, kept, true);
  return result;
}

int32_t RecordDriver::GetDrvStatus(DriverStatusRecord* status) {
  if (real_.getDrvStatus == nullptr) return -1;
  const int32_t result = real_.getDrvStatus(status);
  CaptureStatus record{};
  record.result = result;
  // Copied whatever the result, so after a failed call it holds whatever the caller's structure
  // contained.
  if (status != nullptr) record.status = *status;
  Capture(CaptureKind::kStatus, &record, sizeof record);
  return result;
}

// Hands out the driver's own handler, so commands sent through it go directly to the driver and
// leave no record here. Without a driver the caller's pointer is cleared.
int32_t RecordDriver::GetDrvControlClass(ICommandHandler** out) {
  if (real_.getDrvControlClass == nullptr) {
    if (out != nullptr) *out = nullptr;
    return -1;
  }
  return real_.getDrvControlClass(out);
}

int32_t RecordDriver::PutDrvUnitCode(uint32_t subUnitId) {
  // Log lines carry only the low 16 bits, so 65537 shows as 1; the driver and the capture get the
  // full value.
  unitCode_.store(static_cast<uint16_t>(subUnitId), std::memory_order_relaxed);
  const int32_t result = real_.putDrvUnitCode != nullptr ? real_.putDrvUnitCode(subUnitId) : -1;
  const CaptureUnitCode record{subUnitId, result};
  Capture(CaptureKind::kUnitCode, &record, sizeof record, nullptr, 0, true);
  return result;
}

int32_t RecordDriver::GetDrvinfo(DriverInfo* info) {
  if (real_.getDrvinfo == nullptr) return -1;
  const int32_t result = real_.getDrvinfo(info);
  CaptureDriverInfo record{};
  record.result = result;
  if (info != nullptr) record.info = *info;
  Capture(CaptureKind::kDriverInfo, &record, sizeof record, nullptr, 0, true);
  return result;
}

uint32_t RecordDriver::GetDllVersion() {
  // With no driver loaded or no such entry point, 0 is returned and nothing is recorded.
  if (real_.getDllVersion == nullptr) return 0;
  const uint32_t version = real_.getDllVersion();
  const CaptureVersion record{version};
  Capture(CaptureKind::kVersion, &record, sizeof record, nullptr, 0, true);
  return version;
}
